#include "app/gui/SaveRasterFileDlg.h"

#include <wx/filedlg.h>
#include <wx/filedlgcustomize.h>

#include <memory>

#include "app/NOAAApp.h"
#include "app/Options.h"
#include "app/StatusText.h"
#include "app/gui/DialogBinder.h"
#include "app/gui/SaveOptionsDlg.h"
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

// The save dialog; `customise` may add controls before it shows. False: cancelled.
bool RunSaveDialog(wxWindow* parent, std::uint32_t titleId, const std::string& folder, const std::string& name,
                   const std::string& filter, int& filterIndex, std::string& path,
                   const std::function<void(wxFileDialog&)>& customise)
{
    wxFileDialog dialog(parent, Utf8(pelisk::StringResource(titleId)), Utf8(folder), Utf8(name), Utf8(filter),
                        wxFD_SAVE | wxFD_OVERWRITE_PROMPT);
    dialog.SetFilterIndex(filterIndex - 1);
    if (customise) customise(dialog);
    if (dialog.ShowModal() != wxID_OK) return false;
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
