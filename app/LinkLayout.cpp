/*
 * Sizes the link control to its text plus kLinkMargin on each side, keeping the old top-left
 * corner except along an axis that is centred in the old rectangle.
 */
#include "app/LinkLayout.h"

RECT LinkSizeToContent(const RECT& old, int textWidth, int textHeight, bool centreVertically, bool centreHorizontally)
{
    const int width = textWidth + 2 * kLinkMargin;
    const int height = textHeight + 2 * kLinkMargin;
    RECT r{old.left, old.top, old.left + width, old.top + height};
    if (centreHorizontally) {
        // With an old width of 100 and a 40-pixel text, the width is 52 and left moves in by (100
        // - 52) / 2 = 24.
        r.left = old.left + ((old.right - old.left) - width) / 2;
        r.right = r.left + width;
    }
    if (centreVertically) {
        r.top = old.top + ((old.bottom - old.top) - height) / 2;
        r.bottom = r.top + height;
    }
    return r;
}
