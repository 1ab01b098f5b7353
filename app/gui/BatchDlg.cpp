/*
 * The batch dialog keeps a list of data files along with the level, scale, output folder, format
 * and quality settings, each tied to a field of m_model through m_binder. Start checks the fields
 * and stores them in the options, then hands a job to m_runner with this dialog as the receiver of
 * progress. The runner's calls (ItemChanged, ItemReason, AskOverwrite, Ended) post their work to
 * the window's event loop through CallAfter. m_mutex guards the placement copy and the overwrite
 * answer, which both sides read. On each idle pass the controls' enabled states are reset from the
 * model, and focus is moved away from a control that has just been disabled. g_runningBatches
 * counts the dialogs whose batch is running, across all instances.
 */
#include "app/gui/BatchDlg.h"

#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/choice.h>
#include <wx/control.h>
#include <wx/dcclient.h>
#include <wx/dirdlg.h>
#include <wx/filedlg.h>
#include <wx/listctrl.h>
#include <wx/msgdlg.h>
#include <wx/radiobut.h>
#include <wx/settings.h>
#include <wx/sizer.h>
#include <wx/slider.h>
#include <wx/statbox.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include <gtk/gtk.h>

#include <algorithm>
#include <atomic>

#include "app/LevelsDlgModel.h"
#include "app/MainFrameModel.h"
#include "app/NOAAApp.h"
#include "app/PaletteDlgModel.h"
#include "app/gui/SaveOptionsDlg.h"
#include "platform/FileDialogText.h"
#include "platform/MessageSink.h"
#include "platform/Resources.h"

namespace {

constexpr std::uint32_t IDS_FILE = 155;
constexpr std::uint32_t IDS_STATUS = 174;

// The status column's width while every status fits it, and the room a cell leaves beside its text.
constexpr int kStatusColumnWidth = 100;
constexpr int kCellMargin = 16;

// Raised and lowered only in SetRunning, lowered again by the destructor of a dialog still
// running, and read by IsAnyBatchRunning.
std::atomic<int> g_runningBatches{0};

wxString Text(std::uint32_t id) { return DialogText(IDD_BATCH, id); }

}  // namespace

// Shows the overwrite question in its own modal box. Each of the three answer buttons ends the box
// with its own id. Cancel, or closing the box, ends it with the cancel id, which falls to the
// default branch and becomes Cancel.
BATCH_ANSWER AskBatchOverwrite(wxWindow* parent, const std::string& question)
{
    wxDialog dialog(parent, wxID_ANY, DialogText(IDD_BATCH_OVERWRITE, PELISK_DIALOG_CAPTION));
    auto* top = new wxBoxSizer(wxVERTICAL);
    top->Add(new wxStaticText(&dialog, IDC_OVERWRITE_TEXT, Utf8(question)), 0, wxALL, 10);
    auto* row = new wxBoxSizer(wxHORIZONTAL);
    for (std::uint32_t id : {IDC_OVERWRITE_YES, IDC_OVERWRITE_NO, IDC_OVERWRITE_YES_TO_ALL}) {
        auto* button = new wxButton(&dialog, int(id), DialogText(IDD_BATCH_OVERWRITE, id));
        button->Bind(wxEVT_BUTTON, [&dialog, id](wxCommandEvent&) { dialog.EndModal(int(id)); });
        row->Add(button, 0, wxALL, 4);
    }
    row->Add(new wxButton(&dialog, wxID_CANCEL, DialogText(IDD_BATCH_OVERWRITE, IDC_OVERWRITE_CANCEL)), 0, wxALL, 4);
    top->Add(row, 0, wxALIGN_CENTER);
    dialog.SetSizerAndFit(top);
    switch (dialog.ShowModal()) {
    case IDC_OVERWRITE_YES: return BATCH_ANSWER::Yes;
    case IDC_OVERWRITE_NO: return BATCH_ANSWER::No;
    case IDC_OVERWRITE_YES_TO_ALL: return BATCH_ANSWER::YesToAll;
    default: return BATCH_ANSWER::Cancel;
    }
}

bool CBatchDlg::IsAnyBatchRunning() { return g_runningBatches.load() != 0; }

CBatchDlg::CBatchDlg(wxWindow* parent, CNOAAApp& app)
    : wxDialog(parent, wxID_ANY, Text(PELISK_DIALOG_CAPTION), wxDefaultPosition, wxDefaultSize,
               wxDEFAULT_DIALOG_STYLE | wxRESIZE_BORDER),
      m_App(app),
      m_model(app.m_Options)
{
    auto* top = new wxBoxSizer(wxVERTICAL);
    m_pList = new wxListCtrl(this, IDC_BATCH_LIST, wxDefaultPosition, wxSize(640, 220),
                             wxLC_REPORT | wxLC_HRULES | wxLC_VRULES);
    m_pList->AppendColumn("#", wxLIST_FORMAT_LEFT, 40);
    // The file column starts at what is left of a 640-pixel list after "#" (40), status (100) and
    // 20 spare, which is 480. FitColumns recomputes it on the first size event.
    m_pList->AppendColumn(Utf8(pelisk::StringResource(IDS_FILE)), wxLIST_FORMAT_LEFT, 640 - 40 - 100 - 20);
    m_pList->AppendColumn(Utf8(pelisk::StringResource(IDS_STATUS)), wxLIST_FORMAT_LEFT, 100);
    top->Add(m_pList, 1, wxEXPAND | wxALL, 6);
    m_pList->Bind(wxEVT_SIZE, [this](wxSizeEvent& e) {
        // Skip lets the list do its own resizing. The statuses are shortened again only when the
        // column widths actually changed.
        e.Skip();
        if (FitColumns()) ShowAllStatuses();
    });
    // A status may be longer than its column: the row under the pointer tells it whole.
    m_pList->Bind(wxEVT_MOTION, [this](wxMouseEvent& e) {
        int flags = 0;
        const long row = m_pList->HitTest(e.GetPosition(), flags);
        const wxString tip = row >= 0 ? RowTip(int(row)) : wxString();
        // The tooltip is replaced only when the row's text differs, so moving within one row does
        // not reset it.
        if (m_pList->GetToolTipText() != tip) m_pList->SetToolTip(tip);
        e.Skip();
    });

    auto* listButtons = new wxBoxSizer(wxHORIZONTAL);
    for (std::uint32_t id : {IDC_BATCH_ADD, IDC_BATCH_REMOVE, IDC_BATCH_REMOVE_ALL})
        listButtons->Add(new wxButton(this, int(id), Text(id)), 0, wxRIGHT, 4);
    top->Add(listButtons, 0, wxLEFT | wxRIGHT, 6);

    auto* levels = new wxStaticBoxSizer(wxHORIZONTAL, this, Text(IDC_BATCH_LEVELS_GROUP));
    wxWindow* lbox = levels->GetStaticBox();
    auto* low = new wxTextCtrl(lbox, IDC_BATCH_LOW);
    auto* high = new wxTextCtrl(lbox, IDC_BATCH_HIGH);
    auto* units = new wxChoice(lbox, IDC_BATCH_UNITS);
    // The levels dialog's names of the units and scale types, in the interface's language.
    for (std::uint32_t u : {IDC_LEVELS_GEO, IDC_LEVELS_RAW, IDC_LEVELS_QUANTILE})
        units->Append(DialogText(IDD_LEVELS, u));
    auto* eq = new wxChoice(lbox, IDC_BATCH_EQ_TYPE);
    for (std::uint32_t e : {IDC_PALETTE_LINEAR, IDC_PALETTE_LOG}) eq->Append(DialogText(IDD_PALETTE, e));
    // Adds a label with its control to the levels row; the labels take their own ids so the
    // resource table can name them.
    const auto labelled = [&](std::uint32_t label, wxWindow* control) {
        levels->Add(new wxStaticText(lbox, int(label), Text(label)), 0, wxALIGN_CENTER_VERTICAL | wxLEFT, 6);
        levels->Add(control, 0, wxLEFT, 4);
    };
    labelled(IDC_BATCH_LOW_LABEL, low);
    labelled(IDC_BATCH_HIGH_LABEL, high);
    labelled(IDC_BATCH_UNITS_LABEL, units);
    labelled(IDC_BATCH_EQ_LABEL, eq);
    // Clear of the group's frame where the row is the dialog's widest (Russian).
    levels->AddSpacer(6);
    top->Add(levels, 0, wxEXPAND | wxALL, 6);

    auto* output = new wxStaticBoxSizer(wxVERTICAL, this, Text(IDC_BATCH_OUTPUT_GROUP));
    wxWindow* obox = output->GetStaticBox();
    auto* same = new wxRadioButton(obox, IDC_BATCH_SAME_FOLDER, Text(IDC_BATCH_SAME_FOLDER), wxDefaultPosition,
                                   wxDefaultSize, wxRB_GROUP);
    auto* chosen = new wxRadioButton(obox, IDC_BATCH_THIS_FOLDER, Text(IDC_BATCH_THIS_FOLDER));
    output->Add(same, 0, wxALL, 2);
    output->Add(chosen, 0, wxALL, 2);
    auto* folderRow = new wxBoxSizer(wxHORIZONTAL);
    auto* folder =
        new wxTextCtrl(obox, IDC_BATCH_FOLDER, wxEmptyString, wxDefaultPosition, wxDefaultSize, wxTE_READONLY);
    folderRow->Add(folder, 1, wxRIGHT, 4);
    folderRow->Add(new wxButton(obox, IDC_BATCH_BROWSE, Text(IDC_BATCH_BROWSE)));
    output->Add(folderRow, 0, wxEXPAND | wxALL, 2);
    auto* formatRow = new wxBoxSizer(wxHORIZONTAL);
    std::vector<wxCheckBox*> formatBoxes;
    for (std::size_t i = 0; i < kBatchFormatCount; ++i) {
        auto* box = new wxCheckBox(obox, int(CBatchDlgModel::FormatControls()[i]), CBatchDlgModel::FormatNames()[i]);
        formatRow->Add(box, 0, wxRIGHT, 6);
        // Box i is tied to formats[i], in the order of the model's control and name tables. Each
        // click copies every control into the model, so the next idle pass sees the new formats
        // when it enables the quality controls.
        m_binder.Check(box, m_model.formats[i]);
        box->Bind(wxEVT_CHECKBOX, [this](wxCommandEvent&) { m_binder.FromWindow(); });
    }
    output->Add(formatRow, 0, wxALL, 2);
    auto* qualityRow = new wxBoxSizer(wxHORIZONTAL);
    qualityRow->Add(new wxStaticText(obox, IDC_BATCH_QUALITY_LABEL, Text(IDC_BATCH_QUALITY_LABEL)), 0,
                    wxALIGN_CENTER_VERTICAL | wxRIGHT, 4);
    // The slider covers 0 to 99 and starts at the model's quality. Arrow keys move it by 1, and
    // page keys and ticks are 20 apart.
    m_pSlider = new wxSlider(obox, IDC_BATCH_QUALITY_SLIDER, m_model.quality, 0, 99, wxDefaultPosition, wxSize(200, -1),
                             wxSL_HORIZONTAL | wxSL_AUTOTICKS);
    m_pSlider->SetLineSize(1);
    m_pSlider->SetPageSize(20);
    m_pSlider->SetTickFreq(20);
    m_pQuality = new wxTextCtrl(obox, IDC_BATCH_QUALITY, wxEmptyString, wxDefaultPosition, wxSize(50, -1));
    qualityRow->Add(m_pSlider, 0, wxRIGHT, 4);
    qualityRow->Add(m_pQuality);
    output->Add(qualityRow, 0, wxALL, 2);
    top->Add(output, 0, wxEXPAND | wxALL, 6);

    auto* runRow = new wxBoxSizer(wxHORIZONTAL);
    for (std::uint32_t id : {IDC_BATCH_OPTIONS, IDC_BATCH_START, IDC_BATCH_STOP})
        runRow->Add(new wxButton(this, int(id), Text(id)), 0, wxRIGHT, 4);
    runRow->AddStretchSpacer();
    runRow->Add(new wxButton(this, wxID_CANCEL, Text(IDC_BATCH_CLOSE)));
    top->Add(runRow, 0, wxEXPAND | wxALL, 6);

    m_binder.Text(low, m_model.lowText);
    m_binder.Text(high, m_model.highText);
    m_binder.Choice(units, m_model.units);
    m_binder.Choice(eq, m_model.eqType);
    m_binder.Radio({same, chosen}, m_model.placement);
    m_binder.Text(folder, m_model.folder);
    m_binder.Text(m_pQuality, m_model.qualityText);
    // A change of placement goes into the model and then into the copy under the lock, so a
    // running batch picks up the new choice.
    const auto placementChanged = [this](wxCommandEvent&) {
        m_binder.FromWindow();
        PublishPlacement();
    };
    same->Bind(wxEVT_RADIOBUTTON, placementChanged);
    chosen->Bind(wxEVT_RADIOBUTTON, placementChanged);
    m_pSlider->Bind(wxEVT_SLIDER, [this](wxCommandEvent&) {
        // SetQuality updates the model's text, which is then shown with ChangeValue. ChangeValue
        // sends no text event, so this handler is not entered again.
        m_model.SetQuality(m_pSlider->GetValue());
        m_pQuality->ChangeValue(Utf8(m_model.qualityText));
    });

    Bind(
        wxEVT_BUTTON, [this](wxCommandEvent&) { OnAddFiles(); }, IDC_BATCH_ADD);
    Bind(
        wxEVT_BUTTON, [this](wxCommandEvent&) { OnRemove(); }, IDC_BATCH_REMOVE);
    Bind(
        wxEVT_BUTTON,
        [this](wxCommandEvent&) {
            // Like adding and removing, clearing the list is ignored while a batch runs.
            if (m_bRunning) return;
            m_model.RemoveAll();
            RefreshFileList();
        },
        IDC_BATCH_REMOVE_ALL);
    Bind(
        wxEVT_BUTTON, [this](wxCommandEvent&) { OnBrowse(); }, IDC_BATCH_BROWSE);
    Bind(
        wxEVT_BUTTON,
        [this](wxCommandEvent&) { EditSaveOptions(this, m_App.m_Options, JOB_SETTINGS_GROUP::Batch, nullptr); },
        IDC_BATCH_OPTIONS);
    Bind(
        wxEVT_BUTTON, [this](wxCommandEvent&) { Start(); }, IDC_BATCH_START);
    Bind(
        wxEVT_BUTTON, [this](wxCommandEvent&) { m_runner.RequestStop(); }, IDC_BATCH_STOP);
    Bind(
        wxEVT_BUTTON,
        [this](wxCommandEvent&) {
            // Close does nothing while a batch runs. OnClose refuses window closes in the same
            // way.
            if (!m_bRunning) EndModal(wxID_CANCEL);
        },
        wxID_CANCEL);
    Bind(wxEVT_CLOSE_WINDOW, &CBatchDlg::OnClose, this);
    // Enabled states are recomputed on every idle pass, so they follow the model and the runner
    // without a handler for each change.
    Bind(wxEVT_IDLE, [this](wxIdleEvent& e) {
        UpdateControls();
        e.Skip();
    });

    SetSizerAndFit(top);
    // Fills the controls from the model, gives the placement its first published value, and sets
    // the initial enabled states.
    m_binder.ToWindow();
    PublishPlacement();
    UpdateControls();
}

CBatchDlg::~CBatchDlg()
{
    // The dialog refuses to close during a run; a window torn down anyway (program exit) stops the
    // worker and waits for it. Answers it may wait for are given as Cancel.
    {
        // Cancel is set under the lock before the notify, so a thread waiting in AskOverwrite
        // finds its predicate true and returns. Join then waits for the worker to finish.
        std::lock_guard<std::mutex> lock(m_mutex);
        m_answer = BATCH_ANSWER::Cancel;
    }
    m_answered.notify_all();
    m_runner.RequestStop();
    m_runner.Join();
    if (m_bRunning) --g_runningBatches;
}

void CBatchDlg::OnClose(wxCloseEvent& event)
{
    // A close that can be refused is refused during a run. Otherwise the modal loop ends as
    // Cancel.
    if (m_bRunning && event.CanVeto()) {
        event.Veto();
        return;
    }
    EndModal(wxID_CANCEL);
}

void CBatchDlg::AddFiles(const std::vector<std::string>& paths)
{
    if (m_bRunning) return;
    m_model.AddFiles(paths);
    RefreshFileList();
}

void CBatchDlg::OnAddFiles()
{
    if (m_bRunning) return;
    // The file dialog starts in the options' data folder, uses the data-file filter with letter
    // case ignored, allows several files, and accepts only files that exist.
    wxFileDialog dialog(this, FileDialogTitle(IDD_BATCH, IDC_BATCH_ADD), Utf8(m_App.m_Options.OpenDataFolder),
                        wxEmptyString, Utf8(pelisk::CaseInsensitiveFilter(DataFileOpenFilter())),
                        wxFD_OPEN | wxFD_MULTIPLE | wxFD_FILE_MUST_EXIST);
    if (dialog.ShowModal() != wxID_OK) return;
    wxArrayString chosen;
    dialog.GetPaths(chosen);
    std::vector<std::string> paths;
    for (const wxString& p : chosen) paths.push_back(p.utf8_string());
    AddFiles(paths);
}

void CBatchDlg::OnRemove()
{
    if (m_bRunning) return;
    std::vector<int> rows;
    // Walks the selected rows from -1, so they are collected in ascending order for the model's
    // Remove.
    for (long row = m_pList->GetNextItem(-1, wxLIST_NEXT_ALL, wxLIST_STATE_SELECTED); row != -1;
         row = m_pList->GetNextItem(row, wxLIST_NEXT_ALL, wxLIST_STATE_SELECTED))
        rows.push_back(int(row));
    m_model.Remove(rows);
    RefreshFileList();
}

void CBatchDlg::OnBrowse()
{
    wxDirDialog dialog(this, FileDialogTitle(IDD_BATCH, IDC_BATCH_BROWSE),
                       Utf8(m_App.m_Options.SpecificStartFolderStr));
    if (dialog.ShowModal() != wxID_OK) return;
    // The controls are read into the model first, because ToWindow below writes the whole model
    // back, and unsaved edits would otherwise be overwritten. The chosen folder also becomes the
    // start folder of the next Browse.
    m_binder.FromWindow();
    m_model.SetFolder(dialog.GetPath().utf8_string());
    m_App.m_Options.SpecificStartFolderStr = m_model.folder;
    m_binder.ToWindow();
    PublishPlacement();
}

void CBatchDlg::PublishPlacement()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // The model's placement is copied under m_mutex; Placement returns this copy under the same
    // lock.
    m_placement = m_model.Placement();
}

void CBatchDlg::RefreshFileList()
{
    m_pList->DeleteAllItems();
    // The needed status width is rebuilt from scratch here; RefreshRow only ever makes it larger.
    // Rows are numbered from 1.
    m_statusWidthNeeded = 0;
    for (std::size_t i = 0; i < m_model.items.size(); ++i) {
        m_pList->InsertItem(long(i), std::to_string(i + 1));
        m_pList->SetItem(long(i), 1, Utf8(m_model.items[i].dataPath));
        m_statusWidthNeeded = std::max(m_statusWidthNeeded, StatusWidth(int(i)));
    }
    // Each status is shortened again because its width depends on the columns just fitted.
    FitColumns();
    ShowAllStatuses();
}

// The status column widens to the longest status, as far as two thirds of the list's visible width beside
// "#": the file column keeps the rest, and nothing reaches past the list's edge, where it would be cut
// without a sign. A status still longer ends in an ellipsis; the row's tooltip holds it whole.
bool CBatchDlg::FitColumns()
{
    const int visible = m_pList->GetClientSize().x - wxSystemSettings::GetMetric(wxSYS_VSCROLL_X, m_pList);
    const int room = visible - m_pList->GetColumnWidth(0);
    const int status =
        std::min(std::max(m_statusWidthNeeded, kStatusColumnWidth), std::max(room * 2 / 3, kStatusColumnWidth));
    const int file = std::max(room - status, kStatusColumnWidth);
    // Returns false when nothing changed, so callers skip shortening every status again.
    if (m_pList->GetColumnWidth(1) == file && m_pList->GetColumnWidth(2) == status) return false;
    m_pList->SetColumnWidth(1, file);
    m_pList->SetColumnWidth(2, status);
    // The header is drawn again with the rows.
    m_pList->Refresh();
    return true;
}

int CBatchDlg::StatusWidth(int index) const
{
    // The status's width in the list's font, plus the margin a cell leaves beside its text.
    return m_pList->GetTextExtent(Utf8(m_model.items[std::size_t(index)].status)).x + kCellMargin;
}

void CBatchDlg::ShowStatus(int index)
{
    const wxString status = Utf8(m_model.items[std::size_t(index)].status);
    wxClientDC dc(m_pList);
    dc.SetFont(m_pList->GetFont());
    const int width = m_pList->GetColumnWidth(2) - kCellMargin;
    // Only the displayed cell is shortened with an ending ellipsis; the model keeps the full
    // status for the tooltip.
    m_pList->SetItem(index, 2, wxControl::Ellipsize(status, dc, wxELLIPSIZE_END, width, wxELLIPSIZE_FLAGS_NONE));
}

void CBatchDlg::ShowAllStatuses()
{
    // Bounded by both the row count and the model's item count, so the two never have to match
    // exactly.
    for (int i = 0; i < m_pList->GetItemCount() && std::size_t(i) < m_model.items.size(); ++i) ShowStatus(i);
}

void CBatchDlg::RefreshRow(int index)
{
    if (index < 0 || index >= m_pList->GetItemCount()) return;
    // Widens the status column only when this status is longer than any seen so far. All statuses
    // are shortened again only if the columns actually moved.
    if (const int needed = StatusWidth(index); needed > m_statusWidthNeeded) {
        m_statusWidthNeeded = needed;
        if (FitColumns()) ShowAllStatuses();
    }
    ShowStatus(index);
    // Scrolls to the row that has just changed.
    m_pList->EnsureVisible(index);
}

wxString CBatchDlg::RowTip(int row) const
{
    if (row < 0 || std::size_t(row) >= m_model.items.size()) return wxString();
    const auto& item = m_model.items[std::size_t(row)];
    wxString tip = Utf8(item.dataPath);
    // The tooltip holds the path, then the status and the reason, each on its own line and left
    // out when empty.
    if (!item.status.empty()) tip += "\n" + Utf8(item.status);
    if (!item.reason.empty()) tip += "\n" + Utf8(item.reason);
    return tip;
}

void CBatchDlg::UpdateControls()
{
    GtkWindow* window = GTK_WINDOW(GetHandle());
    // The focused control is noted before any states change. Focus is moved on only when some
    // control had it and it is no longer usable.
    GtkWidget* focusBefore = gtk_window_get_focus(window);
    const bool stop = m_runner.StopRequested();
    const auto enable = [this](std::uint32_t id, bool on) {
        if (wxWindow* w = FindWindow(int(id))) w->Enable(on);
    };
    enable(IDC_BATCH_START, m_model.StartEnabled(m_bRunning));
    enable(IDC_BATCH_STOP, CBatchDlgModel::StopEnabled(m_bRunning, stop));
    enable(wxID_CANCEL, CBatchDlgModel::CloseEnabled(m_bRunning));
    enable(IDC_BATCH_REMOVE, m_model.RemoveEnabled(m_bRunning));
    // Remove and Remove All share one rule; below, the folder box and Browse share another, and so
    // do the slider and the quality box.
    enable(IDC_BATCH_REMOVE_ALL, m_model.RemoveEnabled(m_bRunning));
    enable(IDC_BATCH_ADD, CBatchDlgModel::AddEnabled(m_bRunning));
    enable(IDC_BATCH_FOLDER, m_model.FolderEnabled());
    enable(IDC_BATCH_BROWSE, m_model.FolderEnabled());
    enable(IDC_BATCH_QUALITY_SLIDER, m_model.QualityEnabled());
    enable(IDC_BATCH_QUALITY, m_model.QualityEnabled());
    if (focusBefore && !HasUsableFocus()) MoveFocusOn();
}

// The toolkit takes the focus from a control that is disabled while it has it and gives it to none: the
// dialog's keys, Escape among them, then reach no control and are lost until Tab finds one again.
bool CBatchDlg::HasUsableFocus() const
{
    GtkWidget* focus = gtk_window_get_focus(GTK_WINDOW(GetHandle()));
    return focus && gtk_widget_is_sensitive(focus);
}

// To the control the user most likely wants next: Stop while a batch runs, else Start, else Close.
void CBatchDlg::MoveFocusOn()
{
    // Tries Stop while running or Start otherwise, then Close. If none of them is enabled, the
    // focus stays where it is.
    for (const int id : {m_bRunning ? int(IDC_BATCH_STOP) : int(IDC_BATCH_START), int(wxID_CANCEL)})
        if (wxWindow* w = FindWindow(id); w && w->IsEnabled()) {
            w->SetFocus();
            return;
        }
}

void CBatchDlg::SetRunning(bool running)
{
    // Setting the same value again returns early, so the counter moves once per actual change.
    if (running == m_bRunning) return;
    m_bRunning = running;
    g_runningBatches += running ? 1 : -1;
    UpdateControls();
    // Stop may have lost the focus earlier in the run, when it was clicked.
    if (IsShown() && !HasUsableFocus()) MoveFocusOn();
}

void CBatchDlg::Start()
{
    if (m_bRunning) return;
    // The controls are read into the model, and CheckAndStore checks the values and writes them to
    // the options. A refused folder is reported in a message box, and any other refused value is
    // shown at its control; in both cases the focus goes to that control.
    m_binder.FromWindow();
    std::string message;
    std::uint32_t control = 0;
    if (m_model.CheckAndStore(m_App.m_Options, message, control) != CBatchDlgModel::START_CHECK::Ok) {
        if (control == IDC_BATCH_FOLDER)
            pelisk::ShowMessage(message, pelisk::MessageIcon::Exclamation);
        else
            ShowRefusedNumber(this, FindWindow(int(control)), message);
        if (wxWindow* w = FindWindow(int(control))) w->SetFocus();
        return;
    }
    // The controls then show the model's values as they were stored, and the runner gets the
    // current placement.
    m_binder.ToWindow();
    PublishPlacement();
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // An answer left from an earlier run is cleared before the new run can ask anything.
        m_answer.reset();
    }
    // The running state is set before the runner starts and undone, with an error message, if the
    // runner does not start.
    SetRunning(true);
    if (!m_runner.Start(m_model.MakeJob(m_App.m_Options, m_App.m_Palette), *this, m_App.m_CoastDatabase)) {
        SetRunning(false);
        pelisk::ShowMessage(pelisk::StringResource(IDS_BATCH_NOT_STARTED), pelisk::MessageIcon::Error);
    }
}

BATCH_PLACEMENT CBatchDlg::Placement()
{
    // Returns the copy that PublishPlacement wrote, under the same lock.
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_placement;
}

void CBatchDlg::ItemChanged(int index, const std::string& status, const std::string& outputBase)
{
    // The model and the row are updated on the window's event loop. The strings are captured by
    // value, so they outlive the caller's copies.
    CallAfter([this, index, status, outputBase] {
        m_model.ItemChanged(index, status, outputBase);
        RefreshRow(index);
    });
}

void CBatchDlg::ItemReason(int index, const std::string& reason)
{
    // The tooltip reads the item when the pointer comes: the row itself does not change.
    CallAfter([this, index, reason] { m_model.ItemReason(index, reason); });
}

BATCH_ANSWER CBatchDlg::AskOverwrite(const std::string& question)
{
    // The answer is cleared and the lock released before the question is posted, so the posted
    // call can take the lock. The question box runs from the event loop while this thread waits on
    // m_answered. An answer already set, such as the destructor's Cancel, is not overwritten.
    std::unique_lock<std::mutex> lock(m_mutex);
    m_answer.reset();
    lock.unlock();
    CallAfter([this, question] {
        const BATCH_ANSWER answer = AskBatchOverwrite(this, question);
        {
            std::lock_guard<std::mutex> guard(m_mutex);
            if (!m_answer) m_answer = answer;
        }
        m_answered.notify_all();
    });
    lock.lock();
    m_answered.wait(lock, [this] { return m_answer.has_value(); });
    return *m_answer;
}

void CBatchDlg::Ended(BATCH_END end, const std::string& message)
{
    // Stopped clears the running state before its message, while Finished shows its message first
    // and clears the state afterwards. Cancelled shows nothing.
    CallAfter([this, end, message] {
        switch (end) {
        case BATCH_END::Stopped:
            SetRunning(false);
            pelisk::ShowMessage(message, pelisk::MessageIcon::Plain);
            break;
        case BATCH_END::Finished:
            pelisk::ShowMessage(message, pelisk::MessageIcon::Information);
            SetRunning(false);
            break;
        case BATCH_END::Cancelled: SetRunning(false); break;
        }
    });
}
