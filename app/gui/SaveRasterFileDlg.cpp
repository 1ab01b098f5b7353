/*
 * Shows the save dialogs for images and ASC grids through wxWidgets' file dialog on GTK.
 * RunSaveDialog turns the callers' 1-based filter index into the 0-based one of wx and of a
 * CSaveNameProposal, and proposes the name with that filter's extension. It also listens to the
 * GTK chooser's filter changes, so FollowFilter swaps the extension of the name being typed. The
 * proposal lives on RunSaveDialog's stack. It is shared by that signal handler and, for images, by
 * the Options button hook, which replaces the name when the name format changes.
 */
#include "app/gui/SaveRasterFileDlg.h"

#include <wx/filedlg.h>
#include <wx/filedlgcustomize.h>

#include <gtk/gtk.h>

#include <memory>

#include "app/NOAAApp.h"
#include "app/Options.h"
#include "app/SaveOptionsDlgModel.h"
#include "app/StatusText.h"
#include "app/gui/DialogBinder.h"
#include "app/gui/SaveOptionsDlg.h"
#include "platform/FileDialogText.h"
#include "platform/MessageSink.h"
#include "platform/Resources.h"

namespace {

constexpr std::uint32_t IDD_SAVE_FILE_STRIP = 313;
constexpr std::uint32_t IDC_SAVE_OPTIONS = 1000;
constexpr std::uint32_t IDS_SAVE_AS_IMAGE = 159;
constexpr std::uint32_t IDS_SAVE_AS_ASC = 171;

// The Options... button of the image save dialog.
class COptionsButtonHook : public wxFileDialogCustomizeHook {
public:
    // Holds references only, so the dialog, options, name function and proposal must outlive it;
    // AskImagePath keeps all of them alive until RunSaveDialog returns.
    COptionsButtonHook(wxFileDialog& dialog, COptionsTable& options, const std::function<std::string(int)>& nameOf,
                       const CSaveNameProposal& proposal)
        : m_dialog(dialog), m_options(options), m_nameOf(nameOf), m_proposal(proposal)
    {}

    void AddCustomControls(wxFileDialogCustomize& customize) override
    {
        wxFileDialogButton* button = customize.AddButton(DialogText(IDD_SAVE_FILE_STRIP, IDC_SAVE_OPTIONS));
        button->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) {
            bool nameFormatChanged = false;
            // The options dialog is parented to the file dialog so it stacks above it; Cancel
            // there leaves the proposed name as it is.
            if (!EditSaveOptions(&m_dialog, m_options, JOB_SETTINGS_GROUP::Save, &nameFormatChanged)) return;
            // The proposed name follows the new format while the dialog stays open, with the extension of
            // the filter chosen now.
            if (nameFormatChanged)
                m_dialog.SetFilename(Utf8(m_proposal.WithExtension(m_nameOf(m_options.SaveFileNameFormat))));
        });
    }

private:
    wxFileDialog& m_dialog;
    COptionsTable& m_options;
    const std::function<std::string(int)>& m_nameOf;
    const CSaveNameProposal& m_proposal;
};

// The toolkit keeps the proposed name when the user picks another format: the name's extension follows the
// chosen filter here.
void FollowFilter(GtkFileChooser* chooser, GParamSpec*, gpointer data)
{
    auto* proposal = static_cast<CSaveNameProposal*>(data);
    // GTK hands back a new list that the caller frees (the list, not the filters); the index is
    // the current filter's position in it, or -1 when none is set.
    GSList* filters = gtk_file_chooser_list_filters(chooser);
    const int index = g_slist_index(filters, gtk_file_chooser_get_filter(chooser));
    g_slist_free(filters);
    // Leaves the name alone when no filter is selected or the notification reports the filter the
    // proposal already tracks.
    if (index < 0 || index == proposal->FilterIndex()) return;
    gchar* current = gtk_file_chooser_get_current_name(chooser);
    const std::string name = proposal->FilterChosen(index, current ? current : "");
    // Only a name that differs is written back, so the chooser is not told to set the text it
    // already shows.
    if (current && name != current) gtk_file_chooser_set_current_name(chooser, name.c_str());
    g_free(current);
}

// The save dialog proposing `name` with the extension of filter `filterIndex` (1-based); `customise` may
// add controls before it shows. False: cancelled.
bool RunSaveDialog(wxWindow* parent, std::uint32_t titleId, const std::string& folder, const std::string& name,
                   const std::string& filter, int& filterIndex, std::string& path,
                   const std::function<void(wxFileDialog&, const CSaveNameProposal&)>& customise)
{
    // Callers count filters from 1, wx and the proposal from 0: filterIndex 2 selects the second
    // filter, index 1.
    CSaveNameProposal proposal(filter, filterIndex - 1);
    wxFileDialog dialog(parent, Utf8(pelisk::StringResource(titleId)), Utf8(folder), Utf8(proposal.WithExtension(name)),
                        Utf8(filter), wxFD_SAVE | wxFD_OVERWRITE_PROMPT);
    dialog.SetFilterIndex(filterIndex - 1);
    GtkWidget* chooser = static_cast<GtkWidget*>(dialog.GetHandle());
    if (chooser && GTK_IS_FILE_CHOOSER(chooser))
        g_signal_connect(chooser, "notify::filter", G_CALLBACK(FollowFilter), &proposal);
    // Runs before ShowModal because a customize hook has to be set before the dialog is shown.
    if (customise) customise(dialog, proposal);
    const int result = dialog.ShowModal();
    if (chooser && GTK_IS_FILE_CHOOSER(chooser)) g_signal_handlers_disconnect_by_data(chooser, &proposal);
    if (result != wxID_OK) return false;
    // filterIndex and path are written only on OK; a cancel leaves the caller's values untouched.
    // The index goes back to 1-based, so passing it into the next call selects the same filter.
    filterIndex = dialog.GetFilterIndex() + 1;
    path = dialog.GetPath().utf8_string();
    return true;
}

}  // namespace

CSaveAsDialogs::CSaveAsDialogs(wxWindow* parent, COptionsTable& options, std::function<std::string(int)> nameOf)
    : m_pParent(parent), m_Options(options), m_nameOf(std::move(nameOf))
{}

bool CSaveAsDialogs::AskImagePath(const std::string& folder, const std::string& name, int& filterIndex,
                                  std::string& path)
{
    // Declared outside the lambda so the hook lives until RunSaveDialog has returned, while the
    // file dialog still refers to it.
    std::unique_ptr<COptionsButtonHook> hook;
    return RunSaveDialog(m_pParent, IDS_SAVE_AS_IMAGE, folder, name, SaveImageFilter(), filterIndex, path,
                         [&](wxFileDialog& dialog, const CSaveNameProposal& proposal) {
                             hook = std::make_unique<COptionsButtonHook>(dialog, m_Options, m_nameOf, proposal);
                             dialog.SetCustomizeHook(*hook);
                         });
}

bool CSaveAsDialogs::AskAscPath(const std::string& folder, const std::string& name, int& filterIndex, std::string& path)
{
    return RunSaveDialog(m_pParent, IDS_SAVE_AS_ASC, folder, name, SaveAscFilter(), filterIndex, path, nullptr);
}

bool CSaveAsDialogs::AskReplace(const std::string& path)
{
    // The same question the palette dialog asks for a name that gained its extension, a plain Yes/No box:
    // Enter answers Yes, Escape and the close box No.
    return ShowMessageBox(m_pParent, pelisk::FormatStringResource(IDS_REPLACE_EXISTING_FILE, {path}),
                          pelisk::MessageIcon::QuestionYesNo) == pelisk::MessageAnswer::Yes;
}

// The global qualifier is needed because the member of the same name would otherwise call itself.
void CSaveAsDialogs::ShowStatusText(const std::string& text) { ::ShowStatusText(text); }
