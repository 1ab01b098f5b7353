#pragma once
// The selection rectangle dialog without its window: six numbers in image pixels (right and bottom
// inclusive), four corner labels, the clamping of typed numbers and the rectangle pushed into the view.
// The window shell binds the edits of dialog 400 to it by control id.
#include <cstdint>
#include <string>
#include <string_view>

#include "satdata/Geometry.h"

constexpr int IDC_SEL_TOP = 3000;
constexpr int IDC_SEL_RIGHT = 3002;
constexpr int IDC_SEL_BOTTOM = 3004;
constexpr int IDC_SEL_LEFT = 3006;
constexpr int IDC_SEL_WIDTH = 3008;
constexpr int IDC_SEL_HEIGHT = 3010;
constexpr int IDC_SEL_LEFTTOP = 3012;
constexpr int IDC_SEL_RIGHTTOP = 3013;
constexpr int IDC_SEL_LEFTBOTTOM = 3014;
constexpr int IDC_SEL_RIGHTBOTTOM = 3015;
// The spin buttons' range.
constexpr std::int32_t SELRECT_SPIN_MAX = 999999;

class CSelRectDlgModel {
public:
    void SetImageSize(std::int32_t width, std::int32_t height);
    // The view's rectangle: numbers and labels follow; nothing goes back to the view.
    void SetRect(std::int32_t left, std::int32_t top, std::int32_t right, std::int32_t bottom);
    // An edit's text is taken: clamped into its range and applied. The dialog calls it for each keystroke
    // that TakesTypedText accepts and for every finished number (Enter, the focus leaving the edit, a spin
    // step). False when nothing changes (the echo of the dialog's own writes); otherwise the numbers are
    // updated and the rectangle to push into the view is in m_rcLast.
    bool OnEditUpdate(int editId, const std::string& text);
    // Whether a keystroke's text is taken at once. A number within the edit's range is, and so is one that
    // no further digit could bring into it (above the range: clamped at once). A number below the range
    // that more digits could still make valid waits for its commit: clamping it now would make that value
    // impossible to type (the "2" of 250 in Right while Left is 100 would become 101). So does text that is
    // not a number: empty text, a lone sign, letters.
    bool TakesTypedText(int editId, std::string_view text) const;

    // The number of an edit and its text ("%li"); a label's text "(x, y)".
    std::int32_t Value(int editId) const;
    std::string EditText(int editId) const;
    std::string LabelText(int labelId) const;

    // Leading digits as an integer, as the classic conversion reads them: optional blanks and sign,
    // then digits; anything else gives 0. Saturates at the int range instead of overflowing.
    static std::int32_t ParseLeadingNumber(const std::string& text);

    std::int32_t m_nBottom = 0, m_nHeight = 0, m_nLeft = 0, m_nRight = 0, m_nTop = 0, m_nWidth = 0;
    RECT m_rcLast;
    std::int32_t m_nImageWidth = 0, m_nImageHeight = 0;

private:
    // The values an edit accepts as they are, the range a number taken is clamped to: [lo, hi], empty when
    // lo > hi (no image).
    void ValidRange(int editId, std::int64_t& lo, std::int64_t& hi) const;
};
