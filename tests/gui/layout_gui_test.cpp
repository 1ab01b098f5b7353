// Every dialog of the interface laid out at its natural size in both languages: each shown control lies
// inside its parent and is at least as large as it asks to be (no cut label, no control past its group's
// border), read from the real windows under the window system. The batch list's status column grows to
// the longest status within the list's width, ends a longer one in an ellipsis, and each row's tooltip
// shows it whole.
#include <gtest/gtest.h>

#include <wx/app.h>
#include <wx/choice.h>
#include <wx/dialog.h>
#include <wx/listctrl.h>
#include <wx/msgdlg.h>
#include <wx/popupwin.h>
#include <wx/statbox.h>
#include <wx/timer.h>
#include <wx/tooltip.h>
// After msgdlg.h, which it builds on.
#include <wx/generic/msgdlgg.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <sstream>
#include <string>

#include "app/BatchDlgModel.h"
#include "app/NOAAApp.h"
#include "app/NOAADoc.h"
#include "app/NOAAView.h"
#include "app/RegionPresets.h"
#include "app/gui/BatchDlg.h"
#include "app/gui/DialogBinder.h"
#include "app/gui/Interface.h"
#include "app/gui/MainFrame.h"
#include "platform/MessageSink.h"
#include "platform/Resources.h"
#include "tests/gui/InterfaceSupport.h"
#include "tests/gui/ViewWindowSupport.h"
#include "tests/support/TestSupport.h"

namespace fs = std::filesystem;

namespace {

using viewtest::Pump;

using interfacetest::PumpUntil;

wxDialog* TopModalDialog(wxDialog* besides = nullptr)
{
    wxDialog* found = nullptr;
    for (wxWindow* w : wxTopLevelWindows)
        if (auto* d = dynamic_cast<wxDialog*>(w); d && d != besides && d->IsShown() && d->IsModal()) found = d;
    return found;
}

std::string Describe(wxWindow* w)
{
    std::ostringstream out;
    out << wxString(w->GetClassInfo()->GetClassName()).utf8_string() << " #" << w->GetId() << " \""
        << w->GetLabel().utf8_string() << "\"";
    return out.str();
}

// Every shown descendant of `parent` lies inside the parent's client area and has at least its best size.
// Returns the faults found, one a line.
std::string LayoutFaults(wxWindow* parent)
{
    std::string faults;
    const wxSize area = parent->GetClientSize();
    for (wxWindow* child : parent->GetChildren()) {
        if (!child->IsShown() || child->IsTopLevel()) continue;
        const wxRect r = child->GetRect();
        // A group's frame is drawn along the edges of its box: its controls keep clear of that line.
        const int inset = dynamic_cast<wxStaticBox*>(parent) ? 2 : 0;
        if (r.x < 0 || r.y < 0 || r.GetRight() >= area.x - inset || r.GetBottom() >= area.y - inset)
            faults += Describe(child) + " at " + std::to_string(r.x) + "," + std::to_string(r.y) + " " +
                      std::to_string(r.width) + "x" + std::to_string(r.height) + " outside " + Describe(parent) +
                      " of " + std::to_string(area.x) + "x" + std::to_string(area.y) + "\n";
        // A control showing a text needs its best size to show it whole; edits and colour swatches are
        // sized on purpose.
        const bool showsText = !child->GetLabel().empty() || dynamic_cast<wxChoice*>(child) != nullptr;
        const wxSize best = child->GetBestSize();
        if (showsText && (r.width < best.x || r.height < best.y))
            faults += Describe(child) + " is " + std::to_string(r.width) + "x" + std::to_string(r.height) +
                      ", it needs " + std::to_string(best.x) + "x" + std::to_string(best.y) + "\n";
        faults += LayoutFaults(child);
    }
    return faults;
}

// A static box's label needs its text's width beside the frame's corners.
std::string CutBoxLabels(wxWindow* parent)
{
    std::string faults;
    for (wxWindow* child : parent->GetChildren()) {
        if (!child->IsShown()) continue;
        if (auto* box = dynamic_cast<wxStaticBox*>(child)) {
            const int text = box->GetTextExtent(box->GetLabel()).x;
            if (box->GetSize().x < text + 16)
                faults += Describe(box) + " is " + std::to_string(box->GetSize().x) + " wide for a label of " +
                          std::to_string(text) + "\n";
        }
        faults += CutBoxLabels(child);
    }
    return faults;
}

class LayoutTest : public interfacetest::SeaJapanSuite {
protected:
    // Opens a dialog with `trigger`, checks it once shown (and `more` inside it), then closes it.
    void CheckDialog(const std::string& what, const std::function<void()>& trigger,
                     const std::function<void(wxDialog&)>& more = {})
    {
        bool checked = false;
        wxDialog* outer = TopModalDialog();
        wxTimer timer;
        timer.Bind(wxEVT_TIMER, [&](wxTimerEvent&) {
            wxDialog* dialog = TopModalDialog();
            if (!dialog || dialog == outer || checked) return;
            checked = true;
            timer.Stop();
            Pump(400);
            EXPECT_EQ(LayoutFaults(dialog), "") << what;
            EXPECT_EQ(CutBoxLabels(dialog), "") << what;
            const wxSize size = dialog->GetSize(), best = dialog->GetBestSize();
            EXPECT_GE(size.x, best.x) << what;
            EXPECT_GE(size.y, best.y) << what;
            if (const char* shots = std::getenv("PELISK_LAYOUT_SCREENSHOTS")) {
                std::string name = what;
                for (char& c : name)
                    if (c == ' ' || c == '/') c = '_';
                testsupport::RunCommand("import -window root -crop " + std::to_string(size.x + 40) + "x" +
                                        std::to_string(size.y + 60) + "+" +
                                        std::to_string(std::max(0, dialog->GetScreenPosition().x - 20)) + "+" +
                                        std::to_string(std::max(0, dialog->GetScreenPosition().y - 40)) + " " + shots +
                                        "/" + name + ".png");
            }
            if (more) more(*dialog);
            dialog->EndModal(wxID_CANCEL);
        });
        timer.Start(100);
        trigger();
        PumpUntil([&] { return checked; }, 3000);
        timer.Stop();
        EXPECT_TRUE(checked) << what << " did not show";
        Pump(200);
    }
};

TEST_F(LayoutTest, EveryDialogLiesInsideItselfInBothLanguages)
{
    CNOAAApp& app = TheApp();
    for (int language : {ID_LANGUAGE_ENGLISH, ID_LANGUAGE_RUSSIAN}) {
        ASSERT_TRUE(frame->ExecuteCommand(language));
        const std::string tongue = language == ID_LANGUAGE_ENGLISH ? "eng " : "rus ";
        const auto command = [](int id) { return [id] { frame->ExecuteCommand(id); }; };
        CheckDialog(tongue + "about", command(ID_APP_ABOUT));
        CheckDialog(tongue + "info", command(ID_FILE_INFO));
        CheckDialog(tongue + "statistics", command(ID_FILE_STATISTICS));
        CheckDialog(tongue + "levels", command(ID_VIEW_LEVELS));
        CheckDialog(tongue + "palette", command(ID_VIEW_PALETTE));
        CheckDialog(tongue + "view options", command(ID_VIEW_OPTIONS));
        CheckDialog(tongue + "external vectors", command(ID_FILE_SELECT_EXTERNAL_VECTOR));
        CheckDialog(tongue + "hidden functions", command(ID_HIDDEN_FUNCTIONS));
        CheckDialog(tongue + "batch", command(ID_FILE_BATCH), [&](wxDialog& batch) {
            CheckDialog(tongue + "save options", [&] {
                wxCommandEvent click(wxEVT_BUTTON, IDC_BATCH_OPTIONS);
                batch.FindWindow(IDC_BATCH_OPTIONS)->ProcessWindowEvent(click);
            });
        });
        CheckDialog(tongue + "batch overwrite", [&] {
            std::string question = pelisk::StringResource(184);
            question.replace(question.find("%s"), 2, "/home/station/out/seajapan_pro");
            AskBatchOverwrite(frame, question);
        });
        CheckDialog(tongue + "question", [&] {
            ShowMessageBox(frame, pelisk::FormatStringResource(183, {"Reg Preset 1"}),
                           pelisk::MessageIcon::QuestionYesNo);
        });
        CNOAAView& view = *frame->GetView();
        if (!view.m_bRectSelectMode) {
            ASSERT_TRUE(frame->ExecuteCommand(ID_REGION_RECT_MODE));
        }
        view.SetSelRect(3, 4, 50, 60);
        CheckDialog(tongue + "region name", command(ID_SAVE_REGION_PRESET));
    }
    ASSERT_TRUE(frame->ExecuteCommand(ID_LANGUAGE_ENGLISH));
    (void)app;
}

// The batch list at its default size in both languages: the status column widens for a long status but
// never past the list's visible edge; a status still too long ends in an ellipsis, and the row's tooltip
// holds it whole, with the reason of a failed save, which the status itself never carries.
TEST_F(LayoutTest, BatchStatusFitsOrEndsInAnEllipsis)
{
    for (int language : {ID_LANGUAGE_ENGLISH, ID_LANGUAGE_RUSSIAN}) {
        ASSERT_TRUE(frame->ExecuteCommand(language));
        const std::string tongue = language == ID_LANGUAGE_ENGLISH ? "eng " : "rus ";
        CheckDialog(
            tongue + "batch status", [] { frame->ExecuteCommand(ID_FILE_BATCH); },
            [&](wxDialog& dialog) {
                auto* batch = dynamic_cast<CBatchDlg*>(&dialog);
                ASSERT_NE(batch, nullptr);
                batch->AddFiles({"/home/station/a.pro", "/home/station/b.pro", "/home/station/c.pro"});
                const std::string unknown = pelisk::StringResource(126);
                const std::string saveFailed = pelisk::StringResource(157);
                const std::string reason = "/home/station/b_pro.png: Permission denied";
                // Longer than any list could show beside its files.
                const std::string overlong = unknown + " " + unknown + " " + unknown + " " + unknown;
                batch->Model().ItemChanged(0, unknown, "");
                batch->Model().ItemChanged(1, saveFailed, "/home/station/b_pro");
                batch->Model().ItemReason(1, reason);
                batch->Model().ItemChanged(2, overlong, "");
                batch->AddFiles({});
                Pump(300);
                auto* list = dynamic_cast<wxListCtrl*>(dialog.FindWindow(IDC_BATCH_LIST));
                ASSERT_NE(list, nullptr);
                const int columns = list->GetColumnWidth(0) + list->GetColumnWidth(1) + list->GetColumnWidth(2);
                EXPECT_LE(columns, list->GetClientSize().x) << tongue << "the columns reach past the list";
                int cut = 0;
                for (int row = 0; row < 3; ++row) {
                    SCOPED_TRACE(tongue + std::to_string(row));
                    const std::string whole = batch->Model().items[std::size_t(row)].status;
                    const wxString shown = list->GetItemText(row, 2);
                    EXPECT_LE(list->GetTextExtent(shown).x, list->GetColumnWidth(2));
                    std::string text = shown.utf8_string();
                    if (text != whole) {
                        ++cut;
                        // The shown part and a mark that more follows.
                        bool marked = false;
                        for (const std::string mark : {"\u2026", "..."})
                            if (text.size() > mark.size() &&
                                text.compare(text.size() - mark.size(), mark.size(), mark) == 0) {
                                text.resize(text.size() - mark.size());
                                marked = true;
                                break;
                            }
                        EXPECT_TRUE(marked) << text;
                        EXPECT_EQ(whole.rfind(text, 0), 0u) << text;
                    }
                    EXPECT_NE(batch->RowTip(row).utf8_string().find(whole), std::string::npos);
                }
                // The string table's statuses fit; only the overlong one is cut.
                EXPECT_EQ(cut, 1);
                EXPECT_EQ(list->GetItemText(1, 2).utf8_string(), saveFailed);
                EXPECT_NE(batch->RowTip(1).utf8_string().find(reason), std::string::npos);
            });
    }
    ASSERT_TRUE(frame->ExecuteCommand(ID_LANGUAGE_ENGLISH));
}

// The colour choosers offer the 16 reserved colours and the automatic one, named in the interface's
// language; no "none", which would leave an overlay drawn in the default colour.
TEST_F(LayoutTest, ColourChooserOffersTheReservedColoursAndTheAutomaticOne)
{
    for (int language : {ID_LANGUAGE_ENGLISH, ID_LANGUAGE_RUSSIAN}) {
        ASSERT_TRUE(frame->ExecuteCommand(language));
        CheckDialog(
            "hidden functions colours", [] { frame->ExecuteCommand(ID_HIDDEN_FUNCTIONS); },
            [&](wxDialog& dialog) {
                wxWindow* colour = dialog.FindWindow(1212);
                ASSERT_NE(colour, nullptr);
                colour->Enable(true);
                std::vector<std::string> labels;
                int swatches = 0;
                // The grid is a pop-up below the button, as a menu is.
                wxCommandEvent click(wxEVT_BUTTON, colour->GetId());
                click.SetEventObject(colour);
                colour->ProcessWindowEvent(click);
                Pump(400);
                wxPopupTransientWindow* grid = nullptr;
                for (wxWindow* w : colour->GetChildren())
                    if (auto* p = dynamic_cast<wxPopupTransientWindow*>(w); p && p->IsShown()) grid = p;
                ASSERT_NE(grid, nullptr);
                EXPECT_EQ(LayoutFaults(grid), "") << "colour grid";
                EXPECT_EQ(CutBoxLabels(grid), "") << "colour grid";
                for (wxWindow* w : grid->GetChildren()) {
                    if (w->GetLabel().empty())
                        ++swatches;
                    else
                        labels.push_back(w->GetLabel().utf8_string());
                }
                grid->Dismiss();
                EXPECT_EQ(swatches, 16);
                EXPECT_EQ(labels, std::vector<std::string>{pelisk::StringResource(204)});
            });
    }
    EXPECT_EQ(pelisk::StringResource(204), "По умолчанию");
    ASSERT_TRUE(frame->ExecuteCommand(ID_LANGUAGE_ENGLISH));
}

}  // namespace

int main(int argc, char** argv) { return viewtest::RunGuiTests(argc, argv); }
