// The batch dialog's Escape as a user meets it, with real pointer and key events, in both languages, with
// and without a window manager: before a run Escape closes the dialog at once, and after a run (Start
// clicked, the closing message answered with Enter) it closes it just the same, at the first press.
#include <gtest/gtest.h>

#include <wx/app.h>
#include <wx/checkbox.h>
#include <wx/dialog.h>
#include <wx/radiobut.h>
#include <wx/timer.h>

#include <filesystem>
#include <functional>
#include <string>

#include "app/BatchDlgModel.h"
#include "app/NOAAApp.h"
#include "app/NOAADoc.h"
#include "app/gui/BatchDlg.h"
#include "app/gui/MainFrame.h"
#include "platform/Resources.h"
#include "tests/gui/InterfaceSupport.h"
#include "tests/gui/ViewWindowSupport.h"
#include "tests/support/TestSupport.h"

#include <X11/Xlib.h>
#include <X11/keysym.h>

namespace fs = std::filesystem;

namespace {

using interfacetest::CInDialog;
using interfacetest::PumpUntil;
using viewtest::Pump;

using interfacetest::CentreOf;

// The shown modal dialog other than `besides`: the message box a run ends with.
wxDialog* OtherModalDialog(wxDialog* besides)
{
    for (wxWindow* w : wxTopLevelWindows)
        if (auto* d = dynamic_cast<wxDialog*>(w); d && d != besides && d->IsShown() && d->IsModal()) return d;
    return nullptr;
}

class BatchEscapeTest : public interfacetest::SeaJapanInputSuite {
protected:
    // Escape as the user types it, with the pointer over the dialog (for a run without a window manager);
    // true once the dialog has closed.
    bool EscapeCloses(wxDialog& dialog)
    {
        input.MoveTo(dialog.ClientToScreen(wxPoint(4, 4)));
        input.Key(XK_Escape);
        return PumpUntil([&] { return !dialog.IsShown(); }, 2000);
    }
};

TEST_F(BatchEscapeTest, EscapeClosesTheDialogBeforeAndAfterARun)
{
    const fs::path samples = root->Path() / "samples";
    for (int language : {ID_LANGUAGE_ENGLISH, ID_LANGUAGE_RUSSIAN}) {
        SCOPED_TRACE(language == ID_LANGUAGE_ENGLISH ? "English" : "Russian");
        ASSERT_TRUE(frame->ExecuteCommand(language));

        bool closedBeforeRun = false;
        CInDialog<CBatchDlg> before([&](CBatchDlg& dialog) { closedBeforeRun = EscapeCloses(dialog); }, 6);
        ASSERT_TRUE(frame->ExecuteCommand(ID_FILE_BATCH));
        EXPECT_TRUE(before.done);
        EXPECT_TRUE(closedBeforeRun) << "Escape did not close the dialog before a run";

        const std::string data = (samples / ("batch-" + std::to_string(language) + ".pro")).string();
        fs::copy_file(samples / "seajapan.pro", data, fs::copy_options::overwrite_existing);
        bool ran = false, answered = false, closedAfterRun = false;
        CInDialog<CBatchDlg> after(
            [&](CBatchDlg& dialog) {
                dialog.AddFiles({data});
                // PNG beside the data file, chosen as a click would choose it.
                for (std::size_t i = 0; i < kBatchFormatCount; ++i) {
                    auto* box = static_cast<wxCheckBox*>(dialog.FindWindow(int(CBatchDlgModel::FormatControls()[i])));
                    box->SetValue(i == 4);
                    wxCommandEvent changed(wxEVT_CHECKBOX, box->GetId());
                    changed.SetEventObject(box);
                    box->ProcessWindowEvent(changed);
                }
                auto* same = static_cast<wxRadioButton*>(dialog.FindWindow(IDC_BATCH_SAME_FOLDER));
                same->SetValue(true);
                wxCommandEvent placed(wxEVT_RADIOBUTTON, same->GetId());
                placed.SetEventObject(same);
                same->ProcessWindowEvent(placed);
                Pump(200);
                // The run ends with its message, answered with Enter (its nested loop runs the steps here). A
                // short run ends before the click is over.
                wxTimer answer;
                answer.Bind(wxEVT_TIMER, [&](wxTimerEvent&) {
                    wxDialog* box = OtherModalDialog(&dialog);
                    if (!box || answered) return;
                    answered = true;
                    Pump(300);
                    input.MoveTo(CentreOf(box));
                    input.Key(XK_Return);
                });
                answer.Start(200);
                // Start is clicked, and so takes the focus as the user's click gives it.
                input.MoveTo(CentreOf(dialog.FindWindow(IDC_BATCH_START)));
                input.Click();
                PumpUntil([&] { return answered && !dialog.IsRunning() && !OtherModalDialog(&dialog); }, 60000);
                answer.Stop();
                ran = !dialog.IsRunning() && dialog.Model().items.size() == 1 &&
                      dialog.Model().items[0].status == pelisk::StringResource(177);
                Pump(300);
                closedAfterRun = EscapeCloses(dialog);
            },
            6);
        ASSERT_TRUE(frame->ExecuteCommand(ID_FILE_BATCH));
        EXPECT_TRUE(after.done);
        EXPECT_TRUE(ran) << "the file was not processed";
        EXPECT_TRUE(answered);
        EXPECT_TRUE(closedAfterRun) << "Escape did not close the dialog after a run";
    }
}

}  // namespace

int main(int argc, char** argv) { return viewtest::RunGuiTests(argc, argv); }
