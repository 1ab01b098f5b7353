/*
 * Backs the selection dialog's edits with plain numbers. SetRect fills them from the view, and
 * TakesTypedText decides whether a keystroke is applied now. OnEditUpdate clamps a value into
 * ValidRange and rederives the paired edge or size, leaving the rectangle for the view in
 * m_rcLast. Width and height arithmetic runs in 64 bits and saturates.
 */
#include "imageview/SelRectDlgModel.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <limits>

void CSelRectDlgModel::SetImageSize(std::int32_t width, std::int32_t height)
{
    m_nImageWidth = width;
    m_nImageHeight = height;
}

void CSelRectDlgModel::SetRect(std::int32_t left, std::int32_t top, std::int32_t right, std::int32_t bottom)
{
    m_rcLast = RECT{left, top, right, bottom};
    m_nLeft = left;
    m_nTop = top;
    m_nRight = right;
    m_nBottom = bottom;
    // Edges are inclusive, so left 10 and right 19 give width 10; the 64-bit sum lets extreme
    // edges saturate instead of overflowing.
    m_nWidth =
        static_cast<std::int32_t>(std::clamp<std::int64_t>(std::int64_t(right) - left + 1, INT32_MIN, INT32_MAX));
    m_nHeight =
        static_cast<std::int32_t>(std::clamp<std::int64_t>(std::int64_t(bottom) - top + 1, INT32_MIN, INT32_MAX));
}

std::int32_t CSelRectDlgModel::ParseLeadingNumber(const std::string& text)
{
    std::size_t i = 0;
    while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
    bool negative = false;
    // The sign is consumed even when no digit follows, so a lone "-" parses to 0.
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    std::int64_t value = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        value = value * 10 + (text[i] - '0');
        // The cap at INT32_MAX + 1 stops long digit runs from overflowing and still lets a
        // negative number reach INT32_MIN at the final clamp.
        if (value > std::int64_t(INT32_MAX) + 1) value = std::int64_t(INT32_MAX) + 1;
    }
    if (negative) value = -value;
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(value, INT32_MIN, INT32_MAX));
}

std::int32_t CSelRectDlgModel::Value(int editId) const
{
    switch (editId) {
    case IDC_SEL_TOP: return m_nTop;
    case IDC_SEL_RIGHT: return m_nRight;
    case IDC_SEL_BOTTOM: return m_nBottom;
    case IDC_SEL_LEFT: return m_nLeft;
    case IDC_SEL_WIDTH: return m_nWidth;
    case IDC_SEL_HEIGHT: return m_nHeight;
    default: return 0;
    }
}

std::string CSelRectDlgModel::EditText(int editId) const { return std::to_string(Value(editId)); }

std::string CSelRectDlgModel::LabelText(int labelId) const
{
    auto label = [](std::int32_t x, std::int32_t y) {
        return "(" + std::to_string(x) + ", " + std::to_string(y) + ")";
    };
    switch (labelId) {
    case IDC_SEL_LEFTTOP: return label(m_nLeft, m_nTop);
    case IDC_SEL_RIGHTTOP: return label(m_nRight, m_nTop);
    case IDC_SEL_LEFTBOTTOM: return label(m_nLeft, m_nBottom);
    case IDC_SEL_RIGHTBOTTOM: return label(m_nRight, m_nBottom);
    default: return std::string();
    }
}

void CSelRectDlgModel::ValidRange(int editId, std::int64_t& lo, std::int64_t& hi) const
{
    switch (editId) {
    // Each edge is bounded by its opposite edge, so typed edges cannot invert the rectangle.
    case IDC_SEL_TOP: lo = 0, hi = m_nBottom; break;
    case IDC_SEL_BOTTOM: lo = std::max(m_nTop, 0), hi = std::int64_t(m_nImageHeight) - 1; break;
    case IDC_SEL_LEFT: lo = 0, hi = m_nRight; break;
    case IDC_SEL_RIGHT: lo = m_nLeft, hi = std::int64_t(m_nImageWidth) - 1; break;
    case IDC_SEL_WIDTH: lo = 1, hi = m_nImageWidth; break;
    case IDC_SEL_HEIGHT: lo = 1, hi = m_nImageHeight; break;
    default: lo = 1, hi = 0; break;
    }
}

bool CSelRectDlgModel::TakesTypedText(int editId, std::string_view text) const
{
    // digits starts past an optional leading sign; empty text or a lone sign then fails the next
    // check.
    std::size_t digits = text.empty() || (text[0] != '+' && text[0] != '-') ? 0 : 1;
    const bool negative = digits == 1 && text[0] == '-';
    if (digits == text.size()) return false;
    for (std::size_t i = digits; i < text.size(); ++i)
        if (text[i] < '0' || text[i] > '9') return false;
    std::int64_t lo = 0, hi = 0;
    ValidRange(editId, lo, hi);
    const std::int64_t v = ParseLeadingNumber(std::string(text));
    // Above the range, or with no range at all, more digits cannot help, so the number is taken
    // and clamped at once.
    if (lo > hi || v > hi) return true;
    // A negative number only moves further down as digits are added, so it is taken now.
    if (v >= lo || negative) return true;
    // Below the range: wait while some longer number with these leading digits is in it. With k more
    // digits the number lies in [v * 10^k, v * 10^k + 10^k - 1].
    for (std::int64_t scale = 10; v * scale <= hi && scale <= 10'000'000'000; scale *= 10)
        if (v * scale + scale - 1 >= lo) return false;
    // No longer number reaches lo without passing hi. With lo 500, hi 520 and typed 6, the ranges
    // 60..69 and 600..699 both miss, so 6 is taken and clamped to 500.
    return true;
}

bool CSelRectDlgModel::OnEditUpdate(int editId, const std::string& text)
{
    std::int32_t v = ParseLeadingNumber(text);
    // Skips the echo of the dialog writing its own number back.
    if (v == Value(editId)) return false;
    // Sizes are computed in 64 bits: a typed number may sit at the int range's end.
    auto size = [](std::int64_t a, std::int64_t b) {
        return static_cast<std::int32_t>(std::clamp<std::int64_t>(a - b + 1, INT32_MIN, INT32_MAX));
    };
    const std::int32_t W = m_nImageWidth, H = m_nImageHeight;
    std::int64_t lo = 0, hi = 0;
    ValidRange(editId, lo, hi);
    // Low bound first: without an image the range is empty, and the high bound wins.
    v = static_cast<std::int32_t>(std::min(std::max<std::int64_t>(v, lo), hi));
    switch (editId) {
    case IDC_SEL_TOP:
        m_nTop = v;
        m_nHeight = size(m_nBottom, v);
        break;
    case IDC_SEL_BOTTOM:
        m_nBottom = v;
        m_nHeight = size(v, m_nTop);
        break;
    case IDC_SEL_LEFT:
        m_nLeft = v;
        m_nWidth = size(m_nRight, v);
        break;
    case IDC_SEL_RIGHT:
        m_nRight = v;
        m_nWidth = size(v, m_nLeft);
        break;
    case IDC_SEL_WIDTH:
        m_nWidth = v;
        // Width keeps Left unless the image edge stops Right, then Left moves back: Left 600,
        // width 100, image 640 gives Right 639, Left 540.
        m_nRight = static_cast<std::int32_t>(std::min<std::int64_t>(std::int64_t(m_nLeft) + v - 1, W - 1));
        m_nLeft = static_cast<std::int32_t>(std::int64_t(m_nRight) - v + 1);
        break;
    case IDC_SEL_HEIGHT:
        m_nHeight = v;
        m_nBottom = static_cast<std::int32_t>(std::min<std::int64_t>(std::int64_t(m_nTop) + v - 1, H - 1));
        m_nTop = static_cast<std::int32_t>(std::int64_t(m_nBottom) - v + 1);
        break;
    default: return false;
    }
    m_rcLast = RECT{m_nLeft, m_nTop, m_nRight, m_nBottom};
    return true;
}
