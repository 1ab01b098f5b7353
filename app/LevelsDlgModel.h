#pragma once
// The levels dialog without its window: the histogram picture of the whole file or of a region, the two
// level thumbs and their markers, the level texts in the chosen units, and what Apply hands to the document.
#include <cstdint>
#include <string>
#include <vector>

#include "satdata/DataFile.h"
#include "satdata/Geometry.h"

enum : std::uint32_t {
    IDD_LEVELS = 326,
    IDC_LEVELS_LOW_EDIT = 1084,
    IDC_LEVELS_HIGH_EDIT = 1085,
    IDC_LEVELS_APPLY = 1087,
    IDC_LEVELS_PICTURE = 1095,
    IDC_LEVELS_LINEAR = 1096,
    IDC_LEVELS_LOG = 1097,
    IDC_LEVELS_GEO = 1098,
    IDC_LEVELS_RAW = 1099,
    IDC_LEVELS_QUANTILE = 1100,
    IDC_LEVELS_LOW_BAR = 1101,
    IDC_LEVELS_HIGH_BAR = 1103,
    IDC_LEVELS_EQ_GROUP = 1104,
    IDC_LEVELS_UNITS_GROUP = 1105,
};

// String id of "Enter a number between %1 and %2.", the message of a rejected number in every dialog.
constexpr std::uint32_t NUMBER_RANGE_STRING_ID = 190;

// The picture's size for raw values 0..maxRaw: about 400 columns, each summing `perColumn` raw values.
struct HISTOGRAM_SIZE {
    int perColumn = 1;
    int width = 2;
    int height = 1;
};
HISTOGRAM_SIZE CalcHistogramSize(int maxRaw);

// The histogram of the region in columns of the given size, scaled to column heights of 0..height.
// Whole file: from the file's histogram. Rectangle (inclusive, clipped to the image) or polygon: counted from
// the raw values >= 0 under it, raw values above the file's maximum in the last column. `counted` tells
// whether any pixel was counted (a region without one is refused).
std::vector<int> BuildHistogramColumns(CNOAADataFile& file, int regionMode, const RECT& rect,
                                       const C2DPointArr* polygon, const HISTOGRAM_SIZE& size, bool* counted);

class CLevelsDlgModel {
public:
    // The document's state the dialog starts from.
    struct START {
        CNOAADataFile* file = nullptr;
        int regionMode = REGION_WHOLE_FILE;
        RECT rect{};                           // the view's selection (rectangle regions)
        const C2DPointArr* polygon = nullptr;  // the view's polygon (polygon regions)
        std::int32_t eqType = 0;
        std::int32_t units = 0;
        double lowLevel = 0;
        double highLevel = 0;
    };
    // What Apply hands to the document.
    struct APPLY {
        bool ok = false;
        std::string message;  // the range message when a number was refused
        std::int32_t eqType = 0;
        std::int32_t units = 0;
        double lowLevel = 0;
        double highLevel = 0;
    };

    explicit CLevelsDlgModel(const START& start);

    // Builds the picture and sets thumbs, markers and texts. False when the region holds no counted pixel:
    // the dialog then shows message 170 and closes.
    bool Init();

    const HISTOGRAM_SIZE& Size() const { return m_size; }
    const std::vector<int>& Columns() const { return m_columns; }
    // The picture as RGB bytes, width x height, top row first: grey ground, black columns from the bottom.
    std::vector<std::uint8_t> PictureRgb() const;

    std::string Title() const;
    bool GeoEnabled() const;
    std::int32_t Units() const { return m_units; }
    std::int32_t EqType() const { return m_eqType; }
    int ScrollMax() const { return m_size.width - 1; }
    int LowPos() const { return m_lowPos; }
    int HighPos() const { return m_highPos; }
    int LowMarkerX() const { return m_lowMarker; }
    int HighMarkerX() const { return m_highMarker; }
    const std::string& LowText() const { return m_lowText; }
    const std::string& HighText() const { return m_highText; }
    std::int16_t RawLow() const { return m_rawLow; }
    std::int16_t RawHigh() const { return m_rawHigh; }
    double LowestAllowed() const { return m_lowest; }
    double HighestAllowed() const { return m_highest; }

    // A thumb dragged or released at a scroll position: the level follows, and pushes the other one along
    // when it passes it. Arrow and page clicks are not thumb moves and change nothing. In quantiles the level
    // is the nearest raw value a whole percent gives, and the thumb stands on it.
    void ThumbMoved(bool high, int position);
    void SetUnits(std::int32_t units);
    void SetEqType(std::int32_t eqType) { m_eqType = eqType; }
    // Reads both texts (C locale), holds a logarithmic level to 1e-12 (rewriting its text), checks both
    // against the allowed range. On success the result carries what the document takes, and the dialog's raw
    // levels, thumbs and markers become the document's. A text still as the dialog wrote it (on opening, on a
    // change of units, from a thumb, after Apply) stands for the raw value it was written from: it hands back
    // the document's own level when that is the level at this raw value in these units, else the unrounded
    // level of the raw value. A typed text is read as it stands, and so is any level held to 1e-12, which
    // every level at or below 0 is once the scale became logarithmic. When the levels in the dialog's units
    // cannot give those raw values (a quantile is taken as a whole percent; a physical value at or below 0
    // on the logarithmic scale the document already has), they go to the document as raw values, and the
    // dialog shows them so at once. A quantile written for a raw value a whole percent gives goes as that
    // percent, so that the document keeps its quantiles.
    APPLY Apply(const std::string& lowText, const std::string& highText);

private:
    int MarkerX(std::int16_t raw) const;
    std::string LevelText(std::int16_t raw, double& value) const;
    void SetBounds();
    void SetLow(std::int16_t raw);
    void SetHigh(std::int16_t raw);

    // A level the document held, in its units, with the raw value it gives and the text the dialog showed.
    struct DOCUMENT_LEVEL {
        bool known = false;
        std::int32_t units = 0;
        std::int16_t raw = 0;
        double level = 0;
        std::string text;
    };
    // What stands behind one edit besides its text: the text the dialog itself last wrote there, the level the
    // document held when the dialog opened and the one it took at the last Apply.
    struct LEVEL_SOURCE {
        std::string written;
        DOCUMENT_LEVEL found;  // not known when the dialog took other units than the document's
        DOCUMENT_LEVEL applied;
    };
    // One edit read for Apply: the level, whether it parsed, and whether it stands for a raw value the dialog
    // wrote it from (and which).
    struct READ_LEVEL {
        double level = 0;
        bool read = false;
        bool written = false;
        std::int16_t raw = 0;
    };
    READ_LEVEL ReadLevel(const LEVEL_SOURCE& source, std::int16_t raw, const std::string& text) const;
    void TakeAppliedRaw(bool high, std::int16_t raw);
    // The raw value each whole percent 0..100 gives, known whenever the dialog shows quantiles.
    void KnowPercentRaws();
    std::int16_t NearestPercentRaw(std::int16_t raw) const;
    bool WholePercentAt(std::int16_t raw, double& percent) const;

    START m_start;
    HISTOGRAM_SIZE m_size;
    std::vector<int> m_columns;
    std::int32_t m_eqType;
    std::int32_t m_documentEqType;  // the scale the document had at the last Apply (or on opening)
    std::int32_t m_units;
    std::int16_t m_rawLow = 0, m_rawHigh = 0;
    double m_lowLevel = 0, m_highLevel = 0;
    double m_lowest = 0, m_highest = 0;
    int m_lowPos = 0, m_highPos = 0;
    int m_lowMarker = 0, m_highMarker = 0;
    std::string m_lowText, m_highText;
    LEVEL_SOURCE m_lowSource, m_highSource;
    std::vector<std::int16_t> m_percentRaws;
};
