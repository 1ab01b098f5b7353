/*
 * Declares the byte layout of the one-channel header, a read-only typed view over it, and the
 * one-channel file class. The onechannel offsets say where each field lies, and ONE_CHANNEL_HEADER
 * turns them into little-endian typed getters over a borrowed buffer. COneChannelDataFile gets
 * that view over its own m_Header through Header(). Swath and projection fields overlap from byte
 * 70 on, so a getter of the wrong layout returns bytes that mean something else; the format byte
 * decides which set applies.
 */
#pragma once
// Reader of the station's 16-bit one-channel files (swath or projection): a 512-byte header starting with
// 0xFF, then signed 16-bit little-endian samples row after row.
#include <cstdint>
#include <string>

#include "platform/ByteOrder.h"
#include "satdata/DataFile.h"

// Byte offsets of the one-channel header.
namespace onechannel {
// ReadHeader refuses a file whose first byte is anything else.
constexpr std::size_t kSignature = 0;      // uint8, 0xFF
// No shown getter reads byte 13, between the name and the satellite id.
constexpr std::size_t kSatelliteName = 1;  // 12 chars, blank or NUL padded
constexpr std::size_t kSatelliteNameSize = 12;
constexpr std::size_t kSatelliteId = 14;      // int32
constexpr std::size_t kYear = 22;             // uint16
// GetDateString and ReadPassInfo subtract one to work 0-based.
constexpr std::size_t kDayOfYear = 24;        // uint16, 1 = first of January
constexpr std::size_t kDayTimeMs = 26;        // uint32
constexpr std::size_t kFormat = 62;           // uint8, 2 swath, 3 projection
constexpr std::size_t kDataType = 63;         // uint8
// ReadHeader reads bit 1 as calibrated, 2 as atmosphere correction, 4 as cloud filtering and 8 as
// land mask.
constexpr std::size_t kProcessingFlags = 64;  // uint8
constexpr std::size_t kChannel = 68;          // uint16
// Swath layout (format 2)
constexpr std::size_t kSwathLines = 70;          // uint16
constexpr std::size_t kSwathPixelsPerLine = 72;  // uint16
// A value of 1 makes Load turn the raster half a circle and makes IsAscending true.
constexpr std::size_t kSwathAscending = 78;      // uint16
constexpr std::size_t kSwathMaxPixelValue = 80;  // int16
constexpr std::size_t kSwathSlope = 82;          // double
constexpr std::size_t kSwathOffset = 90;         // double
// Projection layout (format 3)
constexpr std::size_t kProjMaxPixelValue = 70;  // int16
constexpr std::size_t kProjProjection = 72;     // uint16, 1 Mercator, 2 equidistant
constexpr std::size_t kProjRows = 74;           // uint16
constexpr std::size_t kProjColumns = 76;        // uint16
constexpr std::size_t kProjLatSouth = 78;       // float, degrees
constexpr std::size_t kProjLonWest = 82;        // float, degrees
constexpr std::size_t kProjLatExtent = 86;      // float, degrees
constexpr std::size_t kProjLonExtent = 90;      // float, degrees
constexpr std::size_t kProjLatStep = 94;        // float, arc seconds
constexpr std::size_t kProjLonStep = 98;        // float, arc seconds
constexpr std::size_t kProjSlope = 102;         // double
constexpr std::size_t kProjOffset = 110;        // double
// Orbital elements (bytes 128-201)
constexpr std::size_t kOrbFirst = 128;         // int32, carried along
constexpr std::size_t kOrbSecond = 132;        // uint16, carried along
constexpr std::size_t kOrbEpochYear = 136;     // uint16
// ReadOrbitalElements subtracts one so that the elements hold a 0-based day like PASS_INFO.
constexpr std::size_t kOrbEpochDay = 138;      // double, 1-based day of year with fraction
constexpr std::size_t kOrbMeanMotion = 146;    // double, radians per minute
constexpr std::size_t kOrbBstar = 154;         // double
constexpr std::size_t kOrbInclination = 162;   // double, radians
constexpr std::size_t kOrbRaan = 170;          // double, radians
constexpr std::size_t kOrbEccentricity = 178;  // double
constexpr std::size_t kOrbArgPerigee = 186;    // double, radians
constexpr std::size_t kOrbMeanAnomaly = 194;   // double, radians
constexpr std::size_t kDataTypeText = 202;     // 32 chars
constexpr std::size_t kDataTypeTextSize = 32;
// ReadHeader keeps at most 21 characters of it, and only for calibrated projection files.
constexpr std::size_t kUnitsText = 234;  // 22 chars
constexpr std::size_t kUnitsTextSize = 22;
constexpr std::size_t kCorrectionKind = 256;  // uint16
constexpr std::size_t kClockOffsetB = 258;    // int16, milliseconds
constexpr std::size_t kClockOffsetA = 260;    // int16, milliseconds
constexpr std::size_t kAttitudeRoll = 262;    // double, radians
constexpr std::size_t kAttitudePitch = 270;   // double, radians
constexpr std::size_t kAttitudeYaw = 278;     // double, radians
}  // namespace onechannel

// Typed view of a one-channel header: reads the fields from 512 bytes it does not own.
class ONE_CHANNEL_HEADER {
public:
    // Keeps only the pointer, so the buffer must outlive the view and reach at least byte 286,
    // where the last field read ends.
    explicit ONE_CHANNEL_HEADER(const std::uint8_t* bytes) : p(bytes) {}
    const std::uint8_t* Bytes() const { return p; }

    std::uint8_t signature() const { return p[onechannel::kSignature]; }
    // Returns all 12 bytes with their padding, unlike GetSatelliteName, which stops at a NUL and
    // trims blanks.
    std::string satelliteNameRaw() const { return std::string(reinterpret_cast<const char*>(p + 1), 12); }
    std::int32_t satelliteId() const { return byteorder::GetI32(p, onechannel::kSatelliteId); }
    std::uint16_t year() const { return byteorder::GetU16(p, onechannel::kYear); }
    std::uint16_t dayOfYear() const { return byteorder::GetU16(p, onechannel::kDayOfYear); }
    std::uint32_t dayTimeMs() const { return byteorder::GetU32(p, onechannel::kDayTimeMs); }
    std::uint8_t format() const { return p[onechannel::kFormat]; }
    std::uint8_t dataType() const { return p[onechannel::kDataType]; }
    std::uint8_t processingFlags() const { return p[onechannel::kProcessingFlags]; }
    std::uint16_t channel() const { return byteorder::GetU16(p, onechannel::kChannel); }

    // Swath layout
    std::uint16_t lines() const { return byteorder::GetU16(p, onechannel::kSwathLines); }
    std::uint16_t pixelsPerLine() const { return byteorder::GetU16(p, onechannel::kSwathPixelsPerLine); }
    std::uint16_t ascending() const { return byteorder::GetU16(p, onechannel::kSwathAscending); }
    std::int16_t swathMaxPixelValue() const { return byteorder::GetI16(p, onechannel::kSwathMaxPixelValue); }
    double swathSlope() const { return byteorder::GetF64(p, onechannel::kSwathSlope); }
    double swathOffset() const { return byteorder::GetF64(p, onechannel::kSwathOffset); }

    // Projection layout
    std::int16_t projMaxPixelValue() const { return byteorder::GetI16(p, onechannel::kProjMaxPixelValue); }
    std::uint16_t projection() const { return byteorder::GetU16(p, onechannel::kProjProjection); }
    std::uint16_t rows() const { return byteorder::GetU16(p, onechannel::kProjRows); }
    std::uint16_t columns() const { return byteorder::GetU16(p, onechannel::kProjColumns); }
    float latSouth() const { return byteorder::GetF32(p, onechannel::kProjLatSouth); }
    float lonWest() const { return byteorder::GetF32(p, onechannel::kProjLonWest); }
    float latExtent() const { return byteorder::GetF32(p, onechannel::kProjLatExtent); }
    float lonExtent() const { return byteorder::GetF32(p, onechannel::kProjLonExtent); }
    float latStep() const { return byteorder::GetF32(p, onechannel::kProjLatStep); }
    float lonStep() const { return byteorder::GetF32(p, onechannel::kProjLonStep); }
    double projSlope() const { return byteorder::GetF64(p, onechannel::kProjSlope); }
    double projOffset() const { return byteorder::GetF64(p, onechannel::kProjOffset); }

    // Orbital elements
    std::int32_t orbFirst() const { return byteorder::GetI32(p, onechannel::kOrbFirst); }
    std::uint16_t orbSecond() const { return byteorder::GetU16(p, onechannel::kOrbSecond); }
    std::uint16_t epochYear() const { return byteorder::GetU16(p, onechannel::kOrbEpochYear); }
    double epochDay() const { return byteorder::GetF64(p, onechannel::kOrbEpochDay); }
    double meanMotion() const { return byteorder::GetF64(p, onechannel::kOrbMeanMotion); }
    double bstar() const { return byteorder::GetF64(p, onechannel::kOrbBstar); }
    double inclination() const { return byteorder::GetF64(p, onechannel::kOrbInclination); }
    double raan() const { return byteorder::GetF64(p, onechannel::kOrbRaan); }
    double eccentricity() const { return byteorder::GetF64(p, onechannel::kOrbEccentricity); }
    double argPerigee() const { return byteorder::GetF64(p, onechannel::kOrbArgPerigee); }
    double meanAnomaly() const { return byteorder::GetF64(p, onechannel::kOrbMeanAnomaly); }

    std::string dataTypeText() const
    {
        return byteorder::GetText(p, onechannel::kDataTypeText, onechannel::kDataTypeTextSize);
    }
    std::string unitsText() const { return byteorder::GetText(p, onechannel::kUnitsText, onechannel::kUnitsTextSize); }
    std::uint16_t correctionKind() const { return byteorder::GetU16(p, onechannel::kCorrectionKind); }
    std::int16_t clockOffsetB() const { return byteorder::GetI16(p, onechannel::kClockOffsetB); }
    std::int16_t clockOffsetA() const { return byteorder::GetI16(p, onechannel::kClockOffsetA); }
    double attitudeRoll() const { return byteorder::GetF64(p, onechannel::kAttitudeRoll); }
    double attitudePitch() const { return byteorder::GetF64(p, onechannel::kAttitudePitch); }
    double attitudeYaw() const { return byteorder::GetF64(p, onechannel::kAttitudeYaw); }

private:
    const std::uint8_t* p;
};

// Accepted values of the header's dataType byte.
bool IsOneChannelDataType(int dataType);

// Fills the CNOAADataFile members from a one-channel file. Load includes the header step, so
// callers use ReadHeader alone only when no raster is wanted.
class COneChannelDataFile : public CNOAADataFile {
public:
    COneChannelDataFile();

    int Load(const char* path) override;
    int ReadHeader(const char* path) override;
    void GetSatelliteName(std::string& out) override;
    void GetFileTypeName(std::string& out) override;
    void GetDateString(std::string& out, int dateType, char separator) override;
    void GetTimeString(std::string& out, char separator) override;
    int PhysicalToRaw(const double* physical, std::int16_t* raw) override;
    std::uint8_t GetColorIndex(std::int16_t raw, std::uint8_t computed) override;
    // Negative samples are mask codes mapped by GetColorIndex; Load likewise counts only values >=
    // 0 in its histogram.
    bool IsSignificantValue(std::int16_t raw) override { return raw >= 0; }

    void GetPassDirectionText(std::string& out);
    // The header view; valid while the object lives.
    ONE_CHANNEL_HEADER Header() const { return ONE_CHANNEL_HEADER(m_Header); }
    // False for every projection file whatever byte 78 holds, since in that layout the byte
    // belongs to the southern latitude.
    bool IsAscending() const { return m_nFormat == DATA_KIND_SWATH && Header().ascending() == 1; }

    // Set by ReadHeader from processing-flag bits 2, 4 and 8.
    bool m_bAtmosphereCorrection = false;
    bool m_bCloudFiltering = false;
    bool m_bLandMask = false;
};
