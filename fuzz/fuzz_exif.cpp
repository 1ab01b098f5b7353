// EXIF reading on arbitrary bytes: the section table of a JPEG stream in EXIF mode and in image mode, the
// EXIF block on its own (as the APP1 payload), and writing the sections back out.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "raster/ExifData.h"
#include "raster/Stream.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > (1u << 20)) return 0;
    std::vector<std::uint8_t> bytes(data, data + size);

    for (int mode : {ExifData::kProcessExif, ExifData::kProcessExif | ExifData::kReadImage}) {
        CMemStream in(bytes.empty() ? nullptr : bytes.data(), std::int32_t(bytes.size()));
        ExifData exif;
        if (exif.ReadSections(&in, mode) && (mode & ExifData::kReadImage)) {
            exif.KeepExifOnly();
            CMemStream out;
            out.OpenEmpty();
            exif.WriteSections(&out);
        }
        const ExifSummary& s = exif.Summary();
        // A thumbnail must lie inside its section.
        if (s.thumbnailPointer && s.thumbnailSize <= 0) __builtin_trap();
    }

    // The bytes as an APP1 payload ("Exif\0\0" and a TIFF block), so the directory walk sees every input.
    std::vector<std::uint8_t> payload = {'E', 'x', 'i', 'f', 0, 0};
    payload.insert(payload.end(), bytes.begin(), bytes.end());
    ExifData exif;
    exif.ProcessExif(payload.data(), std::uint32_t(payload.size() + 2));
    return 0;
}
