#pragma once
// What the smoke tests of the whole interface share: the program's folders under a temporary root with the
// build's resource libraries, cities and coast files, the bundled samples copied in, waiting on the event
// loop, and the toolkit's file chooser.
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <wx/dialog.h>
#include <wx/timer.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include "app/NOAAApp.h"
#include "app/gui/Interface.h"
#include "app/gui/MainFrame.h"
#include "platform/MessageSink.h"
#include "tests/gui/ViewWindowSupport.h"
#include "tests/support/TestSupport.h"

namespace interfacetest {

// Under `base`: the settings and data folders (viewtest::MakeInterfaceFolders), "exe" as the program folder
// with the build's libraries, cities and coast files, and "samples" with copies of the named samples.
inline void PrepareProgramFolders(const std::filesystem::path& base, std::initializer_list<const char*> samples)
{
    namespace fs = std::filesystem;
    viewtest::MakeInterfaceFolders(base);
    const fs::path bin = testsupport::BinaryDir();
    for (const char* f : {"Resource_rus.dll", "KelvaraRes_eng.dll", "KelvaraRes_rus.dll", "_cities.vec",
                          "gshhs_f.coast", "gshhs_h.coast", "gshhs_i.coast"})
        if (fs::exists(bin / f)) fs::create_symlink(bin / f, base / "exe" / f);
    for (const char* f : samples) fs::copy_file(testsupport::SourceDir() / "samples" / f, base / "samples" / f);
    TheApp().m_strExeFolder = (base / "exe").string() + "/";
}

// The interface a whole suite shares: its folders under a new temporary root with the named samples, the
// interface's own message boxes, and the main frame on the sample `open` (none when null).
inline CMainFrame* StartSuiteInterface(testsupport::TempDir*& root, std::initializer_list<const char*> samples,
                                       const char* open, bool maximize)
{
    root = new testsupport::TempDir();
    PrepareProgramFolders(root->Path(), samples);
    pelisk::SetMessageSink(std::make_shared<pelisk::CHookMessageSink>(&ShowFrameMessageBox));
    std::vector<std::string> args;
    if (open) args.push_back((root->Path() / "samples" / open).string());
    return StartInterface(args, maximize);
}

// Closes the suite's frame, ends the interface and removes the temporary root; false when the interface did
// not end cleanly.
inline bool FinishSuiteInterface(testsupport::TempDir*& root, CMainFrame*& frame)
{
    bool finished = true;
    if (frame) {
        frame->Close();
        viewtest::Pump(200);
        finished = FinishInterface();
        frame = nullptr;
    }
    delete root;
    root = nullptr;
    return finished;
}

// Runs the event loop until `done` (true) or the time is up (false).
inline bool PumpUntil(const std::function<bool()>& done, int milliseconds = 5000)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        viewtest::Pump(20);
    }
    return true;
}

// A suite of smoke tests over one main window with the Sea of Japan grid open, started once for all its tests;
// each test begins with that picture shown.
class SeaJapanSuite : public ::testing::Test {
protected:
    static void SetUpTestSuite() { frame = StartSuiteInterface(root, {"seajapan.pro"}, "seajapan.pro", false); }
    static void TearDownTestSuite() { FinishSuiteInterface(root, frame); }
    void SetUp() override
    {
        ASSERT_NE(frame, nullptr);
        ASSERT_TRUE(PumpUntil([] { return frame->GetDocument()->IsImageValid(); }));
    }

    static inline testsupport::TempDir* root = nullptr;
    static inline CMainFrame* frame = nullptr;
};

// A suite of smoke tests that type and click as the user does, through the display's own pointer and keys;
// each test leaves the interface in English, as the next one expects it.
class SeaJapanInputSuite : public SeaJapanSuite {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(input.Ok());
        SeaJapanSuite::SetUp();
    }
    void TearDown() override { frame->ExecuteCommand(ID_LANGUAGE_ENGLISH); }

    viewtest::FakeInput input;
};

// The screen point at the middle of `w`, where the pointer is put to click it.
inline wxPoint CentreOf(wxWindow* w) { return w->GetScreenRect().GetPosition() + w->GetSize() / 2; }

// Runs `inside` once in the event loop of the first modal dialog of kind T to show, `settleTicks` tenths of a
// second after it shows, so that it is mapped and focused.
template <class T>
class CInDialog : public wxTimer {
public:
    explicit CInDialog(std::function<void(T&)> inside, int settleTicks = 4)
        : m_inside(std::move(inside)), m_settleTicks(settleTicks)
    {
        Start(100);
    }
    void Notify() override
    {
        if (m_started) return;
        for (wxWindow* w : wxTopLevelWindows)
            if (auto* dialog = dynamic_cast<T*>(w); dialog && dialog->IsShown() && dialog->IsModal()) {
                if (++m_ticks < m_settleTicks) return;
                m_started = true;
                Stop();
                m_inside(*dialog);
                done = true;
                // A body that stopped half-way leaves the dialog up (one still at work is left to finish).
                if (dialog->IsModal() && !StillRunning(*dialog)) dialog->EndModal(wxID_CANCEL);
                return;
            }
    }
    bool done = false;

private:
    static bool StillRunning(T& dialog)
    {
        if constexpr (requires { dialog.IsRunning(); })
            return dialog.IsRunning();
        else
            return false;
    }

    std::function<void(T&)> m_inside;
    int m_settleTicks;
    bool m_started = false;
    int m_ticks = 0;
};

// The toolkit's file chooser that is shown (wx keeps it out of its own window list); null when none.
inline GtkWidget* ShownFileChooser()
{
    GtkWidget* found = nullptr;
    GList* all = gtk_window_list_toplevels();
    for (GList* l = all; l; l = l->next)
        if (GTK_IS_FILE_CHOOSER_DIALOG(l->data) && gtk_widget_get_mapped(GTK_WIDGET(l->data)))
            found = GTK_WIDGET(l->data);
    g_list_free(all);
    return found;
}

}  // namespace interfacetest
