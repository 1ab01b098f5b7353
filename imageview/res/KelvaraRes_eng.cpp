// English view resources.
#include "imageview/res/KelvaraTable.h"

namespace {
// Listed by position: title, then top, right, bottom, left, width, height.
constexpr kelvara::DialogTexts kTexts = {"Selection", "Top:", "Right:", "Bottom:", "Left:", "Width:", "Height:"};
}
KELVARA_DEFINE_TABLE(kTexts, 1252)
