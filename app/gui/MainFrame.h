#pragma once
// CMainFrame: the program's one top-level window. It builds the menu bar, the toolbar and the status bar
// from the frame model, keeps the accelerator table itself, hosts the data view, routes the commands to
// the view, the document and itself, and turns the view's reports into status texts.
#include <wx/filehistory.h>
#include <wx/frame.h>
#include "app/SaveAsCommands.h"

#include <memory>
#include <string>

#include "app/MainFrameModel.h"
#include "app/NOAADoc.h"
#include "app/StatusText.h"
#include "imageview/ImageView.h"

class CNOAAApp;
class CNOAAView;
class CImageViewWindow;
class CRegionPresetsUi;
class wxStatusBar;
class wxToolBar;

// The toolkit's item id of a command id, and back.
int WxIdOf(int command);
int CommandOfWxId(int id);

class CMainFrame : public wxFrame, public CViewNotifyTarget, public INOAADocHost, public IStatusPaneSink {
public:
    explicit CMainFrame(CNOAAApp& app);
    ~CMainFrame() override;

    CNOAADoc* GetDocument() const { return m_pDoc.get(); }
    CNOAAView* GetView() const { return m_pView.get(); }
    CImageViewWindow* GetViewWindow() const { return m_pViewWindow; }
    CPeliskStatusBar& GetStatusModel() { return m_StatusBar; }
    wxFileHistory& GetFileHistory() { return m_History; }
    COMMAND_STATE GetCommandState() const;

    // Runs a command as the menu would: refused (false) when it is not enabled.
    bool ExecuteCommand(int id);
    // The two language commands.
    void SwitchToEnglish();
    void SwitchToRussian();
    // Opens a file once the window shows at its final size (its first paint), so the fit uses the real
    // size of the view.
    void OpenWhenShown(const std::string& path);
    // Writes the recent files into the settings store.
    void SaveRecentFiles();

    // CViewNotifyTarget
    std::intptr_t OnViewMessage(unsigned message, std::uintptr_t wParam, std::intptr_t lParam) override;
    // INOAADocHost
    CPeliskStatusBar* StatusBar() override { return &m_StatusBar; }
    void PumpOneEvent() override;
    void SetWindowTitle(const std::string& title) override;
    void AddToRecentFiles(const std::string& path) override;
    void OnOpenFinished() override;
    // IStatusPaneSink
    void SetPaneText(int id, const std::string& text) override;

    std::string m_strAppTitle;

protected:
    wxStatusBar* OnCreateStatusBar(int number, long style, wxWindowID id, const wxString& name) override;

private:
    void BuildMenuBar();
    void BuildToolBar();
    void BuildStatusBar();
    void BuildAccelerators();
    void OnMenuCommand(wxCommandEvent& event);
    void OnUpdateCommand(wxUpdateUIEvent& event);
    void OnCloseWindow(wxCloseEvent& event);
    void OnCanvasChar(wxKeyEvent& event);
    void OnCanvasKeyDown(wxKeyEvent& event);
    void OnCanvasRightUp(wxMouseEvent& event);
    void OnCanvasContextMenu(wxContextMenuEvent& event);
    void ShowContextMenu(const wxPoint& client);
    void OnFileOpen();
    void OnSaveAs(bool asc, const SAVE_REGION& region);
    void OnAppAbout();
    void OnHelp();
    void ApplyLanguageToInterface();

    CNOAAApp& m_App;
    std::unique_ptr<CRegionPresetsUi> m_pPresets;
    std::unique_ptr<CNOAAView> m_pView;
    std::unique_ptr<CNOAADoc> m_pDoc;
    CImageViewWindow* m_pViewWindow = nullptr;
    CPeliskStatusBar m_StatusBar;
    wxFileHistory m_History;
    wxMenu* m_pRecentMenu = nullptr;
    bool m_bClosePending = false;
    // A file placed by the fit follows the window's size until the user zooms.
    bool m_bFitFollowsSize = false;
    bool m_bRefitting = false;
    std::string m_strOpenWhenShown;
};
