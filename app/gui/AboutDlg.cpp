#include "app/gui/AboutDlg.h"

#include <wx/artprov.h>
#include <wx/button.h>
#include <wx/sizer.h>
#include <wx/statbmp.h>
#include <wx/stattext.h>

#include "app/gui/Hyperlink.h"
#include "platform/Resources.h"

namespace {
// Looks up the text of one control of the about-box resource by its id and reads it as UTF-8.
wxString TextOf(int control)
{
    return wxString::FromUTF8(pelisk::DialogTextResource(IDD_ABOUTBOX, static_cast<std::uint32_t>(control)).c_str());
}
}  // namespace

// The caption comes from the same resource table, under the caption entry.
CAboutDlg::CAboutDlg(wxWindow* parent) : wxDialog(parent, wxID_ANY, TextOf(PELISK_DIALOG_CAPTION))
{
    auto* top = new wxBoxSizer(wxHORIZONTAL);
    top->Add(
        new wxStaticBitmap(this, IDC_ABOUT_PICTURE, wxArtProvider::GetBitmap(wxART_INFORMATION, wxART_MESSAGE_BOX)), 0,
        wxALL, 10);
    auto* text = new wxBoxSizer(wxVERTICAL);
    auto* name = new wxBoxSizer(wxHORIZONTAL);
    name->Add(new wxStaticText(this, IDC_ABOUT_VERSION_LABEL, TextOf(IDC_ABOUT_VERSION_LABEL)), 0, wxRIGHT, 4);
    name->Add(new wxStaticText(this, IDC_ABOUT_VERSION, TextOf(IDC_ABOUT_VERSION)));
    text->Add(name, 0, wxBOTTOM, 4);
    text->Add(new wxStaticText(this, IDC_ABOUT_ATTRIBUTION, TextOf(IDC_ABOUT_ATTRIBUTION)), 0, wxBOTTOM, 4);
    text->Add(new wxStaticText(this, IDC_ABOUT_MAKER, TextOf(IDC_ABOUT_MAKER)));
    text->Add(new wxStaticText(this, IDC_ABOUT_STATION, TextOf(IDC_ABOUT_STATION)));
    text->Add(new wxStaticText(this, IDC_ABOUT_COPYRIGHT, TextOf(IDC_ABOUT_COPYRIGHT)), 0, wxBOTTOM, 4);
    auto* mail = new wxBoxSizer(wxHORIZONTAL);
    mail->Add(new wxStaticText(this, IDC_ABOUT_MAIL_LABEL, TextOf(IDC_ABOUT_MAIL_LABEL)), 0,
              wxALIGN_CENTER_VERTICAL | wxRIGHT, 4);
    // The link shows the resource text and carries the target held in the constant.
    m_pMailLink = new CHyperlink(this, IDC_ABOUT_MAIL_LINK, TextOf(IDC_ABOUT_MAIL_LINK), kPeliskMail);
    mail->Add(m_pMailLink, 0, wxALIGN_CENTER_VERTICAL);
    auto* web = new wxBoxSizer(wxHORIZONTAL);
    web->Add(new wxStaticText(this, IDC_ABOUT_WEB_LABEL, TextOf(IDC_ABOUT_WEB_LABEL)), 0,
             wxALIGN_CENTER_VERTICAL | wxRIGHT, 4);
    m_pWebLink = new CHyperlink(this, IDC_ABOUT_WEB_LINK, TextOf(IDC_ABOUT_WEB_LINK), kPeliskWebPage);
    web->Add(m_pWebLink, 0, wxALIGN_CENTER_VERTICAL);
    text->Add(mail);
    text->Add(web);
    // Only the text column has a stretch factor, so any extra width goes to it and not to the icon
    // or the button.
    top->Add(text, 1, wxALL, 10);
    // The table names OK by its resource id; the toolkit closes the box on its own OK id.
    auto* ok = new wxButton(this, wxID_OK, TextOf(IDC_ABOUT_OK));
    ok->SetDefault();
    top->Add(ok, 0, wxALL, 10);
    // The window is fitted to the sizer's minimum size, so the length of the texts in the current
    // language sets the size of the box.
    SetSizerAndFit(top);
    CentreOnParent();
}
