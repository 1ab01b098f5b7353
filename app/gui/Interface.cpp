#include "app/gui/Interface.h"

#include <wx/app.h>
#include <wx/frame.h>
#include <wx/toolbar.h>

#include <cstdio>
#include <cstdlib>

#include "app/NOAAApp.h"
#include "app/NOAAView.h"
#include "app/gui/DialogBinder.h"
#include "app/gui/MainFrame.h"
#include "platform/MessageSink.h"
#include "platform/Resources.h"

namespace {

constexpr char kWorkspaceSection[] = "Workspace";
constexpr char kApplicationLook[] = "ApplicationLook";
constexpr int kDefaultApplicationLook = 210;

std::vector<std::string> g_Args;
int g_nExitCode = 0;

class CPeliskWxApp : public wxApp {
public:
    bool OnInit() override
    {
        // The arguments were classified by main(); the toolkit's own parser would refuse a data file.
        SetAppName(kApplicationName);
        SetAppDisplayName(kApplicationName);
        pelisk::SetMessageSink(std::make_shared<pelisk::CHookMessageSink>(&ShowFrameMessageBox));
        // A message given on a worker thread is shown by the interface thread when it next handles events.
        pelisk::SetMessageForwarder([](pelisk::PENDING_MESSAGE message) {
            if (wxTheApp)
                wxTheApp->CallAfter(
                    [message] { pelisk::ShowMessage(message.text, message.icon, message.defaultAnswer); });
        });
        if (!StartInterface(g_Args, true)) {
            g_nExitCode = 1;
            return false;
        }
        return true;
    }
    int OnExit() override
    {
        pelisk::SetMessageForwarder(nullptr);
        if (!FinishInterface() && g_nExitCode == 0) g_nExitCode = 1;
        return wxApp::OnExit();
    }
};

}  // namespace

// The caller's answer is the one for when nobody can be asked; a question shown here is a plain Yes/No box.
pelisk::MessageAnswer ShowFrameMessageBox(std::string_view text, pelisk::MessageIcon icon, pelisk::MessageAnswer)
{
    auto* frame = wxTheApp ? wxDynamicCast(wxTheApp->GetTopWindow(), wxFrame) : nullptr;
    if (frame && !frame->IsShown()) frame = nullptr;
    wxToolBar* toolbar = frame ? frame->GetToolBar() : nullptr;
    const bool toolbarEnabled = toolbar && toolbar->IsThisEnabled();
    if (toolbarEnabled) toolbar->Enable(false);
    const pelisk::MessageAnswer answer = ShowMessageBox(frame, text, icon);
    if (toolbarEnabled) toolbar->Enable(true);
    return answer;
}

CMainFrame* StartInterface(const std::vector<std::string>& args, bool maximize)
{
    CNOAAApp& app = TheApp();
    if (app.m_bSettingsOfIniFile) {
        // The console's "-o" ran the start-up and put an initialisation file's settings in force: reloading
        // the store would throw them away. Only the language is brought in line with them, so the texts
        // match the CodePageNum the interface shows and would act on.
        app.ApplyInterfaceLanguage();
    } else {
        app.InitInstanceCore();
    }
    auto* frame = new CMainFrame(app);
    if (frame->GetView()->IsFatalResourceFailure()) {
        frame->Destroy();
        return nullptr;
    }
    if (maximize) frame->Maximize(true);
    frame->Show(true);
    frame->Raise();
    wxTheApp->SetTopWindow(frame);
    // The file of the command line opens once the window is there at its final size.
    if (!args.empty() && !args.front().empty()) frame->OpenWhenShown(args.front());
    return frame;
}

bool FinishInterface()
{
    CNOAAApp& app = TheApp();
    if (app.m_bSettingsOfIniFile) return app.ExitInstanceCore();  // saves nothing
    app.m_ProfileStore.WriteProfileInt(
        kWorkspaceSection, kApplicationLook,
        app.m_ProfileStore.GetProfileInt(kWorkspaceSection, kApplicationLook, kDefaultApplicationLook));
    std::string error;
    if (app.ExitInstanceCore(&error)) return true;
    std::fprintf(stderr, "Pelisk: the settings could not be saved: %s\n", error.c_str());
    return false;
}

int RunInterface(int argc, char** argv)
{
    // Without a display the toolkit cannot even report its own failure safely: say so and stop.
    const char* x11 = std::getenv("DISPLAY");
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    if ((!x11 || !*x11) && (!wayland || !*wayland)) {
        std::fprintf(stderr,
                     "Pelisk: the interface needs a display (DISPLAY is not set).\n"
                     "To convert a data file without one: Pelisk <ini-file> <data-file>\n");
        return 1;
    }
    g_Args.clear();
    for (int i = 1; i < argc; ++i) g_Args.emplace_back(argv[i]);
    wxApp::SetInstance(new CPeliskWxApp());
    // The toolkit gets only the program name: every argument is ours.
    int wxArgc = argc > 0 ? 1 : 0;
    const int result = wxEntry(wxArgc, argv);
    return g_nExitCode != 0 ? g_nExitCode : result;
}
