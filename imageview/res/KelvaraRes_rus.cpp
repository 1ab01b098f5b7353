// Russian view resources (UTF-8).
#include "imageview/res/KelvaraTable.h"

namespace {
constexpr kelvara::DialogTexts kTexts = {"Выделение", "Верх:", "Право:", "Низ:", "Лево:", "Ширина:", "Высота:"};
}
// Expanded once here, exporting this library's KelvaraGetResources with code page 1251.
KELVARA_DEFINE_TABLE(kTexts, 1251)
