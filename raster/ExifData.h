#pragma once
// The marker sections of a JPEG stream: read into a table, the EXIF (APP1) and comment (COM) sections
// summarised into an ExifSummary, and written out again around new image data.
#include <cstddef>
#include <cstdint>
#include <set>
#include <vector>

#include "raster/ExifSummary.h"
#include "raster/Stream.h"

class ExifData {
public:
    // Fills `summary` (not owned), or a zeroed summary of its own when null.
    explicit ExifData(ExifSummary* summary = nullptr);
    ~ExifData();
    ExifData(const ExifData&) = delete;
    ExifData& operator=(const ExifData&) = delete;

    // Mode bits of ReadSections.
    static constexpr int kProcessExif = 1;  // summarise the EXIF and first comment sections
    static constexpr int kReadImage = 2;    // keep the compressed data after the scan header too
    static constexpr int kMaxSections = 20;
    static constexpr int kImageDataMarker = 0x123;

    struct Section {
        std::vector<std::uint8_t> data;  // starts with the two big-endian length bytes
        int marker = 0;
        std::uint32_t size = 0;
    };

    bool ReadSections(CStream* file, int mode);
    // `payload` is a section's data after its two length bytes; `length` is the section's length field.
    bool ProcessExif(std::uint8_t* payload, std::uint32_t length);
    // The directory at `start` inside the TIFF block at `base` of `length` bytes.
    bool ProcessDirectory(std::uint8_t* start, std::uint8_t* base, std::uint32_t length, ExifSummary* summary,
                          int depth);
    void KeepExifOnly();
    Section* FindSection(int marker);
    bool WriteSections(CStream* file);
    // A value of TIFF format `format` at `value` as a number; 0 for unknown formats.
    double ConvertValue(const std::uint8_t* value, int format) const;

    const char* GetErrorText() const { return m_error; }
    const ExifSummary& Summary() const { return *m_summary; }
    int SectionCount() const { return int(m_sections.size()); }
    const Section& SectionAt(int index) const { return m_sections[std::size_t(index)]; }
    std::int32_t ExifImageWidth() const { return m_exifImageWidth; }

    // Bytes per component of each TIFF format code 0-12.
    static constexpr int kFormatBytes[13] = {0, 1, 1, 2, 4, 8, 1, 1, 2, 4, 8, 4, 8};

private:
    bool Fail(const char* text);
    std::uint32_t Get16(const std::uint8_t* p) const;
    std::uint32_t Get32(const std::uint8_t* p) const;
    void ProcessComment(const Section& section);

    ExifSummary* m_summary;
    bool m_ownsSummary;
    char m_error[256] = {};
    std::int32_t m_exifImageWidth = 0;
    bool m_bigEndian = false;
    std::vector<Section> m_sections;
    std::set<std::uint64_t> m_visited;  // directory offsets already read in this block
};
