// The whole interface in a real window: a first start with an empty settings store (Russian interface, no
// message), the sample swath opened from the command line, coast and grid seen on screen in their reserved
// colours, the next file of the folder, the language switch, the exit that saves the settings, and a
// second start that finds them again.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <wx/app.h>
#include <wx/dcclient.h>
#include <wx/frame.h>
#include <wx/menu.h>
#include <wx/statusbr.h>
#include <wx/utils.h>
#include <wx/weakref.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "app/MainFrameModel.h"
#include "app/NOAAApp.h"
#include "app/NOAADoc.h"
#include "app/NOAAView.h"
#include "app/gui/AboutDlg.h"
#include "app/gui/Hyperlink.h"
#include "app/gui/Interface.h"
#include "app/gui/MainFrame.h"
#include "imageview/gui/ImageViewWindow.h"
#include "platform/MessageSink.h"
#include "render/Palette.h"
#include "satdata/DataFile.h"
#include "tests/gui/ScreenPixels.h"
#include "tests/gui/ViewWindowSupport.h"
#include "tests/support/TestSupport.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

namespace fs = std::filesystem;

namespace {

void Pump(int milliseconds = 200)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
    while (std::chrono::steady_clock::now() < end) {
        wxTheApp->ProcessPendingEvents();
        wxYield();
        wxTheApp->ProcessIdle();
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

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
        for (const char* d : {"config", "data", "exe", "samples"}) fs::create_directories(base / d);
        setenv("XDG_CONFIG_HOME", (base / "config").c_str(), 1);
        setenv("XDG_DATA_HOME", (base / "data").c_str(), 1);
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

// Real pointer and key events through the X server's test extension.
struct FakeInput {
    FakeInput() : display(XOpenDisplay(nullptr)) {}
    ~FakeInput()
    {
        if (display) XCloseDisplay(display);
    }
    void MoveTo(wxPoint screen, int pumpMs = 60)
    {
        XTestFakeMotionEvent(display, -1, screen.x, screen.y, CurrentTime);
        XFlush(display);
        Pump(pumpMs);
    }
    void Click()
    {
        for (Bool down : {True, False}) {
            XTestFakeButtonEvent(display, 1, down, CurrentTime);
            XFlush(display);
            Pump(80);
        }
    }
    void Key(KeySym sym)
    {
        const KeyCode code = XKeysymToKeycode(display, sym);
        for (Bool down : {True, False}) {
            XTestFakeKeyEvent(display, code, down, CurrentTime);
            XFlush(display);
            Pump(80);
        }
    }
    Display* display;
};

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

}  // namespace

int main(int argc, char** argv) { return viewtest::RunGuiTests(argc, argv); }
