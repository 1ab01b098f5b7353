/*
 * Describes the old projection header as fixed byte offsets, a view that decodes each field on
 * demand, and the reader class built on it. The view reads the bytes in place through one stored
 * pointer: single bytes directly, and the 16-bit and float fields through the byteorder helpers.
 * COldNOAAProj wraps its stored header bytes in such a view whenever it needs a field.
 */
#pragma once
// Reader of the station's older one-byte projection files: a 512-byte header, then one unsigned byte per
// pixel, north row first. Byte 0 marks pixels without data.
#include <cstdint>
#include <string>

#include "platform/ByteOrder.h"
#include "satdata/DataFile.h"

// Byte offsets of the old projection header.
namespace oldproj {
// Offsets count from the first byte of the header, which is 512 bytes long, so every field listed
// lies inside it.
constexpr std::size_t kDay = 0;        // uint8, 1..31
constexpr std::size_t kMonth = 1;      // uint8, 1..12
constexpr std::size_t kYear = 2;       // uint8, 0..99
constexpr std::size_t kSatellite = 3;  // uint8, number in bits 1-6
constexpr std::size_t kHour = 4;
constexpr std::size_t kMinute = 5;
constexpr std::size_t kSecond = 6;
constexpr std::size_t kSatelliteFamily = 52;   // uint8, 0 NOAA, 1 GMS
constexpr std::size_t kOffset = 184;           // float
constexpr std::size_t kSlope = 188;            // float
constexpr std::size_t kChannel = 192;          // uint8
constexpr std::size_t kCalibrationKind = 193;  // uint8, 0 none, 1 radiation, 2 temperature, 3 albedo
// ReadHeader accepts only these two types and reports any other as an unknown projection.
constexpr std::size_t kTypeOfFile = 256;       // uint8, 6 Mercator, 7 equidistant
constexpr std::size_t kWidth = 270;            // uint16
constexpr std::size_t kHeight = 272;           // uint16
constexpr std::size_t kPixelSize = 276;        // float, degrees
constexpr std::size_t kLatMin = 280;           // float
constexpr std::size_t kLatMax = 284;           // float
constexpr std::size_t kLonMin = 288;           // float
constexpr std::size_t kLonMax = 292;           // float
}  // namespace oldproj

class OLD_PROJ_HEADER {
public:
    // The view keeps only the pointer, so the bytes must outlive it and every copy made of it.
    explicit OLD_PROJ_HEADER(const std::uint8_t* bytes) : p(bytes) {}
    const std::uint8_t* Bytes() const { return p; }

    std::uint8_t day() const { return p[oldproj::kDay]; }
    std::uint8_t month() const { return p[oldproj::kMonth]; }
    std::uint8_t year() const { return p[oldproj::kYear]; }
    std::uint8_t satellite() const { return p[oldproj::kSatellite]; }
    // Drops bit 0 and keeps the next six bits, giving 0..63: 0x1E becomes 15, and bit 7 never
    // counts.
    int satelliteNumber() const { return (p[oldproj::kSatellite] >> 1) & 0x3F; }
    std::uint8_t hour() const { return p[oldproj::kHour]; }
    std::uint8_t minute() const { return p[oldproj::kMinute]; }
    std::uint8_t second() const { return p[oldproj::kSecond]; }
    std::uint8_t satelliteFamily() const { return p[oldproj::kSatelliteFamily]; }
    float offset() const { return byteorder::GetF32(p, oldproj::kOffset); }
    float slope() const { return byteorder::GetF32(p, oldproj::kSlope); }
    std::uint8_t channel() const { return p[oldproj::kChannel]; }
    std::uint8_t calibrationKind() const { return p[oldproj::kCalibrationKind]; }
    std::uint8_t typeOfFile() const { return p[oldproj::kTypeOfFile]; }
    // Both dimensions are 16-bit, so a raster has at most 65535 rows and 65535 columns.
    std::uint16_t width() const { return byteorder::GetU16(p, oldproj::kWidth); }
    std::uint16_t height() const { return byteorder::GetU16(p, oldproj::kHeight); }
    float pixelSize() const { return byteorder::GetF32(p, oldproj::kPixelSize); }
    float latMin() const { return byteorder::GetF32(p, oldproj::kLatMin); }
    float latMax() const { return byteorder::GetF32(p, oldproj::kLatMax); }
    float lonMin() const { return byteorder::GetF32(p, oldproj::kLonMin); }
    float lonMax() const { return byteorder::GetF32(p, oldproj::kLonMax); }

private:
    const std::uint8_t* p;
};

// The text and colour methods read whatever header bytes are stored, so ReadHeader must have
// succeeded first; Load runs it itself.
class COldNOAAProj : public CNOAADataFile {
public:
    COldNOAAProj();

    int Load(const char* path) override;
    int ReadHeader(const char* path) override;
    void GetSatelliteName(std::string& out) override;
    void GetFileTypeName(std::string& out) override;
    void GetDateString(std::string& out, int dateType, char separator) override;
    void GetTimeString(std::string& out, char separator) override;
    int PhysicalToRaw(const double* physical, std::int16_t* raw) override;
    std::uint8_t GetColorIndex(std::int16_t raw, std::uint8_t computed) override;
    // Load stores bytes 0..255, so this excludes only byte 0, the no-data mark.
    bool IsSignificantValue(std::int16_t raw) override { return raw > 0; }

    // Wraps m_Header in a fresh view on each call, which is cheap because the view holds a pointer
    // only.
    OLD_PROJ_HEADER Header() const { return OLD_PROJ_HEADER(m_Header); }

    // ReadHeader sets this from a case-insensitive ".prc" extension. When set, temperature units
    // lose their " (r)" suffix.
    bool m_bPrcFile = false;
};
