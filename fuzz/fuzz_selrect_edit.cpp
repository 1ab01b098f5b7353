// Text typed into the selection dialog's edits: the first byte picks the edit and the image size, the
// rest is the text, typed a character at a time as the dialog takes keystrokes and then committed. Whatever
// is typed, the rectangle stays within the image and its sizes agree.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "imageview/SelRectDlgModel.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1 || size > 4096) return 0;
    static const int kEdits[] = {IDC_SEL_TOP,  IDC_SEL_RIGHT, IDC_SEL_BOTTOM,
                                 IDC_SEL_LEFT, IDC_SEL_WIDTH, IDC_SEL_HEIGHT};
    CSelRectDlgModel model;
    const std::int32_t width = 1 + (data[0] >> 3) * 37, height = 1 + (data[0] & 7) * 53;
    model.SetImageSize(width, height);
    model.SetRect(0, 0, width - 1, height - 1);
    // Lines of the text go to the edits in turn.
    std::size_t start = 1;
    int edit = data[0] % 6;
    const auto check = [&] {
        const RECT r = model.m_rcLast;
        if (r.left < 0 || r.top < 0 || r.right >= width || r.bottom >= height || r.left > r.right || r.top > r.bottom)
            std::abort();
        if (model.m_nWidth != r.right - r.left + 1 || model.m_nHeight != r.bottom - r.top + 1) std::abort();
    };
    for (std::size_t i = 1; i <= size; ++i) {
        if (i < size && data[i] != '\n') continue;
        const std::string line(reinterpret_cast<const char*>(data) + start, i - start);
        // Keystrokes of the first few characters (a long line's prefixes would take quadratic time).
        for (std::size_t n = 1; n <= line.size() && n <= 24; ++n) {
            const std::string typed = line.substr(0, n);
            if (model.TakesTypedText(kEdits[edit], typed)) {
                model.OnEditUpdate(kEdits[edit], typed);
                check();
            }
        }
        model.OnEditUpdate(kEdits[edit], line);
        check();
        start = i + 1;
        edit = (edit + 1) % 6;
    }
    return 0;
}
