// The data document and its view without a window: the folder scan and neighbour rules (letter case, a
// single file, a FIFO and a folder among the files), the opening guard, the open road on the sample files,
// the value and position texts, DegreesToDms and the level keys.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <filesystem>
#include <memory>
#include <mutex>

#include "app/MainFrameModel.h"
#include "app/NOAAApp.h"
#include "app/NOAADoc.h"
#include "app/NOAAView.h"
#include "app/StatusText.h"
#include "app/VecObjectPick.h"
#include "platform/MessageSink.h"
#include "platform/Resources.h"
#include "render/LevelMapping.h"
#include "render/Palette.h"
#include "render/VecFile.h"
#include "render/VecSet.h"
#include "satdata/Coast.h"
#include "satdata/DataFile.h"
#include "satdata/GeoCoord.h"
#include "tests/app/DocFixture.h"
#include "tests/support/TestSupport.h"

namespace fs = std::filesystem;

namespace {

// The header of a sample: enough for the folder scan, which reads only the first 512 bytes.
std::vector<std::uint8_t> SampleHeader()
{
    // Reads the whole sample, then truncates it to the header size, enough for the scan to
    // recognise the file.
    auto bytes = testsupport::ReadFile(Sample("seajapan.pro"));
    bytes.resize(DATA_FILE_HEADER_SIZE);
    return bytes;
}

TEST(FolderScan, RegularDataFilesOnlySortedIgnoringCase)
{
    testsupport::TempDir dir;
    const auto header = SampleHeader();
    for (const char* name : {"b.pro", "C.PRO", "a.pro"}) testsupport::WriteFile(dir.File(name), header);
    testsupport::WriteTextFile(dir.File("notes.txt"), "not a data file");
    // The uppercase extension is still listed, so vector files are matched regardless of letter
    // case.
    testsupport::WriteTextFile(dir.File("arrows.VEC"), "");
    testsupport::WriteTextFile(dir.File("granule.bin"), "");
    // Neither the FIFO nor the folder may be opened: a FIFO without a writer would block the scan forever.
    ASSERT_EQ(mkfifo(dir.File("d.pro").c_str(), 0600), 0);
    // A folder with a data extension must be left out like the FIFO.
    fs::create_directory(dir.File("e.pro"));

    // Given a file, the scan lists that file's folder.
    const FOLDER_SCAN scan = ScanDataFolder(dir.File("b.pro"));
    // The FIFO, the folder and notes.txt are excluded, and C.PRO sorts after b.pro because case is
    // ignored.
    EXPECT_EQ(scan.dataFiles, (std::vector<std::string>{dir.File("a.pro"), dir.File("b.pro"), dir.File("C.PRO")}));
    EXPECT_EQ(scan.vecFiles, std::vector<std::string>{dir.File("arrows.VEC")});
    EXPECT_EQ(scan.binFiles, std::vector<std::string>{dir.File("granule.bin")});

    struct Case {
        const char* opened;
        int index;
        const char *prev, *next, *first, *last;
    } cases[] = {
        {"b.pro", 1, "a.pro", "C.PRO", "a.pro", "C.PRO"},
        {"a.pro", 0, "", "b.pro", "", "C.PRO"},  // first file: no First, Last there
        {"C.PRO", 2, "b.pro", "", "a.pro", ""},
        {"B.pro", -1, "", "", "", ""},  // letter case of the name differs: not found
    };
    // Maps an empty name to an empty string, since the neighbours absent at either end are empty.
    auto full = [&](const char* name) { return *name ? dir.File(name) : std::string(); };
    for (const Case& c : cases) {
        const FOLDER_NEIGHBOURS n = FindNeighbours(scan.dataFiles, dir.File(c.opened));
        EXPECT_EQ(n.index, c.index) << c.opened;
        EXPECT_EQ(n.prev, full(c.prev)) << c.opened;
        EXPECT_EQ(n.next, full(c.next)) << c.opened;
        EXPECT_EQ(n.first, full(c.first)) << c.opened;
        EXPECT_EQ(n.last, full(c.last)) << c.opened;
    }

    // A lone file is found at index 0 with every neighbour empty.
    testsupport::TempDir single;
    testsupport::WriteFile(single.File("only.pro"), header);
    const FOLDER_SCAN one = ScanDataFolder(single.File("only.pro"));
    const FOLDER_NEIGHBOURS n = FindNeighbours(one.dataFiles, single.File("only.pro"));
    EXPECT_EQ(n.index, 0);
    EXPECT_TRUE(n.prev.empty() && n.next.empty() && n.first.empty() && n.last.empty());
}

TEST(FolderScan, SortPredicateAndFolders)
{
    // A strict less-than: names equal apart from case compare false both ways, and a prefix sorts
    // first.
    EXPECT_TRUE(CompareFileNamesNoCase("A.pro", "b.pro"));
    EXPECT_FALSE(CompareFileNamesNoCase("b.pro", "A.pro"));
    EXPECT_FALSE(CompareFileNamesNoCase("ABC", "abc"));
    EXPECT_TRUE(CompareFileNamesNoCase("ab", "abc"));
    // Cyrillic folds as Latin does; the order is the characters', not the bytes'.
    EXPECT_TRUE(CompareFileNamesNoCase("снимок NOAA 19.avh", "Японское море.pro"));
    EXPECT_FALSE(CompareFileNamesNoCase("Японское море.pro", "снимок NOAA 19.avh"));
    EXPECT_FALSE(CompareFileNamesNoCase("ЁЛКА.PRO", "ёлка.pro"));
    EXPECT_FALSE(CompareFileNamesNoCase("ёлка.pro", "ЁЛКА.PRO"));
    EXPECT_TRUE(CompareFileNamesNoCase("Zeta.pro", "Ärger.pro"));  // Latin before the Latin-1 letters
    EXPECT_TRUE(CompareFileNamesNoCase("zz.pro", "АБВ.pro"));      // Latin before Cyrillic
    EXPECT_TRUE(CompareFileNamesNoCase("é.pro", "\xFF.pro"));      // a stray byte after every character
    EXPECT_FALSE(CompareFileNamesNoCase("\xFF.pro", "é.pro"));
    // A bare name gives "." and a file at the root keeps "/".
    EXPECT_EQ(FolderOfPath("/data/x.pro"), "/data");
    EXPECT_EQ(FolderOfPath("x.pro"), ".");
    EXPECT_EQ(FolderOfPath("/x.pro"), "/");
}

TEST_F(DocTest, OpenRoadOnTheSampleFolder)
{
    const std::string swath = Sample("n19_20121211_0402.avh"), grid = Sample("seajapan.pro");
    ASSERT_TRUE(doc->OpenGuarded(swath));
    EXPECT_TRUE(messages.empty());
    EXPECT_TRUE(doc->IsImageValid());
    EXPECT_TRUE(view->m_bImageValid);
    EXPECT_EQ(host.title, "Pelisk - " + swath);
    EXPECT_EQ(host.recent, std::vector<std::string>{swath});
    // With only two files in the folder, the grid is both next and last, and the swath has no prev
    // or first.
    EXPECT_EQ(doc->m_strNextFile, grid);
    EXPECT_EQ(doc->m_strLastFile, grid);
    EXPECT_TRUE(doc->m_strPrevFile.empty() && doc->m_strFirstFile.empty());
    // The position pane counts from one.
    EXPECT_EQ(host.bar.GetPaneText(ID_INDICATOR_FILEPOS), "File 1/2");
    EXPECT_EQ(host.bar.GetPaneText(ID_INDICATOR_LEVELS),
              "Levels: " + std::to_string(doc->m_nRawLow) + ", " + std::to_string(doc->m_nRawHigh));
    EXPECT_NE(doc->m_pGeoCoord, nullptr);
    EXPECT_NE(doc->m_pGrid, nullptr);
    // The document's coast line works in the database's shared arrays, also when it is made anew.
    ASSERT_NE(doc->m_pCoastLine, nullptr);
    EXPECT_TRUE(doc->m_pCoastLine->m_bShared);
    // Rebuilt twice to show the shared arrays survive rebuilding, not only the first build.
    for (int i = 0; i < 2; ++i) doc->RebuildCoastLine();
    ASSERT_NE(doc->m_pCoastLine, nullptr);
    EXPECT_TRUE(doc->m_pCoastLine->m_bShared);
    // The folder is stored with a trailing separator.
    EXPECT_EQ(app.m_Options.OpenDataFolder, (testsupport::SourceDir() / "samples").string() + "/");

    ASSERT_TRUE(doc->OpenNeighbour(2));
    EXPECT_EQ(host.title, "Pelisk - " + grid);
    EXPECT_EQ(doc->m_strFirstFile, swath);
    // The same step that reached the grid fails from the last file.
    EXPECT_FALSE(doc->OpenNeighbour(2));  // no next of the last file

    // A file that is not a data file empties the document with its message.
    testsupport::TempDir dir;
    // Six hundred bytes, more than a header, so the file is rejected by its content and not by its
    // size.
    testsupport::WriteTextFile(dir.File("x.avh"), std::string(600, 'x'));
    EXPECT_FALSE(doc->OpenGuarded(dir.File("x.avh")));
    EXPECT_EQ(messages, std::vector<std::string>{"Can't open file or unknown format."});
    EXPECT_FALSE(doc->IsImageValid());
    // The title falls back to the bare program name and the level pane empties.
    EXPECT_EQ(host.title, "Pelisk");
    EXPECT_EQ(host.bar.GetPaneText(ID_INDICATOR_LEVELS), "");
}

TEST_F(DocTest, FifoIsNeverOpenedAndThePreviousFileStays)
{
    ASSERT_TRUE(doc->OpenGuarded(Sample("seajapan.pro")));
    testsupport::TempDir dir;
    ASSERT_EQ(mkfifo(dir.File("pipe.pro").c_str(), 0600), 0);
    // Exactly one message, and the document opened before stays shown.
    EXPECT_FALSE(doc->OpenGuarded(dir.File("pipe.pro")));
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_TRUE(doc->IsImageValid());
    EXPECT_EQ(host.title, "Pelisk - " + Sample("seajapan.pro"));
}

TEST_F(DocTest, OpeningGuardRefusesNestedOpensAndClose)
{
    int nested = 0, refused = 0;
    // Runs on each event pumped during the open; inside it every nested open is refused and close
    // leaves the open running.
    host.onPump = [&] {
        ++nested;
        if (!doc->OpenGuarded(Sample("seajapan.pro"))) ++refused;
        if (!doc->OpenNeighbour(2)) ++refused;
        doc->OnFileClose();
        EXPECT_TRUE(doc->IsOpening());
    };
    ASSERT_TRUE(doc->OpenGuarded(Sample("n19_20121211_0402.avh")));
    host.onPump = nullptr;
    EXPECT_GT(nested, 0);
    // Two refusals, one per open call, on every pump.
    EXPECT_EQ(refused, 2 * nested);
    EXPECT_FALSE(doc->IsOpening());
    EXPECT_TRUE(doc->IsImageValid());
    EXPECT_EQ(host.title, "Pelisk - " + Sample("n19_20121211_0402.avh"));
}

TEST_F(DocTest, ValueTextsOfTheCalibratedSample)
{
    ASSERT_TRUE(doc->OpenGuarded(Sample("seajapan.pro")));
    CNOAADataFile* file = doc->m_pDataFile;
    ASSERT_TRUE(file->m_bCalibrated);
    int checked = 0;
    // Samples every 97th row and 131st column until five non-negative raws are checked; negative
    // raws are mask codes and are skipped.
    for (int y = 0; y < file->m_nHeight && checked < 5; y += 97)
        for (int x = 0; x < file->m_nWidth && checked < 5; x += 131) {
            const std::int16_t raw = file->m_pData[std::size_t(y) * std::size_t(file->m_nWidth) + std::size_t(x)];
            if (raw < 0) continue;
            // The samples are calibrated with slope 0.1 and offset -90 (degrees Celsius).
            char value[64];
            // For example a raw 1000 gives 10.00.
            std::snprintf(value, sizeof value, "%.2f", raw * 0.1 - 90.0);
            const int pixel[2] = {x, y};
            std::string text;
            view->GetPixelValueText(pixel, text);
            EXPECT_EQ(text, std::to_string(raw) + "; " + value + " \u00B0C") << x << "," << y;
            ++checked;
        }
    EXPECT_GT(checked, 0);
    // A mask code shows only the raw value.
    file->m_pData[0] = -2;
    const int corner[2] = {0, 0};
    std::string text;
    view->GetPixelValueText(corner, text);
    EXPECT_EQ(text, "-2");
    // Outside the raster nothing is read.
    const int outside[2] = {file->m_nWidth, 0};
    view->GetPixelValueText(outside, text);
    EXPECT_EQ(text, "");
}

// A converter that puts every pixel at one place.
class FixedGeo : public CBaseGeoCoord {
public:
    FixedGeo(double lon, double lat) : m_lon(lon), m_lat(lat) {}
    // Every position fails in this direction; only pixel to position is used by these tests.
    double* GeoToPixel(double out[2], double, double) override { return NoGeoPosition(out); }
    // Ignores the pixel and returns the fixed position.
    double* PixelToGeo(double out[2], int, int) override
    {
        out[0] = m_lon, out[1] = m_lat;
        return out;
    }
    // The fractional overload truncates to whole pixels and delegates.
    double* PixelToGeo(double out[2], double x, double y) override { return PixelToGeo(out, int(x), int(y)); }
    double m_lon, m_lat;
};

TEST_F(DocTest, PositionTexts)
{
    struct Case {
        double lon, lat;
        int decimal;
        const char* text;
    } cases[] = {
        {135.25, 40.5, 1, "135.2500 E; 40.5000 N"},
        {-12.5, -33.25, 1, "-12.5000 W; -33.2500 S"},
        {0.0, 0.0, 1, "0.0000 W; 0.0000 S"},
        {-0.5, 0.0, 0, "0\u00B030'00\"W; 0\u00B000'00\"S"},
        {131.93, 43.1, 0, "131\u00B055'48\"E; 43\u00B006'00\"N"},
        // A position the converter cannot give shows "---" in either format.
        {std::nan(""), 43.1, 0, "---; 43\u00B006'00\"N"},
        {135.25, INFINITY, 1, "135.2500 E; ---"},
    };
    // Set for the loop and cleared again afterwards.
    view->m_bImageValid = true;
    const double pos[2] = {10.7, 20.2};
    for (const Case& c : cases) {
        // Each case installs its own converter and deletes it, leaving the pointer null for the
        // last check.
        doc->m_pGeoCoord = new FixedGeo(c.lon, c.lat);
        app.m_Options.ViewShowGeoCoordType = c.decimal;
        std::string text;
        view->GetGeoCoordText(pos, text);
        EXPECT_EQ(text, c.text);
        delete doc->m_pGeoCoord;
        doc->m_pGeoCoord = nullptr;
    }
    // A stale text must be cleared, not left standing.
    std::string text = "stale";
    view->GetGeoCoordText(pos, text);
    EXPECT_EQ(text, "");  // no converter, no text
    view->m_bImageValid = false;
}

TEST(DataView, DegreesToDms)
{
    struct Case {
        double degrees;
        int d, m, s;
    } cases[] = {{0.5, 0, 30, 0}, {-0.5, 0, 30, 0},      {131.93, 131, 55, 48},  {59.99999, 60, 0, 0},
                 {0, 0, 0, 0},    {10.000139, 10, 0, 1}, {-179.999, 179, 59, 56}};
    for (const Case& c : cases) {
        int d = -1, m = -1, s = -1;
        DegreesToDms(c.degrees, &d, &m, &s);
        EXPECT_EQ(d, c.d) << c.degrees;
        EXPECT_EQ(m, c.m) << c.degrees;
        EXPECT_EQ(s, c.s) << c.degrees;
    }
}

TEST(DataView, LevelKeys)
{
    struct Case {
        LEVEL_KEY key;
        bool control;
        int low, high, max, eq;
        int newLow, newHigh;
    } cases[] = {
        {LEVEL_KEY_PAGE_UP, false, 100, 200, 250, EQ_TYPE_LINEAR, 110, 210},
        {LEVEL_KEY_PAGE_UP, false, 140, 240, 250, EQ_TYPE_LINEAR, 150, 250},
        {LEVEL_KEY_PAGE_UP, false, 150, 250, 250, EQ_TYPE_LINEAR, 150, 250},  // stops at the top, span kept
        {LEVEL_KEY_PAGE_DOWN, false, 5, 105, 1400, EQ_TYPE_LOG, 1, 101},
        {LEVEL_KEY_PAGE_DOWN, false, 5, 105, 1400, EQ_TYPE_LINEAR, 0, 100},
        {LEVEL_KEY_HOME, true, 100, 200, 1400, EQ_TYPE_LINEAR, 100, 201},
        {LEVEL_KEY_END, false, 100, 105, 1400, EQ_TYPE_LINEAR, 95, 95},  // low never above high
        {LEVEL_KEY_INSERT, false, 100, 200, 1400, EQ_TYPE_LINEAR, 110, 200},
        {LEVEL_KEY_DELETE, true, 0, 200, 1400, EQ_TYPE_LINEAR, 0, 200},
    };
    for (const Case& c : cases) {
        // The new levels are written through the two references.
        std::int16_t low = 0, high = 0;
        ApplyLevelKey(c.key, c.control, std::int16_t(c.low), std::int16_t(c.high), std::int16_t(c.max), c.eq, low,
                      high);
        EXPECT_EQ(low, c.newLow) << c.key << " " << c.low << ".." << c.high;
        EXPECT_EQ(high, c.newHigh) << c.key << " " << c.low << ".." << c.high;
    }
}

TEST_F(DocTest, LevelKeyMovesTheDocumentsLevels)
{
    ASSERT_TRUE(doc->OpenGuarded(Sample("seajapan.pro")));
    // Fixed levels make the Page Up result exactly 110..210; after close the key is refused.
    doc->SetRawLevels(100, 200);
    ASSERT_TRUE(view->OnLevelKey(LEVEL_KEY_PAGE_UP, false));
    EXPECT_EQ(doc->m_nRawLow, 110);
    EXPECT_EQ(doc->m_nRawHigh, 210);
    EXPECT_EQ(host.bar.GetPaneText(ID_INDICATOR_LEVELS), "Levels: 110, 210");
    doc->OnFileClose();
    EXPECT_FALSE(view->OnLevelKey(LEVEL_KEY_PAGE_UP, false));
}

TEST_F(DocTest, WindPickCopiesTheCh4PointWithTheThreeValues)
{
    // No fitting and a top-left alignment keep the zoom at 1, so screen pixels equal raster
    // pixels.
    app.m_Options.FitImageWhenOpenMode = 0;
    view->SetImageAlignment(CImageView::ALIGN_TOPLEFT);
    ASSERT_TRUE(doc->OpenGuarded(Sample("seajapan.pro")));
    ASSERT_EQ(view->m_dZoom, 1.0);
    // The sample stands in for the wind-speed and cloud-albedo companions.
    for (CNOAADataFile** companion : {&doc->m_pWindSpeedFile, &doc->m_pCloudAlbedoFile}) {
        *companion = CreateDataFile(DATA_KIND_PROJECTION);
        ASSERT_EQ((*companion)->Load(Sample("seajapan.pro").c_str()), DATA_FILE_OK);
    }
    VEC_OBJECT arrow;
    arrow.type = VEC_TYPE_VECTOR;
    arrow.geoPoints.push_back(C2DPoint(135.5, 40.25));
    // The click at (103,52) falls near this arrow, and the values are read at its first point,
    // raster pixel (100,50), as checked below.
    arrow.screenPoints = {POINT{100, 50}, POINT{110, 50}};
    WindArrowSet.objects = {arrow};
    VEC_OBJECT ch4;
    ch4.type = VEC_TYPE_POINT;
    // A CH4 point close to the arrow's position, in external set 2.
    ch4.geoPoints.push_back(C2DPoint(135.505, 40.255));
    ch4.legend = "CH4=1.85";
    ExternalVectorSets[2].objects = {ch4};
    std::vector<std::string> clipboard;
    // Captures the copied text instead of using a real clipboard.
    view->m_fnCopyToClipboard = [&](const std::string& t) { clipboard.push_back(t); };

    view->OnCtrlClick(POINT{103, 52});
    const std::int16_t raw = doc->m_pDataFile->m_pData[50 * std::size_t(doc->m_pDataFile->m_nWidth) + 100];
    char value[64];
    std::snprintf(value, sizeof value, "%.6f", raw * 0.1 - 90.0);
    std::string comma = value;
    // The clipboard text uses decimal commas; the message keeps points for the values and lon/lat.
    std::replace(comma.begin(), comma.end(), '.', ',');
    ASSERT_EQ(clipboard.size(), 1u);
    // The three values are equal because both companions load the same sample as the main file.
    EXPECT_EQ(clipboard[0], "CH4=1,85\t" + comma + "\t" + comma + "\t" + comma + "\t135,505000\t40,255000");
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0], std::string("CH4 = CH4=1,85, WindSpeed = ") + value + ", WindAngle = " + value +
                               ", cloudAlbedo = " + value + ", lon = 135.505000, lat = 40.255000");
    EXPECT_EQ(ExternalVectorSets[2].objects[0].color, GetReservedColor(12));
    EXPECT_EQ(ExternalVectorSets[2].objects[0].legend, "CH4=1,85");
    // The vector sets are global, so they are emptied for later tests.
    ClearVectorSet(ExternalVectorSets[2]);
    ClearVectorSet(WindArrowSet);
}

TEST(VectorPick, NearestObjectWithinNinePixelsAndItsTexts)
{
    std::array<VECTOR_SET, 10> sets;
    VEC_OBJECT point;
    point.type = VEC_TYPE_POINT;
    point.xyPoints = {POINT{30, 40}};
    point.geoPoints.push_back(C2DPoint(135.5, 40.25));
    point.screenPoints = {POINT{100, 100}};
    VEC_OBJECT vector;
    vector.type = VEC_TYPE_VECTOR;
    vector.xyPoints = {POINT{1, 2}, POINT{3, 4}};
    vector.geoPoints.push_back(C2DPoint(130.0, 41.5));
    vector.geoPoints.push_back(C2DPoint(131.0, 42.5));
    vector.screenPoints = {POINT{200, 100}, POINT{200, 200}};
    vector.legend = "speed=12.5 dir=270";
    sets[0].objects = {point};
    sets[3].objects = {vector};
    VECTOR_SET* rows[10];
    for (int i = 0; i < 10; ++i) rows[i] = &sets[std::size_t(i)];
    // One flag per row; a row whose flag is 0 is not searched.
    std::int32_t flags[10] = {1, 1, 1, 1, 1, 1, 1, 1, 1, 1};

    // (105,103) is about 5.8 pixels from the point at (100,100).
    VEC_PICK pick = PickVecObject(rows, flags, POINT{105, 103});
    EXPECT_EQ(pick.set, 0);
    EXPECT_EQ(pick.object, 0);
    pick = PickVecObject(rows, flags, POINT{209, 150});  // 9 pixels from the segment's middle
    EXPECT_EQ(pick.set, 3);
    EXPECT_EQ(PickVecObject(rows, flags, POINT{210, 150}).set, -1);  // 10 is too far
    flags[3] = 0;
    EXPECT_EQ(PickVecObject(rows, flags, POINT{205, 150}).set, -1);  // a row that is off is not searched

    // The raster point prints y before x, and the geo point latitude before longitude with four
    // decimals.
    EXPECT_EQ(VecObjectInfoText(point, nullptr), "rasterP = 40, 30\ngeoP = 40.2500, 135.5000");
    EXPECT_EQ(VecObjectClipboardText(point, nullptr), "40\t30\t40,2500\t135,5000");
    EXPECT_EQ(VecObjectInfoText(vector, nullptr),
              "rasterP = (2, 1) - (4, 3)\ngeoP = (41.5000, 130.0000) - (42.5000, 131.0000)\nspeed=12.5 dir=270");
    // The clipboard form uses decimal commas, splits the legend into its numbers and ends with a
    // tab.
    EXPECT_EQ(VecObjectClipboardText(vector, nullptr), "2\t1\t4\t3\t41,5000\t130,0000\t42,5000\t131,0000\t12,5\t270\t");
}

}  // namespace
