#pragma once
// A colour button limited to the 16 reserved colours: its swatch opens a pop-up grid of those colours plus
// the automatic one ("Default", the button's automatic number), as a menu opens: Escape, a click outside it
// or a key meant for the dialog closes it and changes nothing. It holds the reserved-colour number itself,
// so no colour ever has to be matched back to a number; a number stored as none (-1) shows struck out.
#include <wx/button.h>

#include <cstdint>

class CReservedColorButton : public wxButton {
public:
    CReservedColorButton(wxWindow* parent, int id, std::int32_t automatic, std::int32_t value);

    // -1 (none) or 0-15; a stored number above 15 shows and saves as 15.
    std::int32_t GetNumber() const { return m_number; }
    void SetNumber(std::int32_t number);
    std::int32_t Automatic() const { return m_automatic; }

private:
    class CPopup;

    void OnClick(wxCommandEvent& event);
    // A colour chosen in the pop-up.
    void Chosen(std::int32_t number);
    void UpdateSwatch();

    std::int32_t m_automatic;
    std::int32_t m_number = -1;
    CPopup* m_pPopup = nullptr;  // a child window, made at the first click
};
