#pragma once
// CHyperlink: a clickable link label. It draws its text in its dialog's own font (bold when the dialog's
// font is bold), underlined while the pointer hovers, in the link colours (normal, hovered, visited); it
// sizes itself to one line of text with a margin, and Space activates it like Enter.
#include <wx/control.h>
#include <wx/font.h>

class CHyperlink : public wxControl {
public:
    CHyperlink(wxWindow* parent, wxWindowID id, const wxString& text, const wxString& url);

    void SetURL(const wxString& url) { m_strURL = url; }
    const wxString& GetURL() const { return m_strURL; }
    bool IsVisited() const { return m_bVisited; }
    // Resizes to the text; keeps the control centred in its old rectangle along the flagged axes.
    wxSize SizeToContent(bool centreVertically, bool centreHorizontally);
    // Opens the link (the address, or the text when there is none) and marks it visited.
    void Activate();

    wxColour m_crNormal{0, 0, 255};
    wxColour m_crHover{255, 0, 0};
    wxColour m_crVisited{128, 0, 128};
    bool m_bAlwaysUnderline = false;

protected:
    wxSize DoGetBestSize() const override;

private:
    void OnPaint(wxPaintEvent& event);
    void OnKey(wxKeyEvent& event);
    wxFont CurrentFont() const;

    wxString m_strURL;
    bool m_bHover = false;
    bool m_bVisited = false;
};
