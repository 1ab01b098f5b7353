#pragma once
// The batch dialog: a thin window over CBatchDlgModel and CBatchRunner. The worker's reports reach the list
// through CallAfter on the interface thread; its overwrite question is shown there while it waits for the
// answer. While a batch runs, the list cannot change and neither this dialog nor the main window closes.
#include <wx/dialog.h>

#include <condition_variable>
#include <mutex>
#include <optional>

#include "app/BatchDlgModel.h"
#include "app/BatchRunner.h"
#include "app/gui/DialogBinder.h"

class CNOAAApp;
class wxListCtrl;
class wxSlider;
class wxTextCtrl;

class CBatchDlg : public wxDialog, private IBatchHost {
public:
    CBatchDlg(wxWindow* parent, CNOAAApp& app);
    ~CBatchDlg() override;

    // True while any batch dialog has a run under way (the main window refuses to close then).
    static bool IsAnyBatchRunning();

    // For the interface's own tests.
    CBatchDlgModel& Model() { return m_model; }
    bool IsRunning() const { return m_bRunning; }
    void AddFiles(const std::vector<std::string>& paths);
    void Start();
    wxListCtrl* List() const { return m_pList; }
    // The tooltip of a row of the list: its file, its whole status and the reason of a failure.
    wxString RowTip(int row) const;

private:
    // IBatchHost, called on the worker thread.
    BATCH_PLACEMENT Placement() override;
    void ItemChanged(int index, const std::string& status, const std::string& outputBase) override;
    void ItemReason(int index, const std::string& reason) override;
    BATCH_ANSWER AskOverwrite(const std::string& question) override;
    void Ended(BATCH_END end, const std::string& message) override;

    void RefreshFileList();
    void RefreshRow(int index);
    // The width the status of item `index` takes in its column.
    int StatusWidth(int index) const;
    void ShowStatus(int index);
    void ShowAllStatuses();
    bool FitColumns();
    void UpdateControls();
    bool HasUsableFocus() const;
    void MoveFocusOn();
    void SetRunning(bool running);
    void PublishPlacement();
    void OnAddFiles();
    void OnRemove();
    void OnBrowse();
    void OnClose(wxCloseEvent& event);

    CNOAAApp& m_App;
    CBatchDlgModel m_model;
    CDialogBinder m_binder;
    CBatchRunner m_runner;
    bool m_bRunning = false;
    wxListCtrl* m_pList = nullptr;
    wxSlider* m_pSlider = nullptr;
    wxTextCtrl* m_pQuality = nullptr;
    int m_statusWidthNeeded = 0;  // the widest status shown since the list was last filled

    // What the worker reads while naming, and the answer it waits for.
    std::mutex m_mutex;
    BATCH_PLACEMENT m_placement;
    std::condition_variable m_answered;
    std::optional<BATCH_ANSWER> m_answer;
};

// The overwrite question (dialog 328): Yes, No, Yes To All, Cancel.
BATCH_ANSWER AskBatchOverwrite(wxWindow* parent, const std::string& question);
