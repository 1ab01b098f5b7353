#include "satdata/StationFileWriter.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "satdata/ByteOrder.h"
#include "satdata/OldNOAAProj.h"
#include "satdata/OneChannelDataFile.h"

using namespace satdata;

namespace {

bool IsOneChannel(int kind) { return kind == DATA_KIND_SWATH || kind == DATA_KIND_PROJECTION; }

int MaxValueOf(const STATION_FILE_SPEC& s) { return IsOneChannel(s.kind) ? s.maxPixelValue : 255; }

}  // namespace

std::string CheckStationFileSpec(const STATION_FILE_SPEC& s)
{
    if (s.kind != DATA_KIND_SWATH && s.kind != DATA_KIND_PROJECTION && s.kind != DATA_KIND_OLD_PROJECTION)
        return "kind must be 2 (swath), 3 (projection) or 4 (old projection)";
    if (s.width < 0 || s.width > 65535 || s.height < 0 || s.height > 65535)
        return "width and height must be 0..65535";
    if (IsOneChannel(s.kind) && (s.maxPixelValue < 0 || s.maxPixelValue > 32767))
        return "maxPixelValue must be 0..32767";
    if (s.breakage == BREAK_PIXEL_ABOVE_MAX && IsOneChannel(s.kind) && s.maxPixelValue >= 32767)
        return "a pixel above maxPixelValue needs maxPixelValue below 32767";
    if (s.breakage == BREAK_PIXEL_ABOVE_MAX && (s.width == 0 || s.height == 0))
        return "a pixel above maxPixelValue needs at least one pixel";
    if (s.breakage == BREAK_SHORT_DATA && (s.width == 0 || s.height == 0))
        return "short data needs at least one pixel";
    if (s.breakage < BREAK_NONE || s.breakage > BREAK_UNKNOWN_PROJECTION) return "unknown breakage";
    if (!s.samples.empty() &&
        s.samples.size() != static_cast<std::size_t>(s.width) * static_cast<std::size_t>(s.height))
        return "the number of samples must be width x height";
    if (s.year < 0 || s.year > 65535 || s.dayOfYear < 0 || s.dayOfYear > 65535) return "year or day out of range";
    return {};
}

std::vector<std::int16_t> MakeStationSamples(const STATION_FILE_SPEC& s)
{
    if (!s.samples.empty()) return s.samples;
    const std::size_t w = static_cast<std::size_t>(std::max(s.width, 0));
    const std::size_t h = static_cast<std::size_t>(std::max(s.height, 0));
    const long long period = static_cast<long long>(MaxValueOf(s)) + 1;
    std::vector<std::int16_t> out(w * h);
    const int mask = IsOneChannel(s.kind) ? s.maskValue : 0;
    for (std::size_t r = 0; r < h; ++r)
        for (std::size_t c = 0; c < w; ++c) {
            const std::size_t i = r * w + c;
            long long v = 0;
            switch (s.pattern) {
            case PATTERN_CONSTANT: v = s.value; break;
            case PATTERN_COLUMNS: v = static_cast<long long>(c) % period; break;
            case PATTERN_ROWS: v = static_cast<long long>(r) % period; break;
            case PATTERN_CHECKER: v = ((r + c) % 2 == 0) ? s.value : mask; break;
            case PATTERN_MASK: v = mask; break;
            default: v = static_cast<long long>(i) % period; break;
            }
            out[i] = static_cast<std::int16_t>(std::clamp<long long>(v, -32768, 32767));
        }
    return out;
}

std::vector<std::uint8_t> BuildStationHeader(const STATION_FILE_SPEC& s)
{
    std::vector<std::uint8_t> hdr(DATA_FILE_HEADER_SIZE, 0);
    std::uint8_t* p = hdr.data();
    if (IsOneChannel(s.kind)) {
        using namespace onechannel;
        p[kSignature] = s.breakage == BREAK_BAD_SIGNATURE ? 0xFE : 0xFF;
        std::string name = s.satelliteName.substr(0, kSatelliteNameSize);
        name.resize(kSatelliteNameSize, ' ');
        std::memcpy(p + kSatelliteName, name.data(), kSatelliteNameSize);
        PutI32(p, kSatelliteId, s.satelliteId);
        PutU16(p, kYear, static_cast<std::uint16_t>(s.year));
        PutU16(p, kDayOfYear, static_cast<std::uint16_t>(s.dayOfYear));
        PutU32(p, kDayTimeMs, s.dayTimeMs);
        p[kFormat] = static_cast<std::uint8_t>(s.kind);
        p[kDataType] = static_cast<std::uint8_t>(s.breakage == BREAK_BAD_DATA_TYPE ? 2 : s.dataType);
        p[kProcessingFlags] = static_cast<std::uint8_t>((s.calibrated ? 1 : 0) | (s.atmosphereCorrection ? 2 : 0) |
                                                        (s.cloudFiltering ? 4 : 0) | (s.landMask ? 8 : 0));
        PutU16(p, kChannel, static_cast<std::uint16_t>(s.channel));
        const std::int16_t maxValue =
            static_cast<std::int16_t>(s.breakage == BREAK_NEGATIVE_MAX ? -1 : s.maxPixelValue);
        if (s.kind == DATA_KIND_SWATH) {
            PutU16(p, kSwathLines, static_cast<std::uint16_t>(s.height));
            PutU16(p, kSwathPixelsPerLine, static_cast<std::uint16_t>(s.width));
            PutU16(p, kSwathAscending, s.ascendingWord != 0xFFFF ? s.ascendingWord : (s.ascending ? 1 : 0));
            PutI16(p, kSwathMaxPixelValue, maxValue);
            PutF64(p, kSwathSlope, s.slope);
            PutF64(p, kSwathOffset, s.offset);
        } else {
            PutI16(p, kProjMaxPixelValue, maxValue);
            PutU16(p, kProjProjection, static_cast<std::uint16_t>(s.projection));
            PutU16(p, kProjRows, static_cast<std::uint16_t>(s.height));
            PutU16(p, kProjColumns, static_cast<std::uint16_t>(s.width));
            PutF32(p, kProjLatSouth, static_cast<float>(s.latSouth));
            PutF32(p, kProjLonWest, static_cast<float>(s.lonWest));
            PutF32(p, kProjLatExtent, static_cast<float>(s.latExtent));
            PutF32(p, kProjLonExtent, static_cast<float>(s.lonExtent));
            double latStep = s.latStep, lonStep = s.lonStep;
            if (latStep == 0.0 && s.height > 0) latStep = s.latExtent * 3600.0 / s.height;
            if (lonStep == 0.0 && s.width > 0) lonStep = s.lonExtent * 3600.0 / s.width;
            PutF32(p, kProjLatStep, static_cast<float>(latStep));
            PutF32(p, kProjLonStep, static_cast<float>(lonStep));
            PutF64(p, kProjSlope, s.slope);
            PutF64(p, kProjOffset, s.offset);
        }
        const STATION_ORBITAL_ELEMENTS& o = s.orbit;
        PutI32(p, kOrbFirst, o.first);
        PutU16(p, kOrbSecond, o.second);
        PutU16(p, kOrbEpochYear, o.epochYear);
        PutF64(p, kOrbEpochDay, o.epochDay);
        PutF64(p, kOrbMeanMotion, o.meanMotion);
        PutF64(p, kOrbBstar, o.bstar);
        PutF64(p, kOrbInclination, o.inclination);
        PutF64(p, kOrbRaan, o.raan);
        PutF64(p, kOrbEccentricity, o.eccentricity);
        PutF64(p, kOrbArgPerigee, o.argPerigee);
        PutF64(p, kOrbMeanAnomaly, o.meanAnomaly);
        PutText(p, kDataTypeText, kDataTypeTextSize, s.dataTypeText);
        PutText(p, kUnitsText, kUnitsTextSize, s.unitsText);
        PutU16(p, kCorrectionKind, static_cast<std::uint16_t>(s.correctionKind));
        PutI16(p, kClockOffsetB, static_cast<std::int16_t>(s.clockOffsetB));
        PutI16(p, kClockOffsetA, static_cast<std::int16_t>(s.clockOffsetA));
        PutF64(p, kAttitudeRoll, s.attitudeRoll);
        PutF64(p, kAttitudePitch, s.attitudePitch);
        PutF64(p, kAttitudeYaw, s.attitudeYaw);
    } else {
        using namespace oldproj;
        int month = 0, day = 0;
        DayOfYearToMonthDay(s.year, s.dayOfYear - 1, month, day);
        p[kDay] = static_cast<std::uint8_t>(day + 1);
        p[kMonth] = static_cast<std::uint8_t>(s.breakage == BREAK_BAD_DATE ? 13 : month + 1);
        p[kYear] = static_cast<std::uint8_t>(s.year % 100);
        p[kSatellite] = static_cast<std::uint8_t>((s.oldSatelliteNumber & 0x3F) << 1);
        p[kHour] = static_cast<std::uint8_t>(s.dayTimeMs / 3600000u);
        p[kMinute] = static_cast<std::uint8_t>(s.dayTimeMs / 60000u % 60u);
        p[kSecond] = static_cast<std::uint8_t>(s.dayTimeMs / 1000u % 60u);
        p[kSatelliteFamily] = static_cast<std::uint8_t>(s.oldSatelliteFamily);
        PutF32(p, kOffset, static_cast<float>(s.offset));
        PutF32(p, kSlope, static_cast<float>(s.slope));
        p[kChannel] = static_cast<std::uint8_t>(s.channel);
        p[kCalibrationKind] = static_cast<std::uint8_t>(s.calibrationKind);
        p[kTypeOfFile] = static_cast<std::uint8_t>(s.breakage == BREAK_UNKNOWN_PROJECTION ? 5 : s.typeOfFile);
        PutU16(p, kWidth, static_cast<std::uint16_t>(s.width));
        PutU16(p, kHeight, static_cast<std::uint16_t>(s.height));
        double pixelSize = s.pixelSize;
        if (pixelSize == 0.0 && s.width > 0) pixelSize = s.lonExtent / s.width;
        PutF32(p, kPixelSize, static_cast<float>(pixelSize));
        PutF32(p, kLatMin, static_cast<float>(s.latSouth));
        PutF32(p, kLatMax, static_cast<float>(s.latSouth + s.latExtent));
        PutF32(p, kLonMin, static_cast<float>(s.lonWest));
        PutF32(p, kLonMax, static_cast<float>(s.lonWest + s.lonExtent));
    }
    return hdr;
}

std::vector<std::uint8_t> BuildStationFile(const STATION_FILE_SPEC& s)
{
    std::vector<std::uint8_t> file = BuildStationHeader(s);
    if (s.breakage == BREAK_SHORT_HEADER) {
        file.resize(DATA_FILE_HEADER_SIZE - 1);
        return file;
    }
    std::vector<std::int16_t> samples = MakeStationSamples(s);
    const bool oneChannel = IsOneChannel(s.kind);
    if (s.breakage == BREAK_PIXEL_ABOVE_MAX && !samples.empty() && s.width > 0) {
        const int above = MaxValueOf(s) + 1;
        samples[static_cast<std::size_t>(s.width) - 1] = static_cast<std::int16_t>(std::min(above, 32767));
    }
    const std::size_t bps = oneChannel ? 2 : 1;
    file.reserve(file.size() + samples.size() * bps);
    for (std::int16_t v : samples) {
        if (oneChannel) {
            file.push_back(static_cast<std::uint8_t>(static_cast<std::uint16_t>(v) & 0xFF));
            file.push_back(static_cast<std::uint8_t>(static_cast<std::uint16_t>(v) >> 8));
        } else {
            file.push_back(static_cast<std::uint8_t>(std::clamp<int>(v, 0, 255)));
        }
    }
    if (s.breakage == BREAK_SHORT_DATA && !samples.empty()) {
        const std::size_t rowBytes = static_cast<std::size_t>(s.width) * bps;
        file.resize(file.size() - std::max<std::size_t>(1, rowBytes / 2));
    }
    return file;
}

bool WriteStationFile(const std::string& path, const STATION_FILE_SPEC& spec, std::string* error)
{
    auto fail = [&](const std::string& message) {
        if (error) *error = message;
        return false;
    };
    std::string problem = CheckStationFileSpec(spec);
    if (!problem.empty()) return fail(problem);
    const std::vector<std::uint8_t> bytes = BuildStationFile(spec);
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return fail("cannot create " + path + ": " + std::strerror(errno));
    const bool written = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    const int writeErrno = errno;
    const bool closed = std::fclose(f) == 0;
    if (!written) return fail("cannot write " + path + ": " + std::strerror(writeErrno));
    if (!closed) return fail("cannot close " + path + ": " + std::strerror(errno));
    return true;
}
