#include "app/gui/SaveRasterFileDlg.h"

#include <wx/filedlg.h>
#include <wx/filedlgcustomize.h>

#include <gtk/gtk.h>

#include <memory>

#include "app/NOAAApp.h"
#include "app/Options.h"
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
    COptionsButtonHook(wxFileDialog& dialog, COptionsTable& options, const std::function<std::string(int)>& nameOf)
        : m_dialog(dialog), m_options(options), m_nameOf(nameOf)
    {}

    void AddCustomControls(wxFileDialogCustomize& customize) override
    {
        wxFileDialogButton* button = customize.AddButton(DialogText(IDD_SAVE_FILE_STRIP, IDC_SAVE_OPTIONS));
        button->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) {
            bool nameFormatChanged = false;
            if (!EditSaveOptions(&m_dialog, m_options, JOB_SETTINGS_GROUP::Save, &nameFormatChanged)) return;
            // The proposed name follows the new format while the dialog stays open, with the extension of
            // the format chosen now.
            if (nameFormatChanged)
                m_dialog.SetFilename(Utf8(ImagePathForFilter(m_nameOf(m_options.SaveFileNameFormat),
                                                             m_dialog.GetCurrentlySelectedFilterIndex() + 1)));
        });
    }

private:
    wxFileDialog& m_dialog;
    COptionsTable& m_options;
    const std::function<std::string(int)>& m_nameOf;
};

// The toolkit keeps the proposed name when the user picks another format: the name's extension follows the
// chosen filter here.
struct FILTER_FOLLOWER {
    std::string filter;
    int index = 0;
};

void FollowFilter(GtkFileChooser* chooser, GParamSpec*, gpointer data)
{
    auto* follower = static_cast<FILTER_FOLLOWER*>(data);
    GSList* filters = gtk_file_chooser_list_filters(chooser);
    const int index = g_slist_index(filters, gtk_file_chooser_get_filter(chooser));
    g_slist_free(filters);
    if (index < 0 || index == follower->index) return;
    gchar* current = gtk_file_chooser_get_current_name(chooser);
    if (current) {
        const std::string name =
            pelisk::NameForFilterChange(current, pelisk::FilterExtension(follower->filter, follower->index),
                                        pelisk::FilterExtension(follower->filter, index));
        if (name != current) gtk_file_chooser_set_current_name(chooser, name.c_str());
        g_free(current);
    }
    follower->index = index;
}

// The save dialog; `customise` may add controls before it shows. False: cancelled.
bool RunSaveDialog(wxWindow* parent, std::uint32_t titleId, const std::string& folder, const std::string& name,
                   const std::string& filter, int& filterIndex, std::string& path,
                   const std::function<void(wxFileDialog&)>& customise)
{
    wxFileDialog dialog(parent, Utf8(pelisk::StringResource(titleId)), Utf8(folder), Utf8(name), Utf8(filter),
                        wxFD_SAVE | wxFD_OVERWRITE_PROMPT);
    dialog.SetFilterIndex(filterIndex - 1);
    FILTER_FOLLOWER follower{filter, filterIndex - 1};
    GtkWidget* chooser = static_cast<GtkWidget*>(dialog.GetHandle());
    if (chooser && GTK_IS_FILE_CHOOSER(chooser))
        g_signal_connect(chooser, "notify::filter", G_CALLBACK(FollowFilter), &follower);
    if (customise) customise(dialog);
    const int result = dialog.ShowModal();
    if (chooser && GTK_IS_FILE_CHOOSER(chooser)) g_signal_handlers_disconnect_by_data(chooser, &follower);
    if (result != wxID_OK) return false;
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
    std::unique_ptr<COptionsButtonHook> hook;
    // The output name with the chosen format's extension; the toolkit replaces only that extension when
    // another format is chosen.
    return RunSaveDialog(m_pParent, IDS_SAVE_AS_IMAGE, folder, ImagePathForFilter(name, filterIndex), SaveImageFilter(),
                         filterIndex, path, [&](wxFileDialog& dialog) {
                             hook = std::make_unique<COptionsButtonHook>(dialog, m_Options, m_nameOf);
                             dialog.SetCustomizeHook(*hook);
                         });
}

bool CSaveAsDialogs::AskAscPath(const std::string& folder, const std::string& name, int& filterIndex, std::string& path)
{
    return RunSaveDialog(m_pParent, IDS_SAVE_AS_ASC, folder, AscPathForFilter(name, filterIndex), SaveAscFilter(),
                         filterIndex, path, nullptr);
}

bool CSaveAsDialogs::AskReplace(const std::string& path)
{
    // The same question the palette dialog asks for a name that gained its extension.
    return ShowMessageBox(m_pParent, pelisk::FormatStringResource(IDS_REPLACE_EXISTING_FILE, {path}),
                          pelisk::MessageIcon::QuestionYesNo, pelisk::MessageAnswer::No) == pelisk::MessageAnswer::Yes;
}

void CSaveAsDialogs::ShowStatusText(const std::string& text) { ::ShowStatusText(text); }
