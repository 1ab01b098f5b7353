#pragma once
// The About box: the program's name and version, its maker, and links to its web page and to e-mail.
// Its texts are those of dialog 100 in the resources in force.
#include <wx/dialog.h>

class CHyperlink;

constexpr int IDD_ABOUTBOX = 100;
constexpr int IDC_ABOUT_OK = 1;
constexpr int IDC_ABOUT_WEB_LINK = 1132;
constexpr int IDC_ABOUT_MAIL_LINK = 1133;
constexpr int IDC_ABOUT_PICTURE = 1134;
// The static texts, with ids of their own so that a resource table can name them.
constexpr int IDC_ABOUT_VERSION_LABEL = 1135;
constexpr int IDC_ABOUT_VERSION = 1136;
constexpr int IDC_ABOUT_ATTRIBUTION = 1137;
constexpr int IDC_ABOUT_MAKER = 1138;
constexpr int IDC_ABOUT_STATION = 1139;
constexpr int IDC_ABOUT_COPYRIGHT = 1140;
constexpr int IDC_ABOUT_MAIL_LABEL = 1141;
constexpr int IDC_ABOUT_WEB_LABEL = 1142;

class CAboutDlg : public wxDialog {
public:
    explicit CAboutDlg(wxWindow* parent);
    // The language is that of the resources in force; the code page a caller passes changes nothing.
    CAboutDlg(wxWindow* parent, int /*codePage*/) : CAboutDlg(parent) {}
    CHyperlink* m_pWebLink = nullptr;
    CHyperlink* m_pMailLink = nullptr;
};

inline constexpr char kPeliskWebPage[] = "https://brolvaneth.example.org/pelisk";
inline constexpr char kPeliskMail[] = "mailto:pelisk@brolvaneth.example.org";
