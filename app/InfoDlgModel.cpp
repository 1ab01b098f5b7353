/*
 * Builds the texts of a data file's info dialog. BuildFileInfoTexts chooses the dialog by the
 * file's kind (old projection, swath or projection), fills the fields the kinds share through the
 * common lambda, then the kind's own, as control id and text pairs that Text looks up by id.
 * Positions are shown as degrees, minutes and seconds through DmsText, steps and extents as
 * two-decimal numbers through DegreesText.
 */
#include "app/InfoDlgModel.h"

#include <cmath>
#include <cstdio>

#include "app/NOAAView.h"
#include "app/TextFormat.h"
#include "platform/Cp1251.h"
#include "platform/Resources.h"
#include "satdata/OldNOAAProj.h"
#include "satdata/OneChannelDataFile.h"

namespace {

// The degree sign in UTF-8.
constexpr char kDegree[] = "\u00B0";

// Controls of the three dialogs (one id names the same field in each).
enum : std::uint32_t {
    IDC_CALIBRATION = 1017,
    IDC_CHANNEL = 1018,
    IDC_DATA_TYPE = 1019,  // "File Type:" in the projection dialog
    IDC_DATE = 1020,
    IDC_SATELLITE = 1021,
    IDC_TIME = 1022,
    IDC_LATITUDE = 1023,
    IDC_PIXEL_SIZE = 1024,
    IDC_LATITUDE_SIZE = 1025,
    IDC_LONGITUDE = 1026,
    IDC_LONGITUDE_SIZE = 1027,
    IDC_CLOUD_FILTERING = 1028,
    IDC_ATMOSPHERE = 1029,
    IDC_LAND_MASK = 1030,
    IDC_SIZE_X = 1031,
    IDC_SIZE_Y = 1032,
    IDC_PROJ_DATA_TYPE = 1033,
    IDC_UNITS = 1034,
    IDC_CIRCUIT = 1035,
    IDC_OLD_PIXEL_SIZE = 1036,
    IDC_CALIBRATION_TYPE = 1037,
    IDC_MAX_LATITUDE = 1038,
    IDC_MIN_LATITUDE = 1039,
    IDC_MAX_LONGITUDE = 1040,
    IDC_MIN_LONGITUDE = 1041,
};

// The step of a Mercator old projection as an arc on the sphere of the station's earth model.
constexpr double kDegreeToRadian = 0.017453292519943295;
constexpr double kEarthDiameterKm = 12734.8893142;

std::string YesNo(bool value) { return pelisk::StringResource(value ? 160 : 161); }

// Degree texts of a step or extent; a value that is not finite shows "---" like the positions.
std::string DegreesText(double value, const char* suffix)
{
    if (!std::isfinite(value)) return "---";
    // 1.5 with "sec" gives "1.50sec".
    return pelisk::FormatFixed(value, 2) + suffix;
}

std::string OldCalibrationText(const COldNOAAProj& file)
{
    // A calibration kind outside 0..3 shows an empty text.
    switch (file.Header().calibrationKind()) {
    case 0: return pelisk::StringResource(162);
    case 1: return pelisk::StringResource(163);
    case 2: return pelisk::StringResource(file.m_bPrcFile ? 164 : 165);
    case 3: return pelisk::StringResource(166);
    default: return {};
    }
}

}  // namespace

std::string FILE_INFO_TEXTS::Text(std::uint32_t controlId) const
{
    // A linear scan: the first pair with the id wins, and an id not listed gives an empty text.
    for (const auto& [id, text] : fields)
        if (id == controlId) return text;
    return {};
}

std::string DmsText(double degrees, const char* positive, const char* negative)
{
    if (!std::isfinite(degrees)) return "---";
    int d = 0, m = 0, s = 0;
    DegreesToDms(degrees, &d, &m, &s);
    char buffer[64];
    // Only values above 0 take the positive suffix, so exactly 0 takes the negative one.
    std::snprintf(buffer, sizeof buffer, "%d%s%02d'%02d\"%s", d, kDegree, m, s, degrees > 0 ? positive : negative);
    return buffer;
}

FILE_INFO_TEXTS BuildFileInfoTexts(CNOAADataFile& file)
{
    FILE_INFO_TEXTS out;
    std::string fileType, satellite, date, time;
    file.GetFileTypeName(fileType);
    file.GetSatelliteName(satellite);
    file.GetDateString(date, 1, '.');
    file.GetTimeString(time, ':');
    // The satellite name may come straight from header bytes; the other texts are the string table's.
    satellite = pelisk::SanitizeUtf8(satellite);
    auto add = [&out](std::uint32_t id, std::string text) { out.fields.emplace_back(id, std::move(text)); };
    auto common = [&](std::uint32_t typeControl) {
        add(IDC_SATELLITE, satellite);
        add(typeControl, fileType);
        add(IDC_DATE, date);
        add(IDC_TIME, time);
        add(IDC_CHANNEL, std::to_string(file.m_nChannel));
        add(IDC_SIZE_X, std::to_string(file.m_nWidth));
        add(IDC_SIZE_Y, std::to_string(file.m_nHeight));
    };

    // The old projection is tested first and returns early; the static_cast relies on m_nFormat
    // matching the file's class.
    if (file.m_nFormat == DATA_KIND_OLD_PROJECTION) {
        const auto& old = static_cast<const COldNOAAProj&>(file);
        const OLD_PROJ_HEADER h = old.Header();
        out.dialogId = IDD_OLD_PROJ_INFO;
        common(IDC_DATA_TYPE);
        std::string pixel = DmsText(h.pixelSize(), "", "");
        // The kilometre size is added only for file type 6 and a finite size: 0.1 degree gives 0.1
        // × 0.0174533 × 6367.44, shown as "11.11km".
        if (h.typeOfFile() == 6 && std::isfinite(h.pixelSize()))
            pixel += " (" + pelisk::FormatFixed(h.pixelSize() * kDegreeToRadian * kEarthDiameterKm * 0.5, 2) + "km)";
        add(IDC_OLD_PIXEL_SIZE, pixel);
        add(IDC_CALIBRATION_TYPE, OldCalibrationText(old));
        add(IDC_MIN_LONGITUDE, DmsText(h.lonMin(), "E", "W"));
        add(IDC_MAX_LONGITUDE, DmsText(h.lonMax(), "E", "W"));
        add(IDC_MIN_LATITUDE, DmsText(h.latMin(), "N", "S"));
        add(IDC_MAX_LATITUDE, DmsText(h.latMax(), "N", "S"));
        return out;
    }
    // Any other kind returns with the default dialog id and no fields.
    if (file.m_nFormat != DATA_KIND_SWATH && file.m_nFormat != DATA_KIND_PROJECTION) return out;

    // Swath and projection files are both read as one-channel files from here on.
    auto& one = static_cast<COneChannelDataFile&>(file);
    const bool projection = file.m_nFormat == DATA_KIND_PROJECTION;
    out.dialogId = projection ? IDD_PROJ_INFO : IDD_AVH_INFO;
    common(IDC_DATA_TYPE);
    add(IDC_CALIBRATION, YesNo(file.m_bCalibrated));
    if (projection) {
        const ONE_CHANNEL_HEADER h = one.Header();
        add(IDC_PIXEL_SIZE, DegreesText(h.lonStep(), "sec"));
        add(IDC_LATITUDE, DmsText(h.latSouth(), "N", "S"));
        add(IDC_LONGITUDE, DmsText(h.lonWest(), "E", "W"));
        add(IDC_LATITUDE_SIZE, DegreesText(h.latExtent(), kDegree));
        add(IDC_LONGITUDE_SIZE, DegreesText(h.lonExtent(), kDegree));
    }
    add(IDC_ATMOSPHERE, YesNo(one.m_bAtmosphereCorrection));
    add(IDC_CLOUD_FILTERING, YesNo(one.m_bCloudFiltering));
    add(IDC_LAND_MASK, YesNo(one.m_bLandMask));
    if (projection) {
        // Units and data type come from CP1251 bytes and are converted to UTF-8 for the dialog.
        add(IDC_UNITS, pelisk::Cp1251ToUtf8(file.m_szUnits));
        add(IDC_PROJ_DATA_TYPE, pelisk::Cp1251ToUtf8(one.Header().dataTypeText()));
    } else {
        std::string direction;
        // A swath shows its pass direction in place of the projection's units and data type.
        one.GetPassDirectionText(direction);
        add(IDC_CIRCUIT, direction);
    }
    return out;
}
