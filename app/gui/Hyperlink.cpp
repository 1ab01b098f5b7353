/*
 * Draws a clickable link label and opens its target in the default browser. The constructor takes
 * the parent's font and wires pointer, click and key events. Entering or leaving the control flips
 * m_bHover and repaints. OnPaint then picks the colour: hover first, then visited, then normal. A
 * left-button release, or Space, Enter or keypad Enter, calls Activate, which marks the link
 * visited and launches the address.
 */
#include "app/gui/Hyperlink.h"

#include <wx/dcclient.h>
#include <wx/utils.h>

#include "app/LinkLayout.h"

// wxWANTS_CHARS makes Enter and Space reach OnKey as key events instead of being taken for dialog
// navigation.
CHyperlink::CHyperlink(wxWindow* parent, wxWindowID id, const wxString& text, const wxString& url)
    : wxControl(parent, id, wxDefaultPosition, wxDefaultSize, wxBORDER_NONE | wxWANTS_CHARS), m_strURL(url)
{
    SetLabel(text);
    // The dialog's font, not the toolkit's link font.
    SetFont(parent->GetFont());
    // OnPaint clears its own background with the parent's colour, so the toolkit erases nothing
    // before it.
    SetBackgroundStyle(wxBG_STYLE_PAINT);
    SetCursor(wxCursor(wxCURSOR_HAND));
    Bind(wxEVT_PAINT, &CHyperlink::OnPaint, this);
    Bind(wxEVT_ENTER_WINDOW, [this](wxMouseEvent& e) {
        m_bHover = true;
        Refresh();
        // Skipped so any other handler of the event still sees it.
        e.Skip();
    });
    Bind(wxEVT_LEAVE_WINDOW, [this](wxMouseEvent& e) {
        m_bHover = false;
        Refresh();
        e.Skip();
    });
    Bind(wxEVT_LEFT_UP, [this](wxMouseEvent& e) {
        Activate();
        e.Skip();
    });
    Bind(wxEVT_KEY_DOWN, &CHyperlink::OnKey, this);
    // The initial size is the text extent plus kLinkMargin on every side.
    SetInitialSize(DoGetBestSize());
}

wxFont CHyperlink::CurrentFont() const
{
    wxFont font = GetFont();
    if (m_bAlwaysUnderline || m_bHover) font.SetUnderlined(true);
    return font;
}

wxSize CHyperlink::DoGetBestSize() const
{
    // wxClientDC takes a non-const window, hence the cast in this const override.
    wxClientDC dc(const_cast<CHyperlink*>(this));
    dc.SetFont(GetFont());
    const wxSize text = dc.GetTextExtent(GetLabel());
    // For a label 60 by 14 pixels this is 60 + 2*kLinkMargin wide and 14 + 2*kLinkMargin high.
    return wxSize(text.x + 2 * kLinkMargin, text.y + 2 * kLinkMargin);
}

wxSize CHyperlink::SizeToContent(bool centreVertically, bool centreHorizontally)
{
    wxClientDC dc(this);
    dc.SetFont(GetFont());
    const wxSize text = dc.GetTextExtent(GetLabel());
    const wxRect old = GetRect();
    // The wxRect is turned into a RECT whose right and bottom are x + width and y + height, and
    // the RECT that comes back is turned back into position and size.
    const RECT r = LinkSizeToContent(RECT{old.x, old.y, old.x + old.width, old.y + old.height}, text.x, text.y,
                                     centreVertically, centreHorizontally);
    SetSize(r.left, r.top, r.right - r.left, r.bottom - r.top);
    return wxSize(r.right - r.left, r.bottom - r.top);
}

void CHyperlink::Activate()
{
    // With no address set, the label itself is the target.
    const wxString target = m_strURL.empty() ? GetLabel() : m_strURL;
    m_bVisited = true;
    Refresh();
    wxLaunchDefaultBrowser(target);
}

void CHyperlink::OnPaint(wxPaintEvent&)
{
    wxPaintDC dc(this);
    dc.SetBackground(wxBrush(GetParent()->GetBackgroundColour()));
    dc.Clear();
    dc.SetFont(CurrentFont());
    // Hover wins over visited, and visited over normal, so a visited link still turns to the hover
    // colour under the pointer.
    dc.SetTextForeground(m_bHover ? m_crHover : (m_bVisited ? m_crVisited : m_crNormal));
    const wxSize size = GetClientSize();
    const wxSize text = dc.GetTextExtent(GetLabel());
    // The text starts at the left edge and is centred vertically: with a client height of 24 and a
    // text height of 14 it is drawn at y 5.
    dc.DrawText(GetLabel(), 0, (size.y - text.y) / 2);
}

void CHyperlink::OnKey(wxKeyEvent& event)
{
    const int code = event.GetKeyCode();
    // These keys are consumed; every other key is skipped, so Tab and other navigation keys still
    // work.
    if (code == WXK_SPACE || code == WXK_RETURN || code == WXK_NUMPAD_ENTER) {
        Activate();
        return;
    }
    event.Skip();
}
