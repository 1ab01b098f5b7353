// The whole interface in a real window: a first start with an empty settings store (Russian interface, no
// message), the sample swath opened from the command line, coast and grid seen on screen in their reserved
// colours, the next file of the folder, the language switch, the exit that saves the settings, and a
// second start that finds them again.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <wx/app.h>
#include <wx/checkbox.h>
#include <wx/dcclient.h>
#include <wx/filedlg.h>
#include <wx/frame.h>
#include <wx/menu.h>
#include <wx/modalhook.h>
#include <wx/radiobut.h>
#include <wx/statusbr.h>
#include <wx/utils.h>
#include <wx/weakref.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "app/JobSettings.h"
#include "app/MainFrameModel.h"
#include "app/NOAAApp.h"
#include "app/NOAADoc.h"
#include "app/NOAAView.h"
#include "app/gui/AboutDlg.h"
#include "app/gui/BatchDlg.h"
#include "app/gui/DialogBinder.h"
#include "app/gui/Hyperlink.h"
#include "app/gui/Interface.h"
#include "app/gui/MainFrame.h"
#include "imageview/gui/ImageViewWindow.h"
#include "platform/MessageSink.h"
#include "platform/Resources.h"
#include "render/ConvertDataFile.h"
#include "render/Palette.h"
#include "satdata/DataFile.h"
#include "tests/gui/ViewWindowSupport.h"
#include "tests/support/TestSupport.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

namespace fs = std::filesystem;

namespace {

void Pump(int milliseconds = 200) { viewtest::Pump(milliseconds); }

// Every message the program shows, instead of a box nobody would close.
struct Recorder {
    std::mutex mutex;
    std::vector<std::string> messages;
};
Recorder g_recorder;

void PutU32(std::vector<std::uint8_t>& b, std::uint32_t v)
{
    for (int k = 0; k < 4; ++k) b.push_back(static_cast<std::uint8_t>(v >> (8 * k)));
}
void PutF32(std::vector<std::uint8_t>& b, float f)
{
    std::uint32_t v;
    std::memcpy(&v, &f, 4);
    PutU32(b, v);
}

// A coast file of two long lines across the Sea of Japan: the parallel 40 N and the meridian 135 E.
std::vector<std::uint8_t> CrossCoastFile()
{
    const std::vector<std::vector<std::pair<float, float>>> lines = {
        {{120.f, 40.f}, {125.f, 40.f}, {130.f, 40.f}, {135.f, 40.f}, {140.f, 40.f}, {145.f, 40.f}, {150.f, 40.f}},
        {{135.f, 30.f}, {135.f, 35.f}, {135.f, 40.f}, {135.f, 45.f}, {135.f, 50.f}}};
    std::vector<std::uint8_t> b, body;
    PutU32(b, static_cast<std::uint32_t>(lines.size()));
    for (const auto& line : lines) {
        float box[4] = {180, -180, 90, -90};
        for (auto [lon, lat] : line)
            box[0] = std::min(box[0], lon), box[1] = std::max(box[1], lon), box[2] = std::min(box[2], lat),
            box[3] = std::max(box[3], lat);
        PutU32(body, static_cast<std::uint32_t>(line.size()));
        for (float v : box) PutF32(body, v);
        for (auto [lon, lat] : line) PutF32(body, lon), PutF32(body, lat);
    }
    for (float v : {120.f, 150.f, 30.f, 50.f}) PutF32(b, v);
    b.insert(b.end(), body.begin(), body.end());
    return b;
}

// Pixels of a colour (0x00BBGGRR) on the canvas, read from the X server itself.
int CountScreenPixels(CMainFrame& frame, std::uint32_t colorRef)
{
    wxWindow* canvas = frame.GetViewWindow()->GetCanvas();
    canvas->Refresh(false);
    canvas->Update();
    Pump(300);
    const unsigned long want = viewtest::ServerRgb(colorRef);
    return viewtest::CountScreenPixelsWhere(canvas, [want](unsigned long rgb) { return rgb == want; });
}

std::string PaneText(CMainFrame& frame, int index) { return frame.GetStatusBar()->GetStatusText(index).utf8_string(); }

class FrameTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        root = new testsupport::TempDir();
        const fs::path base = root->Path();
        viewtest::MakeInterfaceFolders(base);
        // The program folder: the resource libraries and the cities of the build, a coast file of our own.
        const fs::path bin = testsupport::BinaryDir();
        for (const char* f : {"Resource_rus.dll", "KelvaraRes_eng.dll", "KelvaraRes_rus.dll", "_cities.vec"})
            fs::create_symlink(bin / f, base / "exe" / f);
        for (const char* f : {"gshhs_f.coast", "gshhs_h.coast", "gshhs_i.coast"})
            testsupport::WriteFile((base / "exe" / f).string(), CrossCoastFile());
        const fs::path samples = testsupport::SourceDir() / "samples";
        fs::copy_file(samples / "n19_20121211_0402.avh", base / "samples" / "n19_20121211_0402.avh");
        fs::copy_file(samples / "seajapan.pro", base / "samples" / "seajapan.pro");
        // A FIFO among the data files: the folder scan must neither open nor wait on it.
        ASSERT_EQ(mkfifo((base / "samples" / "pipe.avh").c_str(), 0600), 0);
        TheApp().m_strExeFolder = (base / "exe").string() + "/";
        pelisk::SetMessageSink(std::make_shared<pelisk::CHookMessageSink>(
            [](std::string_view text, pelisk::MessageIcon, pelisk::MessageAnswer answer) {
                std::lock_guard<std::mutex> lock(g_recorder.mutex);
                g_recorder.messages.emplace_back(text);
                return answer;
            }));
    }
    static void TearDownTestSuite()
    {
        delete root;
        root = nullptr;
    }

    static CMainFrame* Start(const std::vector<std::string>& args)
    {
        CMainFrame* frame = StartInterface(args, false);
        if (frame) {
            frame->SetSize(0, 0, 1000, 760);
            Pump(500);
        }
        return frame;
    }
    static void Exit(CMainFrame* frame)
    {
        frame->Close();
        Pump(200);
        EXPECT_TRUE(FinishInterface());
    }

    static std::string Sample(const char* name) { return (root->Path() / "samples" / name).string(); }
    static testsupport::TempDir* root;
};
testsupport::TempDir* FrameTest::root = nullptr;

constexpr int kGridColorNum = 5;    // indigo: neither grey (the image) nor a mask colour
constexpr int kCoastColorNum = 14;  // blue, the default

TEST_F(FrameTest, FirstRunOpensStepsSwitchesLanguageAndSecondRunRestores)
{
    const std::string swath = Sample("n19_20121211_0402.avh");
    const std::string grid = Sample("seajapan.pro");

    // First start: empty store, Russian, no message; the swath from the command line.
    CMainFrame* frame = Start({swath});
    ASSERT_NE(frame, nullptr);
    EXPECT_TRUE(g_recorder.messages.empty()) << g_recorder.messages.front();
    CNOAAApp& app = TheApp();
    EXPECT_EQ(app.m_Options.CodePageNum, 1251);
    EXPECT_EQ(frame->GetMenuBar()->GetMenuLabel(0).utf8_string(), "&Файл");
    CNOAADoc* doc = frame->GetDocument();
    ASSERT_TRUE(doc->IsImageValid());
    EXPECT_EQ(frame->GetTitle().utf8_string(), "Pelisk - " + swath);
    EXPECT_EQ(doc->m_strNextFile, grid);
    EXPECT_TRUE(doc->m_strPrevFile.empty());
    EXPECT_EQ(PaneText(*frame, 6), "Файл 1/2");
    EXPECT_EQ(PaneText(*frame, 2).rfind("Уровни: ", 0), 0u) << PaneText(*frame, 2);
    EXPECT_FALSE(PaneText(*frame, 1).empty());

    // Coast and grid over the image, each in its reserved colour.
    app.m_Options.ViewShowCoordinateScaleReserveColorNum = kGridColorNum;
    EXPECT_GT(CountScreenPixels(*frame, GetReservedColor(kCoastColorNum)), 100);
    EXPECT_GT(CountScreenPixels(*frame, GetReservedColor(kGridColorNum)), 100);
    if (const char* shot = std::getenv("PELISK_FRAME_SCREENSHOT"))
        testsupport::RunCommand(std::string("import -window root ") + shot);
    app.m_Options.ViewShowCoastline = 0;
    EXPECT_EQ(CountScreenPixels(*frame, GetReservedColor(kCoastColorNum)), 0);
    app.m_Options.ViewShowCoastline = 1;

    // The level keys move the raw levels and the pane follows.
    const std::int16_t low = doc->m_nRawLow, high = doc->m_nRawHigh;
    ASSERT_TRUE(frame->GetView()->OnLevelKey(LEVEL_KEY_HOME, true));
    EXPECT_EQ(doc->m_nRawLow, low);
    EXPECT_EQ(doc->m_nRawHigh, std::min<int>(high + 1, doc->m_pDataFile->m_nMax));
    EXPECT_EQ(PaneText(*frame, 2),
              "Уровни: " + std::to_string(doc->m_nRawLow) + ", " + std::to_string(doc->m_nRawHigh));

    // Next file of the folder: the projection, with its own coast and grid.
    EXPECT_FALSE(IsCommandEnabled(ID_FILE_PREV, frame->GetCommandState()));
    ASSERT_TRUE(frame->ExecuteCommand(ID_FILE_NEXT));
    EXPECT_EQ(frame->GetTitle().utf8_string(), "Pelisk - " + grid);
    EXPECT_EQ(PaneText(*frame, 6), "Файл 2/2");
    EXPECT_EQ(doc->m_strPrevFile, swath);
    EXPECT_FALSE(frame->ExecuteCommand(ID_FILE_NEXT));  // the last file has no next
    EXPECT_GT(CountScreenPixels(*frame, GetReservedColor(kCoastColorNum)), 100);
    EXPECT_GT(CountScreenPixels(*frame, GetReservedColor(kGridColorNum)), 100);

    // English at run time: menus and panes in the new language.
    ASSERT_TRUE(frame->ExecuteCommand(ID_LANGUAGE_ENGLISH));
    EXPECT_EQ(app.m_Options.CodePageNum, 1252);
    EXPECT_EQ(frame->GetMenuBar()->GetMenuLabel(0).utf8_string(), "&File");
    EXPECT_EQ(PaneText(*frame, 6), "File 2/2");
    EXPECT_EQ(PaneText(*frame, 2).rfind("Levels: ", 0), 0u);
    EXPECT_TRUE(g_recorder.messages.empty());

    // Closing while a file opens waits for the open to end, then closes.
    wxWeakRef<wxFrame> alive(frame);
    doc->m_bOpening = 1;
    frame->Close();
    Pump(100);
    ASSERT_TRUE(alive);
    doc->m_bOpening = 0;
    frame->OnOpenFinished();
    Pump(300);
    EXPECT_FALSE(alive);
    EXPECT_TRUE(FinishInterface());
    EXPECT_TRUE(fs::exists(root->Path() / "config" / "Brolvaneth" / "Pelisk.ini"));

    // Second start: the settings and the recent files of the first.
    app.m_Options.CodePageNum = 0;
    app.m_Options.ViewShowCoordinateScaleReserveColorNum = 0;
    frame = Start({});
    ASSERT_NE(frame, nullptr);
    EXPECT_EQ(app.m_Options.CodePageNum, 1252);
    EXPECT_EQ(app.m_Options.ViewShowCoordinateScaleReserveColorNum, kGridColorNum);
    EXPECT_EQ(frame->GetMenuBar()->GetMenuLabel(0).utf8_string(), "&File");
    ASSERT_GE(frame->GetFileHistory().GetCount(), 2u);
    EXPECT_EQ(frame->GetFileHistory().GetHistoryFile(0).utf8_string(), grid);
    EXPECT_EQ(frame->GetFileHistory().GetHistoryFile(1).utf8_string(), swath);
    EXPECT_FALSE(frame->GetDocument()->IsImageValid());
    EXPECT_EQ(frame->GetTitle().utf8_string(), "Pelisk");
    EXPECT_EQ(PaneText(*frame, 6), "");

    // Russian from a program folder without the Russian libraries: the message, and English stays.
    const std::string exeFolder = app.m_strExeFolder;
    fs::create_directories(root->Path() / "empty");
    app.m_strExeFolder = (root->Path() / "empty").string() + "/";
    ASSERT_TRUE(frame->ExecuteCommand(ID_LANGUAGE_RUSSIAN));
    app.m_strExeFolder = exeFolder;
    EXPECT_EQ(app.m_Options.CodePageNum, 1252);
    EXPECT_EQ(frame->GetMenuBar()->GetMenuLabel(0).utf8_string(), "&File");
    EXPECT_EQ(g_recorder.messages, std::vector<std::string>{"Can't load Resource_rus.dll for localized version."});
    EXPECT_FALSE(IsCommandEnabled(ID_HELP_FINDER, frame->GetCommandState()));
    g_recorder.messages.clear();

    // Back to Russian: both Russian libraries are there, so it switches.
    ASSERT_TRUE(frame->ExecuteCommand(ID_LANGUAGE_RUSSIAN));
    EXPECT_EQ(app.m_Options.CodePageNum, 1251);
    EXPECT_EQ(frame->GetMenuBar()->GetMenuLabel(0).utf8_string(), "&Файл");
    EXPECT_TRUE(g_recorder.messages.empty());

    // The About box in the interface's language, with its two links sized to their text.
    {
        auto* about = new CAboutDlg(frame, app.m_Options.CodePageNum);
        EXPECT_EQ(about->GetTitle().utf8_string(), "О программе Pelisk");
        ASSERT_NE(about->m_pWebLink, nullptr);
        EXPECT_EQ(about->m_pMailLink->GetURL().utf8_string(), kPeliskMail);
        const wxSize size = about->m_pWebLink->SizeToContent(false, false);
        wxClientDC dc(about->m_pWebLink);
        dc.SetFont(about->m_pWebLink->GetFont());
        EXPECT_EQ(size, dc.GetTextExtent(about->m_pWebLink->GetLabel()) + wxSize(12, 12));
        about->Destroy();
        Pump(50);
    }

    // How long the sample swath takes from the open to the first complete paint (a figure, not a limit).
    const auto start = std::chrono::steady_clock::now();
    ASSERT_TRUE(frame->GetDocument()->OpenGuarded(swath));
    frame->GetViewWindow()->GetCanvas()->Update();
    const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    RecordProperty("open_to_paint_ms", std::to_string(ms));
    std::printf("open of the sample swath to the first complete paint: %.1f ms\n", ms);
    Exit(frame);
}

using viewtest::FakeInput;

// The geodesic distance on the WGS84 ellipsoid in km, from GeographicLib's own tool.
double GeodesicKm(double lat1, double lon1, double lat2, double lon2)
{
    const std::string command = "echo " + std::to_string(lat1) + " " + std::to_string(lon1) + " " +
                                std::to_string(lat2) + " " + std::to_string(lon2) + " | GeodSolve -i -p 3";
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return -1;
    double azi1 = 0, azi2 = 0, metres = -1;
    if (std::fscanf(pipe, "%lf %lf %lf", &azi1, &azi2, &metres) != 3) metres = -1;
    pclose(pipe);
    return metres / 1000.0;
}

TEST_F(FrameTest, MeasureLineAndPolygonByRealPointerEvents)
{
    const std::string swath = Sample("n19_20121211_0402.avh");
    CMainFrame* frame = Start({swath});
    ASSERT_NE(frame, nullptr);
    CNOAAApp& app = TheApp();
    CNOAAView& view = *frame->GetView();
    wxWindow* canvas = frame->GetViewWindow()->GetCanvas();
    ASSERT_TRUE(frame->GetDocument()->IsImageValid());
    FakeInput input;
    ASSERT_NE(input.display, nullptr);
    auto screen = [&](int x, int y) { return canvas->ClientToScreen(wxPoint(x, y)); };
    {
        std::lock_guard<std::mutex> lock(g_recorder.mutex);
        g_recorder.messages.clear();
    }

    // The measure line follows the pointer; the second press reports the distance in its box.
    app.m_Options.IsShowVecObjectInfoDlg = 1;
    ASSERT_TRUE(frame->ExecuteCommand(ID_TOOLS_MEASURE));
    EXPECT_TRUE(IsToolChecked(ID_TOOLS_MEASURE, frame->GetCommandState()));
    input.MoveTo(screen(120, 90));
    input.Click();
    for (int i = 1; i <= 5; ++i) {
        input.MoveTo(screen(120 + 80 * i, 90 + 60 * i));
        EXPECT_EQ(view.m_MeasureLine[1], view.ClientToImagePos(POINT{120 + 80 * i, 90 + 60 * i})) << i;
    }
    input.Click();
    EXPECT_EQ(view.m_nMeasureState, 3);
    std::string box;
    {
        std::lock_guard<std::mutex> lock(g_recorder.mutex);
        ASSERT_EQ(g_recorder.messages.size(), 1u);
        box = g_recorder.messages[0];
        g_recorder.messages.clear();
    }
    double lat1, lon1, lat2, lon2, km;
    const std::size_t geo = box.find("geoP1 = ");
    ASSERT_NE(geo, std::string::npos) << box;
    ASSERT_EQ(std::sscanf(box.c_str() + geo, "geoP1 = %lf, %lf; geoP2 = %lf, %lf\ndistance = %lfkm", &lat1, &lon1,
                          &lat2, &lon2, &km),
              5)
        << box;
    const double geodesic = GeodesicKm(lat1, lon1, lat2, lon2);
    ASSERT_GT(geodesic, 0);
    std::printf("measured %.4f km on the sphere, %.4f km on the ellipsoid\n", km, geodesic);
    // A sphere of 6371 km against the ellipsoid: within half a percent.
    EXPECT_NEAR(km, geodesic, geodesic * 0.005) << box;

    // A polygon closed by Enter enables the region commands.
    ASSERT_TRUE(frame->ExecuteCommand(ID_REGION_POLYGON_MODE));
    EXPECT_EQ(view.m_nMeasureState, 1);
    EXPECT_FALSE(CommandRule(ID_REGION_STATISTICS, frame->GetCommandState()));
    for (const wxPoint& v : {wxPoint(100, 100), wxPoint(400, 120), wxPoint(250, 380)}) {
        input.MoveTo(screen(v.x, v.y));
        input.Click();
    }
    input.MoveTo(screen(300, 300));
    input.Key(XK_Return);
    EXPECT_TRUE(view.HasClosedPolygon());
    EXPECT_EQ(view.m_Polygon.size(), 4u);
    EXPECT_TRUE(CommandRule(ID_REGION_STATISTICS, frame->GetCommandState()));
    EXPECT_FALSE(canvas->HasCapture());
    ASSERT_TRUE(frame->ExecuteCommand(ID_REGION_POLYGON_MODE));
    EXPECT_FALSE(CommandRule(ID_REGION_STATISTICS, frame->GetCommandState()));

    // How long one drag step and one freehand step take to reach the screen on a 1600 x 1000 view with
    // coast, grid and cities (figures, not limits).
    app.m_Options.ViewShowCoastline = app.m_Options.ViewShowCoordinateScale = 1;
    app.m_Options.ViewShowCitiesRU = app.m_Options.ViewShowCitiesJP = 1;
    frame->SetSize(0, 0, 1600, 1100);
    Pump(300);
    frame->GetViewWindow()->InvalidateView(nullptr, true);
    canvas->Update();
    std::printf("canvas %d x %d, image %u x %u\n", canvas->GetClientSize().x, canvas->GetClientSize().y,
                view.m_pImage->GetWidth(), view.m_pImage->GetHeight());
    auto stepMs = [&](auto&& step, int count) {
        const auto start = std::chrono::steady_clock::now();
        for (int i = 0; i < count; ++i) {
            step(i);
            canvas->Update();
        }
        return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count() / count;
    };
    ASSERT_TRUE(frame->ExecuteCommand(ID_REGION_RECT_MODE));
    view.OnLButtonDown(POINT{100, 100}, MK_LBUTTON);
    view.OnMouseMove(POINT{900, 700}, MK_LBUTTON);
    canvas->Update();
    const double drag = stepMs([&](int i) { view.OnMouseMove(POINT{900 + i % 40, 700 + i % 30}, MK_LBUTTON); }, 100);
    view.OnLButtonUp(POINT{939, 729}, 0);
    ASSERT_TRUE(frame->ExecuteCommand(ID_REGION_POLYGON_MODE));
    view.OnLButtonDown(POINT{800, 500}, MK_LBUTTON);
    for (int k = 1; k < 5000; ++k) {
        const double a = k * 0.01, r = 50 + k * 0.08;
        view.m_Polygon.push_back(view.ClientToImagePos(
            POINT{800 + std::int32_t(r * std::cos(a)), 500 + std::int32_t(r * 0.9 * std::sin(a))}));
    }
    view.m_ptRubber = view.m_Polygon.back();
    frame->GetViewWindow()->InvalidateView(nullptr, true);
    canvas->Update();
    const double freehand = stepMs([&](int i) { view.OnMouseMove(POINT{1500 - i, 950 - i}, MK_LBUTTON); }, 50);
    std::printf("drag step %.2f ms, freehand step on %zu points %.2f ms\n", drag, view.m_Polygon.size(), freehand);
    RecordProperty("drag_step_ms", std::to_string(drag));
    RecordProperty("freehand_step_ms", std::to_string(freehand));
    view.OnKeyDown(CImageView::KEY_ESCAPE);
    Exit(frame);
}

// Acts on the next modal dialog of type T once its modal loop runs.
template <class T>
class WhenShown : public wxModalDialogHook {
public:
    explicit WhenShown(std::function<void(T&)> act) : m_act(std::move(act)) { Register(); }
    ~WhenShown() override { Unregister(); }

protected:
    int Enter(wxDialog* dialog) override
    {
        if (auto* t = dynamic_cast<T*>(dialog); t && m_act) {
            auto act = std::move(m_act);
            m_act = nullptr;
            wxTheApp->CallAfter([t, act] { act(*t); });
        }
        return wxID_NONE;
    }
    void Exit(wxDialog*) override {}

private:
    std::function<void(T&)> m_act;
};

// Presses a key with a modifier held, through the X server.
void PressWith(FakeInput& input, KeySym modifier, KeySym key)
{
    const KeyCode held = XKeysymToKeycode(input.display, modifier);
    XTestFakeKeyEvent(input.display, held, True, CurrentTime);
    XFlush(input.display);
    input.Key(key);
    XTestFakeKeyEvent(input.display, held, False, CurrentTime);
    XFlush(input.display);
}

// Ctrl+S and Shift+S through the real save dialogs, the batch dialog converting three files, and the main
// window refusing to close while the batch runs.
TEST_F(FrameTest, SavesEqualTheConsoleConversionAndBatchConverts)
{
    const std::string grid = Sample("seajapan.pro");
    CMainFrame* frame = Start({grid});
    ASSERT_NE(frame, nullptr);
    CNOAAApp& app = TheApp();
    testsupport::TempDir out;
    FakeInput input;
    const auto answerDialog = [](const std::string& path, int filter) {
        return std::make_unique<WhenShown<wxFileDialog>>([path, filter](wxFileDialog& d) {
            d.SetFilterIndex(filter);
            d.SetFilename(Utf8(path));
            // The dialog's own OK: the chosen path and filter are read back from the toolkit's widget.
            d.EndModal(wxID_OK);
        });
    };
    frame->Raise();
    frame->GetViewWindow()->GetCanvas()->SetFocus();
    input.MoveTo(frame->GetViewWindow()->GetCanvas()->GetScreenPosition() + wxPoint(50, 50));
    Pump(200);
    {
        // A name without its extension, in the folder the dialog opens in (the opened file's).
        auto answer = answerDialog("saved", 4);
        PressWith(input, XK_Control_L, XK_s);
        Pump(1500);
    }
    {
        auto answer = answerDialog("saved", 0);
        PressWith(input, XK_Shift_L, XK_s);
        Pump(1500);
    }
    COptionsTable& o = app.m_Options;
    const JOB_SETTING_FIELDS& save = JobSettingFields(JOB_SETTINGS_GROUP::Save);
    const JOB_SETTING_FIELDS& convert = JobSettingFields(JOB_SETTINGS_GROUP::Convert);
    for (auto field :
         {&JOB_SETTING_FIELDS::scaleIndex, &JOB_SETTING_FIELDS::putCoast, &JOB_SETTING_FIELDS::coastWidth,
          &JOB_SETTING_FIELDS::putGrid, &JOB_SETTING_FIELDS::gridWidth, &JOB_SETTING_FIELDS::gridPutDrawings,
          &JOB_SETTING_FIELDS::gridFontIndex, &JOB_SETTING_FIELDS::gridFontSize, &JOB_SETTING_FIELDS::putCities,
          &JOB_SETTING_FIELDS::putColorBar, &JOB_SETTING_FIELDS::colorBarRightOfImage,
          &JOB_SETTING_FIELDS::colorBarFontIndex, &JOB_SETTING_FIELDS::colorBarFontSizeIndex})
        o.*(convert.*field) = o.*(save.*field);
    o.ConvertGridStep = o.SaveGridStep;
    for (std::size_t n = 0; n < save.cities.size(); ++n) o.*convert.cities[n] = o.*save.cities[n];
    o.ConvertPutColorBarONLY = 0;
    const CNOAADoc& doc = *frame->GetDocument();
    o.ConvertLowLevelValue = doc.m_dLowLevel;
    o.ConvertHighLevelValue = doc.m_dHighLevel;
    o.ConvertLevelUnits = doc.m_nLevelUnits;
    o.ConvertEqType = doc.m_nEqType;
    o.ConvertPNG_checked = o.ConvertASC_checked = 1;
    const CONVERT_FILE_PARAMS job =
        MakeConvertFileParams(JobSettingsFromGroup(o, JOB_SETTINGS_GROUP::Convert, app.m_Palette));
    ASSERT_EQ(ConvertDataFile(grid, out.File("console"), job, app.m_CoastDatabase), 0);
    const std::string saved = Sample("saved");
    ASSERT_TRUE(fs::exists(saved + ".png"));
    EXPECT_EQ(testsupport::ReadFile(saved + ".png"), testsupport::ReadFile(out.File("console.png")));
    ASSERT_TRUE(fs::exists(saved + ".asc"));
    EXPECT_EQ(testsupport::ReadFile(saved + ".asc"), testsupport::ReadFile(out.File("console.asc")));
    fs::remove(saved + ".png");
    fs::remove(saved + ".asc");

    // The batch: three files to Processed; the main window stays while it runs.
    std::vector<std::string> inputs;
    for (const char* name : {"b1.pro", "b2.pro", "b3.pro"}) {
        inputs.push_back(out.File(name));
        fs::copy_file(grid, inputs.back());
    }
    bool refusedWhileRunning = false, sawRunning = false;
    std::vector<std::string> statuses, bases;
    WhenShown<CBatchDlg> drive([&](CBatchDlg& dialog) {
        dialog.AddFiles(inputs);
        // PNG and ASC beside each data file, chosen in the controls.
        for (std::size_t i = 0; i < kBatchFormatCount; ++i)
            static_cast<wxCheckBox*>(dialog.FindWindow(int(CBatchDlgModel::FormatControls()[i])))
                ->SetValue(i == 4 || i == 7);
        static_cast<wxRadioButton*>(dialog.FindWindow(IDC_BATCH_SAME_FOLDER))->SetValue(true);
        dialog.Start();
        sawRunning = dialog.IsRunning();
        wxCloseEvent close(wxEVT_CLOSE_WINDOW);
        close.SetCanVeto(true);
        frame->GetEventHandler()->ProcessEvent(close);
        refusedWhileRunning = close.GetVeto() && frame->IsShown();
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (dialog.IsRunning() && std::chrono::steady_clock::now() < end) {
            wxTheApp->ProcessPendingEvents();
            wxYield();
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        for (const FILE_ITEM& item : dialog.Model().items) {
            statuses.push_back(item.status);
            bases.push_back(item.outputBase);
        }
        dialog.EndModal(wxID_CANCEL);
    });
    ASSERT_TRUE(frame->ExecuteCommand(ID_FILE_BATCH));
    EXPECT_TRUE(sawRunning);
    EXPECT_TRUE(refusedWhileRunning);
    const std::string processed = pelisk::StringResource(177);
    EXPECT_EQ(statuses, (std::vector<std::string>{processed, processed, processed}));
    ASSERT_EQ(bases.size(), 3u);
    for (const std::string& base : bases) {
        EXPECT_EQ(base.rfind(out.File(""), 0), 0u) << base;  // beside its data file
        EXPECT_TRUE(fs::exists(base + ".png") && fs::exists(base + ".asc")) << base;
    }
    Exit(frame);
}

}  // namespace

int main(int argc, char** argv) { return viewtest::RunGuiTests(argc, argv); }
