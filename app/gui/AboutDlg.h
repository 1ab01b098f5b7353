#pragma once
// The About box: the program's name and version, its maker, and links to its web page and to e-mail.
#include <wx/dialog.h>

class CHyperlink;

constexpr int IDC_ABOUT_WEB_LINK = 1132;
constexpr int IDC_ABOUT_MAIL_LINK = 1133;

class CAboutDlg : public wxDialog {
public:
    // In the language of a code page (1251 Russian, anything else English).
    CAboutDlg(wxWindow* parent, int codePage);
    CHyperlink* m_pWebLink = nullptr;
    CHyperlink* m_pMailLink = nullptr;
};

inline constexpr char kPeliskWebPage[] = "https://brolvaneth.example.org/pelisk";
inline constexpr char kPeliskMail[] = "mailto:pelisk@brolvaneth.example.org";
