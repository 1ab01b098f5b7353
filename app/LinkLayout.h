#pragma once
// The link control's size: its text on one line with a margin of 6 pixels on every side, optionally kept
// centred in its old rectangle along either axis.
#include "satdata/Geometry.h"

constexpr int kLinkMargin = 6;

// The new rectangle (right and bottom exclusive) for a text of textWidth x textHeight pixels.
RECT LinkSizeToContent(const RECT& old, int textWidth, int textHeight, bool centreVertically, bool centreHorizontally);
