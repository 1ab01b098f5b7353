#include "app/gui/AboutDlg.h"

#include <wx/artprov.h>
#include <wx/button.h>
#include <wx/sizer.h>
#include <wx/statbmp.h>
#include <wx/stattext.h>

#include "app/gui/Hyperlink.h"

namespace {
struct ABOUT_TEXTS {
    const char *caption, *version, *what, *station, *mail, *web;
};
const ABOUT_TEXTS kEnglish = {"About Pelisk", "Pelisk Version", "A viewer of NOAA polar-orbiter station data files",
                              "Satellite data receiving station", "E-mail:", "web site:"};
const ABOUT_TEXTS kRussian = {"О программе Pelisk", "Pelisk, версия",
                              "Просмотр файлов данных станции приёма NOAA", "Станция приёма спутниковых данных",
                              "Эл. почта:", "сайт:"};
wxString U8(const char* text) { return wxString::FromUTF8(text); }
}  // namespace

CAboutDlg::CAboutDlg(wxWindow* parent, int codePage)
    : wxDialog(parent, wxID_ANY, U8((codePage == 1251 ? kRussian : kEnglish).caption))
{
    const ABOUT_TEXTS& t = codePage == 1251 ? kRussian : kEnglish;
    auto* top = new wxBoxSizer(wxHORIZONTAL);
    top->Add(new wxStaticBitmap(this, 1134, wxArtProvider::GetBitmap(wxART_INFORMATION, wxART_MESSAGE_BOX)), 0,
             wxALL, 10);
    auto* text = new wxBoxSizer(wxVERTICAL);
    auto* name = new wxBoxSizer(wxHORIZONTAL);
    name->Add(new wxStaticText(this, wxID_ANY, U8(t.version)), 0, wxRIGHT, 4);
    name->Add(new wxStaticText(this, wxID_ANY, "2.0"));
    text->Add(name, 0, wxBOTTOM, 4);
    text->Add(new wxStaticText(this, wxID_ANY, U8(t.what)), 0, wxBOTTOM, 4);
    text->Add(new wxStaticText(this, wxID_ANY, "Brolvaneth"));
    text->Add(new wxStaticText(this, wxID_ANY, U8(t.station)));
    text->Add(new wxStaticText(this, wxID_ANY, "Copyright (C) Brolvaneth"), 0, wxBOTTOM, 4);
    auto* mail = new wxBoxSizer(wxHORIZONTAL);
    mail->Add(new wxStaticText(this, wxID_ANY, U8(t.mail)), 0, wxALIGN_CENTER_VERTICAL | wxRIGHT, 4);
    m_pMailLink = new CHyperlink(this, IDC_ABOUT_MAIL_LINK, "pelisk@brolvaneth.example.org", kPeliskMail);
    mail->Add(m_pMailLink, 0, wxALIGN_CENTER_VERTICAL);
    auto* web = new wxBoxSizer(wxHORIZONTAL);
    web->Add(new wxStaticText(this, wxID_ANY, U8(t.web)), 0, wxALIGN_CENTER_VERTICAL | wxRIGHT, 4);
    m_pWebLink = new CHyperlink(this, IDC_ABOUT_WEB_LINK, "brolvaneth.example.org/pelisk", kPeliskWebPage);
    web->Add(m_pWebLink, 0, wxALIGN_CENTER_VERTICAL);
    text->Add(mail);
    text->Add(web);
    top->Add(text, 1, wxALL, 10);
    auto* ok = new wxButton(this, wxID_OK, "OK");
    ok->SetDefault();
    top->Add(ok, 0, wxALL, 10);
    SetSizerAndFit(top);
    CentreOnParent();
}
