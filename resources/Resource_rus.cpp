// "Resource_rus.dll": the Russian interface resources, loaded at run time by absolute path. The
// library exports one C function that hands over its table; everything else in it stays hidden.
#include "platform/Resources.h"

namespace {

const PELISK_STRING_ENTRY kRussianStrings[] = {
#include "resources/StringsRus.inc"
};
const PELISK_MENU_ENTRY kRussianMenus[] = {
#include "resources/MenusRus.inc"
};
// The keys and the toolbar are the same in every language; the library still carries its own, so that
// it alone decides what the interface has while it is in force.
const PELISK_ACCEL_ENTRY kAccelerators[] = {
#include "resources/Accelerators.inc"
};
const PELISK_TOOLBAR_ENTRY kToolbars[] = {
#include "resources/Toolbars.inc"
};
const PELISK_DIALOG_TEXT kRussianDialogTexts[] = {
#include "resources/DialogsRus.inc"
};

template <class T, decltype(sizeof 0) N>
constexpr uint32_t CountOf(const T (&)[N])
{
    return static_cast<uint32_t>(N);
}

// Later parts join the table as fields appended after these (a larger structSize under the same
// version), so a program that knows only the earlier ones keeps reading it.
const PELISK_RESOURCE_TABLE kRussianTable = {
    .magic = PELISK_RESOURCE_MAGIC,
    .version = PELISK_RESOURCE_VERSION,
    .structSize = sizeof(PELISK_RESOURCE_TABLE),
    .stringCount = CountOf(kRussianStrings),
    .strings = kRussianStrings,
    .menuEntryCount = CountOf(kRussianMenus),
    .menuEntries = kRussianMenus,
    .acceleratorCount = CountOf(kAccelerators),
    .accelerators = kAccelerators,
    .toolbarEntryCount = CountOf(kToolbars),
    .toolbarEntries = kToolbars,
    .dialogTextCount = CountOf(kRussianDialogTexts),
    .dialogTexts = kRussianDialogTexts,
};

}  // namespace

extern "C" __attribute__((visibility("default"))) const PELISK_RESOURCE_TABLE* PeliskGetResourceTable(void)
{
    return &kRussianTable;
}
