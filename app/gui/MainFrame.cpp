/*
 * Builds and runs the main window over the application core. The constructor creates the view
 * model, the document that hosts it and the image window. It then fills the recent-file list from
 * the profile and builds the menu bar, toolbar, status bar and accelerator table from the shared
 * command tables. Program command ids are moved into the toolkit's id range by WxIdOf and back by
 * CommandOfWxId. Every menu, toolbar and accelerator event goes through OnMenuCommand to
 * ExecuteCommand, and OnUpdateCommand enables and checks them from one COMMAND_STATE. The canvas's
 * keys, clicks and context menus, and the view's messages to OnViewMessage, feed the view and the
 * status panes. A language switch rebuilds the menus, toolbar, accelerators and panes. Closing
 * waits for a running batch or an open in progress.
 */
#include "app/gui/MainFrame.h"

#include <sys/stat.h>

#include <wx/accel.h>
#include <wx/bmpbndl.h>
#include <wx/dcclient.h>
#include <wx/evtloop.h>
#include <wx/filedlg.h>
#include <wx/menu.h>
#include <wx/settings.h>
#include <wx/statusbr.h>
#include <wx/toolbar.h>
#include <wx/utils.h>

#include <gtk/gtk.h>

#include "app/DocumentCommands.h"
#include "app/MenuKeyText.h"
#include "app/NOAAApp.h"
#include "app/NOAAView.h"
#include "app/ToolIcons.h"
#include "app/gui/AboutDlg.h"
#include "app/gui/AnalysisCommands.h"
#include "app/gui/BatchDlg.h"
#include "app/gui/Clipboard.h"
#include "app/gui/ExtVecDlg.h"
#include "app/gui/HiddenFunctionsDlg.h"
#include "app/gui/RegionPresetsUi.h"
#include "app/gui/SaveRasterFileDlg.h"
#include "imageview/gui/ImageViewWindow.h"
#include "platform/FileDialogText.h"
#include "platform/Folders.h"
#include "platform/MessageSink.h"
#include "platform/Resources.h"
#include "satdata/GeoCoord.h"

namespace {

// The string resource id of the window title.
constexpr int IDS_APP_TITLE = 57344;
// The profile section of the recent files, with keys File1 to File16.
constexpr char kRecentFileSection[] = "Recent File List";
constexpr int kRecentFileCount = 16;

bool FileExists(const std::string& path)
{
    struct stat st {};
    // An empty path is false without calling stat; otherwise only an existing regular file counts.
    return !path.empty() && ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

}  // namespace

// The toolkit's item ids stop below 0x7FFF; the program's command ids go past it, so each band of them is
// moved into a band of its own there.
int WxIdOf(int command)
{
    // For example 32768 becomes 10768 and 57600 becomes 20600; ids outside both bands pass through
    // unchanged.
    if (command >= 32000 && command < 34000) return command - 32000 + 10000;
    if (command >= 57000 && command < 60000) return command - 57000 + 20000;
    return command;
}

int CommandOfWxId(int id)
{
    // The inverse of WxIdOf: 10768 goes back to 32768 and 20600 to 57600.
    if (id >= 10000 && id < 12000) return id - 10000 + 32000;
    if (id >= 20000 && id < 23000) return id - 20000 + 57000;
    return id;
}

namespace {

wxString U8(const std::string& text) { return wxString::FromUTF8(text.c_str()); }

// The status-bar prompt and the tooltip of a command: its string, split at the line feed.
void CommandPrompt(int id, std::string& status, std::string& tip)
{
    // "Open a file\nOpen" gives the status "Open a file" and the tip "Open"; text without a line
    // feed is all status, with an empty tip.
    const std::string text = pelisk::StringResource(static_cast<std::uint32_t>(id));
    const auto lf = text.find('\n');
    status = text.substr(0, lf);
    tip = lf == std::string::npos ? std::string() : text.substr(lf + 1);
}

// Only these program key codes differ from the toolkit's; any other code is passed through as it
// is.
int WxKeyOf(int key)
{
    switch (key) {
    case AKEY_F1: return WXK_F1;
    case AKEY_F4: return WXK_F4;
    case AKEY_F6: return WXK_F6;
    case AKEY_INSERT: return WXK_INSERT;
    case AKEY_DELETE: return WXK_DELETE;
    case AKEY_BACK: return WXK_BACK;
    case AKEY_NUMPAD_DIVIDE: return WXK_NUMPAD_DIVIDE;
    case AKEY_NUMPAD_MULTIPLY: return WXK_NUMPAD_MULTIPLY;
    default: return key;
    }
}

// A command's image at a size (the toolkit renders the drawing afresh for the screen's scale), or its
// disabled form; empty for a command without one.
wxBitmapBundle IconBundle(int id, const wxSize& size, bool disabled)
{
    const std::string_view svg = ToolIconSvg(id);
    // An empty bundle is what a caller sees as not IsOk.
    if (svg.empty()) return wxBitmapBundle();
    // The disabled image is a transformed copy of the same drawing.
    const std::string text = disabled ? DisabledToolIconSvg(svg) : std::string(svg);
    return wxBitmapBundle::FromSVG(text.c_str(), size);
}

// The status bar with a text colour for each pane.
class CPaneColourStatusBar : public wxStatusBar {
public:
    CPaneColourStatusBar(wxWindow* parent, wxWindowID id, long style) : wxStatusBar(parent, id, style) {}

protected:
    void DrawFieldText(wxDC& dc, const wxRect& rc, int i, int textHeight) override
    {
        // The text colour of panes 0 to 6 in order; a pane index past 6 keeps the DC's current
        // colour.
        static const wxColour colours[7] = {wxColour(0, 0, 255),  wxColour(0, 0, 0), wxColour(0, 0, 255),
                                            wxColour(0, 128, 0),  wxColour(0, 0, 0), wxColour(0, 0, 255),
                                            wxColour(128, 0, 128)};
        if (i >= 0 && i < 7) dc.SetTextForeground(colours[i]);
        wxStatusBar::DrawFieldText(dc, rc, i, textHeight);
    }
};

// The text of a command in the main menu of the interface's language; empty when no entry has it.
std::string MenuTextOf(int id)
{
    // A depth-first walk over the whole menu tree, rebuilt on each call so it follows the current
    // language.
    std::vector<const MENU_ITEM*> stack;
    const std::vector<MENU_ITEM> menu = BuildMainMenu();
    for (const MENU_ITEM& item : menu) stack.push_back(&item);
    while (!stack.empty()) {
        const MENU_ITEM* item = stack.back();
        stack.pop_back();
        // A popup's id is never returned, only a command entry's.
        if (item->id == id && item->kind != MENU_POPUP) return item->text;
        for (const MENU_ITEM& sub : item->items) stack.push_back(&sub);
    }
    return std::string();
}

// The key text of an entry in the toolkit's own accelerator column. Only the label shows it: a key given
// to wx in the entry's text would be bound by the toolkit, beside the accelerator table and against it
// where the two differ (Ctrl+V shown, Alt+O in force). A text the toolkit cannot name stays in the label.
void ShowKeyText(wxMenuItem* entry, const MENU_ITEM& item)
{
    if (item.keyText.empty() || !entry) return;
    guint key = 0;
    GdkModifierType modifiers{};
    const std::string name = ToolkitAcceleratorOfKeyText(item.keyText);
    // The key stays 0 when the text has no toolkit name or cannot be parsed, and the label route
    // below is taken instead.
    if (!name.empty()) gtk_accelerator_parse(name.c_str(), &key, &modifiers);
    GtkWidget* widget = entry->GetMenuItem();
    GtkWidget* label = widget ? gtk_bin_get_child(GTK_BIN(widget)) : nullptr;
    // With a parsed key and a GTK accelerator label, only the label's key column shows the key;
    // otherwise the key text goes into the entry's label via MenuLabelWithKey.
    if (key && label && GTK_IS_ACCEL_LABEL(label))
        gtk_accel_label_set_accel(GTK_ACCEL_LABEL(label), key, modifiers);
    else
        entry->SetItemLabel(U8(MenuLabelWithKey(item)));
}

void AppendItems(wxMenu* menu, const std::vector<MENU_ITEM>& items, wxMenu** recentMenu)
{
    for (const MENU_ITEM& item : items) {
        std::string status, tip;
        // Only entries with an id have a prompt; the status part becomes the entry's help string.
        if (item.id) CommandPrompt(item.id, status, tip);
        switch (item.kind) {
        case MENU_SEPARATOR: menu->AppendSeparator(); break;
        case MENU_POPUP: {
            auto* sub = new wxMenu;
            // The recent-menu pointer is passed down, so a recent-files list inside a popup is
            // still reported.
            AppendItems(sub, item.items, recentMenu);
            menu->AppendSubMenu(sub, U8(item.text));
            break;
        }
        case MENU_RECENT_FILES: {
            auto* sub = new wxMenu;
            // Left empty here: BuildMenuBar gives this submenu to the file history, which fills
            // it.
            if (recentMenu) *recentMenu = sub;
            menu->AppendSubMenu(sub, U8(item.text));
            break;
        }
        case MENU_CHECK:
        case MENU_RADIO:
        case MENU_COMMAND: {
            const wxItemKind kind = item.kind == MENU_CHECK   ? wxITEM_CHECK
                                    : item.kind == MENU_RADIO ? wxITEM_RADIO
                                                              : wxITEM_NORMAL;
            // The entry gets the command's id moved into the toolkit's band.
            auto* entry = new wxMenuItem(menu, WxIdOf(item.id), U8(item.text), U8(status), kind);
            // The small image of a toolbar command (GTK greys it itself while the entry is disabled, and
            // shows none beside a check mark).
            if (kind == wxITEM_NORMAL) {
                const wxBitmapBundle image = IconBundle(item.id, wxSize(kMenuIconWidth, kMenuIconHeight), false);
                if (image.IsOk()) entry->SetBitmap(image);
            }
            ShowKeyText(menu->Append(entry), item);
            // GTK 3 hides the images of menus unless an entry asks to show its own.
            GtkWidget* widget = entry->GetMenuItem();
            // The property is looked up first, so a GTK without it is left alone.
            if (widget && entry->GetBitmap().IsOk() &&
                g_object_class_find_property(G_OBJECT_GET_CLASS(widget), "always-show-image"))
                g_object_set(widget, "always-show-image", TRUE, nullptr);
            break;
        }
        }
    }
}

}  // namespace

// The history holds kRecentFileCount entries, with ids starting at the toolkit id of the first
// recent-file command.
CMainFrame::CMainFrame(CNOAAApp& app)
    : wxFrame(nullptr, wxID_ANY, "Pelisk", wxDefaultPosition, wxSize(1024, 768)),
      m_App(app),
      m_History(kRecentFileCount, WxIdOf(ID_FILE_MRU_FIRST))
{
    m_History.SetMenuPathStyle(wxFH_PATH_SHOW_ALWAYS);
    m_strAppTitle = pelisk::StringResource(IDS_APP_TITLE);
    SetTitle(U8(m_strAppTitle));
    m_StatusBar.SetSink(this);

    // The view model exists before the document that adds it, and the window hosting it comes
    // after both.
    m_pView = std::make_unique<CNOAAView>(app.m_Options);
    m_pDoc = std::make_unique<CNOAADoc>(app, this);
    m_pDoc->AddView(m_pView.get());
    m_pView->SetResourceFolder(app.m_strExeFolder);
    m_pViewWindow = new CImageViewWindow(this, m_pView.get());
    // Only these two code pages set the view's language; any other value leaves the view as it was
    // created.
    if (app.m_Options.CodePageNum == CODE_PAGE_RUSSIAN) m_pView->SetLanguage(CODE_PAGE_RUSSIAN);
    if (app.m_Options.CodePageNum == CODE_PAGE_ENGLISH) m_pView->SetLanguage(CODE_PAGE_ENGLISH);
    m_pView->m_fnCopyToClipboard = [](const std::string& text) { CopyTextToClipboard(text); };
    m_pView->m_fnMoveCursor = [this](POINT client) {
        if (m_pViewWindow) m_pViewWindow->GetCanvas()->WarpPointer(client.x, client.y);
    };

    // Recent files of the last run.
    for (int i = kRecentFileCount; i >= 1; --i) {
        const std::string path =
            app.m_ProfileStore.GetProfileString(kRecentFileSection, "File" + std::to_string(i), "");
        if (!path.empty()) m_History.AddFileToHistory(U8(path));
    }

    // The presets exist before BuildToolBar, which adds their tool after the rectangle button.
    m_pPresets = std::make_unique<CRegionPresetsUi>(*this, app);
    m_pPresets->Load();
    BuildMenuBar();
    BuildToolBar();
    BuildStatusBar();
    BuildAccelerators();
    m_StatusBar.ClearPanes();

    // One handler for the whole id range; OnMenuCommand maps each id back to its command.
    Bind(wxEVT_MENU, &CMainFrame::OnMenuCommand, this, ID_APP_LOOK_FIRST, 0x7FFE);
    Bind(wxEVT_UPDATE_UI, &CMainFrame::OnUpdateCommand, this, ID_APP_LOOK_FIRST, 0x7FFE);
    Bind(wxEVT_CLOSE_WINDOW, &CMainFrame::OnCloseWindow, this);
    wxWindow* canvas = m_pViewWindow->GetCanvas();
    canvas->Bind(wxEVT_CHAR, &CMainFrame::OnCanvasChar, this);
    canvas->Bind(wxEVT_KEY_DOWN, &CMainFrame::OnCanvasKeyDown, this);
    canvas->Bind(wxEVT_RIGHT_UP, &CMainFrame::OnCanvasRightUp, this);
    // Bound after the view window's own handler, so it runs before the click reaches the tools.
    canvas->Bind(wxEVT_LEFT_DOWN, [this](wxMouseEvent& event) {
        // Skipped so the click still reaches the tools afterwards.
        if (event.ControlDown()) m_pView->OnCtrlClick(POINT{event.GetX(), event.GetY()});
        event.Skip();
    });
    canvas->Bind(wxEVT_CONTEXT_MENU, &CMainFrame::OnCanvasContextMenu, this);

    m_pViewWindow->SetAfterSizeHandler([this] {
        // No refit while fit-to-size is off or a file is opening. m_bRefitting marks the zoom as
        // the frame's own, so OnViewMessage does not take it for the user's.
        if (!m_bFitFollowsSize || m_pDoc->IsOpening()) return;
        m_bRefitting = true;
        m_pView->ZoomToFit();
        m_bRefitting = false;
    });
    canvas->Bind(wxEVT_PAINT, [this](wxPaintEvent& event) {
        // Skipped so the canvas still paints; the open is deferred until after the paint.
        event.Skip();
        if (m_strOpenWhenShown.empty()) return;
        CallAfter([this] {
            // The path is taken and cleared before opening, so a paint during the open does not
            // start it again.
            const std::string path = std::move(m_strOpenWhenShown);
            m_strOpenWhenShown.clear();
            if (!path.empty()) m_pDoc->OpenGuarded(path);
        });
    });

    m_pView->OnInitialUpdate(this);
    SetStatusTextHandler([this](const std::string& text) {
        // At most one pending event is dispatched before each status text, so the window keeps
        // responding while long work reports progress.
        PumpOneEvent();
        m_StatusBar.SetMessageText(text);
    });
}

CMainFrame::~CMainFrame()
{
    // The view's window goes before the view model it hosts, and the document lets go of both.
    SetStatusTextHandler(nullptr);
    m_pDoc->SetHost(nullptr);
    m_pDoc->RemoveView(m_pView.get());
    // The history lets go of the recent menu before the menus are destroyed.
    m_History.RemoveMenu(m_pRecentMenu);
    DestroyChildren();
    // m_fnMoveCursor checks this pointer, which is dangling once the children are gone.
    m_pViewWindow = nullptr;
    m_pDoc.reset();
    m_pView.reset();
}

void CMainFrame::BuildMenuBar()
{
    // The history is detached from the old recent menu, and the old bar is deleted only after the
    // new one is in place.
    wxMenuBar* old = GetMenuBar();
    if (m_pRecentMenu) m_History.RemoveMenu(m_pRecentMenu);
    m_pRecentMenu = nullptr;
    auto* bar = new wxMenuBar;
    for (const MENU_ITEM& popup : BuildMainMenu()) {
        auto* menu = new wxMenu;
        AppendItems(menu, popup.items, &m_pRecentMenu);
        bar->Append(menu, U8(popup.text));
    }
    SetMenuBar(bar);
    delete old;
    if (m_pRecentMenu) {
        // The history is attached to the new submenu, and its files are written into it.
        m_History.UseMenu(m_pRecentMenu);
        m_History.AddFilesToMenu(m_pRecentMenu);
    }
}

void CMainFrame::BuildToolBar()
{
    wxToolBar* bar = GetToolBar();
    // Created once, then cleared and refilled on each rebuild.
    if (!bar) bar = CreateToolBar(wxTB_HORIZONTAL | wxTB_FLAT, wxID_ANY);
    bar->ClearTools();
    for (int id : MainToolbarButtons()) {
        if (id == 0) {
            bar->AddSeparator();
            continue;
        }
        std::string status, tip;
        CommandPrompt(id, status, tip);
        // These five commands are toggles shown as check tools.
        const bool check = id == ID_VIEW_FIX_VIEW || id == ID_HAND_TOOL || id == ID_REGION_RECT_MODE ||
                           id == ID_REGION_POLYGON_MODE || id == ID_TOOLS_MEASURE;
        const wxSize size(kToolIconWidth, kToolIconHeight);
        bar->AddTool(WxIdOf(id), wxEmptyString, IconBundle(id, size, false), IconBundle(id, size, true),
                     check ? wxITEM_CHECK : wxITEM_NORMAL, U8(tip), U8(status));
        // The presets' own tool sits right after the rectangle-mode button.
        if (id == ID_REGION_RECT_MODE && m_pPresets) m_pPresets->AddTool(bar);
    }
    bar->Realize();
}

// Called by CreateStatusBar, so the frame's bar is the pane-colour one.
wxStatusBar* CMainFrame::OnCreateStatusBar(int number, long style, wxWindowID id, const wxString&)
{
    auto* bar = new CPaneColourStatusBar(this, id, style);
    bar->SetFieldsCount(number);
    return bar;
}

void CMainFrame::BuildStatusBar()
{
    wxStatusBar* bar = GetStatusBar();
    // Seven panes, matching kStatusPaneIds.
    if (!bar) bar = CreateStatusBar(7);
    int widths[7];
    // Pane 0 stretches. Each other pane is as wide as its string resource's text plus 16, so text
    // 84 pixels wide gives a pane of 100.
    widths[0] = -1;
    wxClientDC dc(bar);
    dc.SetFont(bar->GetFont());
    for (int i = 1; i < 7; ++i)
        widths[i] = dc.GetTextExtent(U8(pelisk::StringResource(static_cast<std::uint32_t>(kStatusPaneIds[i])))).x + 16;
    bar->SetStatusWidths(7, widths);
}

void CMainFrame::BuildAccelerators()
{
    std::vector<wxAcceleratorEntry> entries;
    for (const ACCEL_ENTRY& e : MainAccelerators()) {
        // Typed characters go through the canvas's character events (OnCanvasChar).
        if (!(e.flags & ACCEL_VIRTKEY)) continue;
        int flags = wxACCEL_NORMAL;
        if (e.flags & ACCEL_CONTROL) flags |= wxACCEL_CTRL;
        if (e.flags & ACCEL_SHIFT) flags |= wxACCEL_SHIFT;
        if (e.flags & ACCEL_ALT) flags |= wxACCEL_ALT;
        entries.emplace_back(flags, WxKeyOf(e.key), WxIdOf(e.command));
    }
    // The new table replaces the previous one, so a language rebuild leaves no stale keys.
    SetAcceleratorTable(wxAcceleratorTable(static_cast<int>(entries.size()), entries.data()));
}

COMMAND_STATE CMainFrame::GetCommandState() const
{
    // The shared state, with the context position and the help file's existence added here.
    COMMAND_STATE s = CommandStateOf(m_pDoc.get(), m_pView.get(), m_App.m_Options);
    s.contextPosInImage = m_pView && m_pView->IsContextPosInImage();
    s.helpFileExists = FileExists(m_App.m_strHelpFile);
    return s;
}

void CMainFrame::OnUpdateCommand(wxUpdateUIEvent& event)
{
    const int id = CommandOfWxId(event.GetId());
    // Preset commands answer their own enable and check states.
    if (m_pPresets && m_pPresets->Handles(id)) {
        event.Enable(m_pPresets->IsEnabled(id, *m_pDoc, m_pView.get()));
        event.Check(m_pPresets->IsChecked(id, *m_pDoc, m_pView.get()));
        return;
    }
    // Every command is enabled from the shared state; only the ids below get a check mark.
    event.Enable(IsCommandEnabled(id, GetCommandState()));
    switch (id) {
    case ID_LANGUAGE_ENGLISH: event.Check(m_App.m_Options.CodePageNum == CODE_PAGE_ENGLISH); break;
    case ID_LANGUAGE_RUSSIAN: event.Check(m_App.m_Options.CodePageNum == CODE_PAGE_RUSSIAN); break;
    case ID_VIEW_FIX_VIEW: event.Check(m_pDoc->m_bFixView != 0); break;
    case ID_VIEW_STATUS_BAR: event.Check(GetStatusBar() && GetStatusBar()->IsShown()); break;
    case ID_VIEW_TOOLBAR: event.Check(GetToolBar() && GetToolBar()->IsShown()); break;
    case ID_HAND_TOOL:
    case ID_REGION_RECT_MODE:
    case ID_REGION_POLYGON_MODE:
    case ID_TOOLS_MEASURE: event.Check(IsToolChecked(id, GetCommandState())); break;
    default: break;
    }
}

void CMainFrame::OnMenuCommand(wxCommandEvent& event)
{
    // An unhandled command is skipped on to other handlers.
    if (!ExecuteCommand(CommandOfWxId(event.GetId()))) event.Skip();
}

bool CMainFrame::ExecuteCommand(int id)
{
    // Preset commands bypass the shared enable test.
    if (m_pPresets && m_pPresets->Handles(id)) return m_pPresets->Execute(id, *m_pDoc, m_pView.get());
    // A disabled command is refused here too, so a typed character arriving through OnCanvasChar
    // cannot run it either.
    if (!IsCommandEnabled(id, GetCommandState())) return false;
    CNOAADoc& doc = *m_pDoc;
    switch (id) {
    case ID_FILE_OPEN: OnFileOpen(); break;
    case ID_FILE_NEW: doc.OnNewDocument(); break;
    case ID_FILE_CLOSE: doc.OnFileClose(); break;
    // The argument picks the neighbour: 0 first, 1 previous, 2 next, 3 last.
    case ID_FILE_FIRST: doc.OpenNeighbour(0); break;
    case ID_FILE_PREV: doc.OpenNeighbour(1); break;
    case ID_FILE_NEXT: doc.OpenNeighbour(2); break;
    case ID_FILE_LAST: doc.OpenNeighbour(3); break;
    case ID_APP_EXIT: Close(); break;
    case ID_APP_ABOUT: OnAppAbout(); break;
    case ID_FILE_SELECT_EXTERNAL_VECTOR:
        // The views are redrawn only when the dialog reports a change.
        if (RunExtVecDialog(this, m_App)) doc.UpdateAllViews(nullptr, CImageView::HINT_REDRAW, nullptr);
        break;
    case ID_HIDDEN_FUNCTIONS: RunHiddenFunctionsDialog(this, m_App, doc); break;
    case ID_HELP_FINDER: OnHelp(); break;
    case ID_LANGUAGE_ENGLISH: SwitchToEnglish(); break;
    case ID_LANGUAGE_RUSSIAN: SwitchToRussian(); break;
    case ID_VIEW_FIX_VIEW: doc.OnFixView(); break;
    // An empty SAVE_REGION saves the whole image; the region commands pass the view's selection.
    case ID_FILE_SAVE_AS_IMAGE: OnSaveAs(false, SAVE_REGION{}); break;
    case ID_FILE_SAVE_AS_ASC: OnSaveAs(true, SAVE_REGION{}); break;
    case ID_REGION_SAVE_AS_IMAGE: OnSaveAs(false, SelectedRegion(*m_pView)); break;
    case ID_REGION_SAVE_AS_ASC: OnSaveAs(true, SelectedRegion(*m_pView)); break;
    case ID_FILE_BATCH: {
        CBatchDlg dialog(this, m_App);
        dialog.ShowModal();
        break;
    }
    case ID_VIEW_STATUS_BAR:
        if (GetStatusBar()) GetStatusBar()->Show(!GetStatusBar()->IsShown());
        // A size event lays the frame out again once the bar has shown or hidden.
        SendSizeEvent();
        break;
    case ID_VIEW_TOOLBAR:
        if (GetToolBar()) GetToolBar()->Show(!GetToolBar()->IsShown());
        SendSizeEvent();
        break;
    case ID_VIEW_ZOOM_IN:
    case ID_VIEW_ZOOM_OUT:
    case ID_VIEW_ACTUAL_SIZE:
    case ID_VIEW_FIT_IMAGE:
    case ID_REGION_FIT_TO_WINDOW: m_pView->OnZoomCommand(id); break;
    case ID_HAND_TOOL:
    case ID_REGION_RECT_MODE:
    case ID_REGION_POLYGON_MODE:
    case ID_TOOLS_MEASURE: ToggleViewTool(id, *m_pView, m_App.m_Options.ArmMode); break;
    default:
        if (id >= ID_ZOOM_TO_FIRST && id <= ID_ZOOM_TO_LAST) {
            m_pView->OnZoomCommand(id);
        } else if (id >= ID_FILE_MRU_FIRST && id <= ID_FILE_MRU_LAST) {
            // ID_FILE_MRU_FIRST + 2 opens the third entry; an index past the history's count does
            // nothing.
            const size_t index = static_cast<size_t>(id - ID_FILE_MRU_FIRST);
            if (index < m_History.GetCount()) {
                const wxString path = m_History.GetHistoryFile(index);
                doc.OpenGuarded(path.utf8_string());
            }
        } else if (id >= ID_APP_LOOK_FIRST && id <= ID_APP_LOOK_LAST) {
            // The visual styles are the toolkit theme's; the choice is only kept.
            m_App.m_ProfileStore.WriteProfileInt("Workspace", "ApplicationLook", id);
        } else if (!RunAnalysisCommand(id, this, m_App, doc, *m_pView)) {
            return false;
        }
        break;
    }
    return true;
}

void CMainFrame::OpenWhenShown(const std::string& path)
{
    // The repaint leads the canvas's paint handler to open the stored path.
    m_strOpenWhenShown = path;
    m_pViewWindow->GetCanvas()->Refresh(false);
}

void CMainFrame::OnOpenFinished()
{
    const COptionsTable& o = m_App.m_Options;
    // The image refits to the window size only for a valid image, without a fixed view, without
    // scaling by longitude and latitude on open, and with fit-on-open set.
    m_bFitFollowsSize =
        m_pDoc->IsImageValid() && !m_pDoc->m_bFixView && !o.OpenIsApplyScaleLonLat && o.FitImageWhenOpenMode;
    if (m_pPresets) m_pPresets->Recompute(*m_pDoc);
    // A close asked for while the file was opening happens now, from the main loop.
    if (!m_bClosePending) return;
    m_bClosePending = false;
    // Deferred, so Close runs from the main loop rather than inside the open's call chain.
    CallAfter([this] { Close(); });
}

void CMainFrame::OnSaveAs(bool asc, const SAVE_REGION& region)
{
    CNOAADoc& doc = *m_pDoc;
    // The name proposer holds the document by reference; it and the dialogs live only for this
    // call.
    CSaveAsDialogs dialogs(this, m_App.m_Options, [&doc](int nameFormat) { return ProposedSaveName(doc, nameFormat); });
    // A non-zero result is a failure, reported after the status text is cleared.
    const int result = asc ? SaveAsAsc(m_App, doc, region, dialogs) : SaveAsImage(m_App, doc, region, dialogs);
    ::ShowStatusText("");
    if (result != 0) pelisk::ShowMessage(SaveFailureMessage(asc), pelisk::MessageIcon::Error);
}

void CMainFrame::OnFileOpen()
{
    const char* kFilter = DataFileOpenFilter();
    COptionsTable& o = m_App.m_Options;
    // Titled by the command, in the interface's language.
    wxFileDialog dialog(this, U8(pelisk::DialogTitleOfMenuText(MenuTextOf(ID_FILE_OPEN))), U8(o.OpenDataFolder),
                        wxEmptyString, U8(pelisk::CaseInsensitiveFilter(kFilter)), wxFD_OPEN | wxFD_FILE_MUST_EXIST);
    // The stored index is 1-based and clamped to 1..7, while the dialog's is 0-based: 0 gives
    // filter 0, and 9 gives filter 6.
    dialog.SetFilterIndex(std::clamp(o.OpenExtensionIndex, 1, 7) - 1);
    if (dialog.ShowModal() != wxID_OK) return;
    // Stored back 1-based.
    o.OpenExtensionIndex = dialog.GetFilterIndex() + 1;
    m_pDoc->OpenGuarded(dialog.GetPath().utf8_string());
}

void CMainFrame::OnAppAbout()
{
    CAboutDlg dialog(this);
    dialog.ShowModal();
}

void CMainFrame::OnHelp()
{
    // Without the help file nothing happens.
    if (FileExists(m_App.m_strHelpFile)) wxLaunchDefaultApplication(U8(m_App.m_strHelpFile));
}

void CMainFrame::SwitchToEnglish()
{
    m_App.m_Options.CodePageNum = CODE_PAGE_ENGLISH;
    m_pView->SetLanguage(CODE_PAGE_ENGLISH);
    // The loaded library is released and the built-in texts are used.
    m_App.m_pResourceLibrary.reset();
    pelisk::UseBuiltInResources();
    ApplyLanguageToInterface();
}

void CMainFrame::SwitchToRussian()
{
    // Both Russian libraries must load before anything switches; otherwise the interface stays English.
    const std::string folder = m_App.m_strExeFolder;
    auto library = pelisk::CResourceLibrary::Load(folder + kRussianResourceLibrary);
    const KELVARA_RESOURCES* viewTable =
        LoadKelvaraLibrary(folder + CImageView::GetResourceLibraryName(CODE_PAGE_RUSSIAN));
    if (library && viewTable) {
        m_App.m_Options.CodePageNum = CODE_PAGE_RUSSIAN;
        m_pView->SetLanguage(CODE_PAGE_RUSSIAN);
        // Assigned before the move, so the application also holds the library that the resources
        // switch to.
        m_App.m_pResourceLibrary = library;
        pelisk::UseResourceLibrary(std::move(library));
    } else {
        // On any failure everything goes back to English.
        pelisk::ShowMessage(kCantLoadRussianResources, pelisk::MessageIcon::Plain);
        m_App.m_Options.CodePageNum = CODE_PAGE_ENGLISH;
        m_pView->SetLanguage(CODE_PAGE_ENGLISH);
        m_App.m_pResourceLibrary.reset();
        pelisk::UseBuiltInResources();
    }
    ApplyLanguageToInterface();
    m_App.m_strHelpFile = folder + kRussianHelpFile;
}

void CMainFrame::ApplyLanguageToInterface()
{
    // Rebuilt from the tables, so every text follows the new language.
    BuildMenuBar();
    BuildToolBar();
    BuildAccelerators();
    m_StatusBar.RefreshPanes();
}

void CMainFrame::SaveRecentFiles()
{
    // All sixteen keys are written; with 3 files, File1 to File3 get paths and File4 to File16
    // become empty.
    for (int i = 0; i < kRecentFileCount; ++i) {
        const std::string path = static_cast<size_t>(i) < m_History.GetCount()
                                     ? m_History.GetHistoryFile(static_cast<size_t>(i)).utf8_string()
                                     : std::string();
        m_App.m_ProfileStore.WriteProfileString(kRecentFileSection, "File" + std::to_string(i + 1), path);
    }
}

void CMainFrame::OnCloseWindow(wxCloseEvent& event)
{
    // A batch under way must end first: its worker writes into the dialog.
    if (CBatchDlg::IsAnyBatchRunning() && event.CanVeto()) {
        event.Veto();
        return;
    }
    // An open in progress finishes first; the window closes right after it.
    if (m_pDoc->IsOpening() && event.CanVeto()) {
        // The pending close is carried out by OnOpenFinished.
        m_bClosePending = true;
        event.Veto();
        return;
    }
    // The recent files are saved only when the window really closes.
    SaveRecentFiles();
    Destroy();
}

void CMainFrame::PumpOneEvent()
{
    // Dispatches at most one event, and none when no loop is active.
    wxEventLoopBase* loop = wxEventLoopBase::GetActive();
    if (loop && loop->Pending()) loop->Dispatch();
}

void CMainFrame::SetWindowTitle(const std::string& title) { SetTitle(U8(title)); }

void CMainFrame::AddToRecentFiles(const std::string& path)
{
    // A path as typed on the command line would not open from another working folder.
    m_History.AddFileToHistory(U8(pelisk::AbsoluteNormalPath(path)));
}

void CMainFrame::SetPaneText(int id, const std::string& text)
{
    wxStatusBar* bar = GetStatusBar();
    if (!bar) return;
    // The text goes to the pane whose id matches; an unknown id changes nothing.
    for (int i = 0; i < 7; ++i)
        if (kStatusPaneIds[i] == id) bar->SetStatusText(U8(text), i);
}

std::intptr_t CMainFrame::OnViewMessage(unsigned message, std::uintptr_t wParam, std::intptr_t lParam)
{
    if (message == WM_IMAGEVIEW_ZOOMCHANGED) {
        // Zooms made during a refit or an open leave fit-to-size on. The zoom factor arrives split
        // across wParam and lParam.
        if (!m_bRefitting && !m_pDoc->IsOpening()) m_bFitFollowsSize = false;  // the user zoomed
        m_StatusBar.SetZoomPane(
            DoubleFromHalves(static_cast<std::uint32_t>(wParam), static_cast<std::uint32_t>(lParam)));
        return 0;
    }
    // The cursor information comes as a pointer in wParam; a null one is ignored.
    if (message == WM_IMAGEVIEW_CURSORINFO && wParam) {
        const auto* info = reinterpret_cast<const ViewCursorInfo*>(wParam);
        // A negative imageY means the cursor is outside the image: the panes are cleared, and the
        // raster pane is given (0, -1).
        if (info->imageY < 0) {
            m_StatusBar.SetRasterCoordPane(0, -1);
            m_StatusBar.SetGeoCoordPane(std::string());
            m_StatusBar.SetValuePane(std::string());
        } else {
            m_StatusBar.SetRasterCoordPane(info->imageX, info->imageY);
            // The geographic text uses the fractional image position from the display point; the
            // value uses the integer pixel.
            const C2DPoint pos = m_pView->DisplayToImagePos(POINT{info->displayX, info->displayY});
            const double xy[2] = {pos.x, pos.y};
            std::string text;
            m_pView->GetGeoCoordText(xy, text);
            m_StatusBar.SetGeoCoordPane(text);
            const int pixel[2] = {info->imageX, info->imageY};
            m_pView->GetPixelValueText(pixel, text);
            m_StatusBar.SetValuePane(text);
        }
        return 0;
    }
    if (message == WM_IMAGEVIEW_MEASURED) {
        const C2DPolyline& line = m_pView->m_MeasureLine;
        // Only the first two points are used, and nothing is shown without geographic coordinates.
        if (line.size() < 2 || !m_pDoc->m_pGeoCoord) return 0;
        MEASURE_RESULT r{};
        r.p1x = line[0].x, r.p1y = line[0].y, r.p2x = line[1].x, r.p2y = line[1].y;
        double g1[2] = {0, 0}, g2[2] = {0, 0};
        // If either point cannot be converted, nothing is shown.
        if (!m_pDoc->m_pGeoCoord->PixelToGeo(g1, r.p1x, r.p1y) || !m_pDoc->m_pGeoCoord->PixelToGeo(g2, r.p2x, r.p2y))
            return 0;
        r.lon1 = g1[0], r.lat1 = g1[1], r.lon2 = g2[0], r.lat2 = g2[1];
        r.distanceKm = MeasureDistanceKm(r.lon1, r.lat1, r.lon2, r.lat2);
        // The message box and the clipboard copy each depend on their own option.
        if (m_App.m_Options.IsShowVecObjectInfoDlg)
            pelisk::ShowMessage(MeasureBoxText(r), pelisk::MessageIcon::Information);
        if (m_App.m_Options.IsCopyDistanceDlgParamsInBuf) CopyTextToClipboard(MeasureClipboardText(r));
        return 0;
    }
    return 0;
}

void CMainFrame::OnCanvasChar(wxKeyEvent& event)
{
    // A character that maps to a command runs it unless Ctrl or Alt is held, which leaves those
    // combinations to the accelerators.
    const int command = CommandOfTypedCharacter(static_cast<int>(event.GetUnicodeKey()));
    if (command && !event.ControlDown() && !event.AltDown()) {
        ExecuteCommand(command);
        return;
    }
    event.Skip();
}

void CMainFrame::OnCanvasKeyDown(wxKeyEvent& event)
{
    // Main and keypad keys map to the same level key; -1 means none.
    int key = -1;
    switch (event.GetKeyCode()) {
    case WXK_PAGEUP:
    case WXK_NUMPAD_PAGEUP: key = LEVEL_KEY_PAGE_UP; break;
    case WXK_PAGEDOWN:
    case WXK_NUMPAD_PAGEDOWN: key = LEVEL_KEY_PAGE_DOWN; break;
    case WXK_HOME:
    case WXK_NUMPAD_HOME: key = LEVEL_KEY_HOME; break;
    case WXK_END:
    case WXK_NUMPAD_END: key = LEVEL_KEY_END; break;
    case WXK_INSERT:
    case WXK_NUMPAD_INSERT: key = LEVEL_KEY_INSERT; break;
    case WXK_DELETE:
    case WXK_NUMPAD_DELETE: key = LEVEL_KEY_DELETE; break;
    default: break;
    }
    // Shift+Insert and the like are the accelerators'.
    if (key >= 0 && !event.ShiftDown() && !event.AltDown())
        m_pView->OnLevelKey(static_cast<LEVEL_KEY>(key), event.ControlDown());
    // Always skipped, so the canvas's own key handling still runs.
    event.Skip();
}

// The menu shows at the release point in canvas coordinates.
void CMainFrame::OnCanvasRightUp(wxMouseEvent& event) { ShowContextMenu(event.GetPosition()); }

void CMainFrame::OnCanvasContextMenu(wxContextMenuEvent& event)
{
    wxWindow* canvas = m_pViewWindow->GetCanvas();
    const wxPoint screen = event.GetPosition();
    // A keyboard-invoked menu has no position and opens at the canvas's corner.
    ShowContextMenu(screen == wxDefaultPosition ? wxPoint(0, 0) : canvas->ScreenToClient(screen));
}

void CMainFrame::ShowContextMenu(const wxPoint& client)
{
    // The view learns the position first, since GetCommandState reads IsContextPosInImage from it.
    m_pView->OnContextMenuAt(POINT{client.x, client.y});
    const MENU_ITEM context = BuildContextMenu();
    wxMenu menu;
    AppendItems(&menu, context.items, nullptr);
    // The entries' states before the menu shows (a pop-up menu asks no update handler of the frame).
    const COMMAND_STATE state = GetCommandState();
    // Submenus are walked with a stack so that every command entry gets a state.
    for (wxMenuItem* item : menu.GetMenuItems()) {
        std::vector<wxMenuItem*> stack{item};
        while (!stack.empty()) {
            wxMenuItem* it = stack.back();
            stack.pop_back();
            if (it->IsSubMenu()) {
                for (wxMenuItem* sub : it->GetSubMenu()->GetMenuItems()) stack.push_back(sub);
                continue;
            }
            if (it->IsSeparator()) continue;
            it->Enable(IsCommandEnabled(CommandOfWxId(it->GetId()), state));
            // Only the fixed-view entry gets a check mark here.
            if (it->IsCheckable() && CommandOfWxId(it->GetId()) == ID_VIEW_FIX_VIEW) it->Check(m_pDoc->m_bFixView != 0);
        }
    }
    // PopupMenu returns once the menu closes; any chosen command arrives as a menu event.
    m_pViewWindow->GetCanvas()->PopupMenu(&menu, client);
}
