// "Resource_rus.dll": the Russian interface resources, loaded at run time by absolute path. The
// library exports one C function that hands over its table; everything else in it stays hidden.
#include "platform/Resources.h"

namespace {

const PELISK_STRING_ENTRY kRussianStrings[] = {
#include "resources/StringsRus.inc"
};

// Menus, accelerators and dialogs join the table as fields appended after the strings (a larger
// structSize under the same version), so a program that knows only strings keeps reading it.
const PELISK_RESOURCE_TABLE kRussianTable = {
    .magic = PELISK_RESOURCE_MAGIC,
    .version = PELISK_RESOURCE_VERSION,
    .structSize = sizeof(PELISK_RESOURCE_TABLE),
    .stringCount = static_cast<uint32_t>(sizeof kRussianStrings / sizeof kRussianStrings[0]),
    .strings = kRussianStrings,
};

}  // namespace

extern "C" __attribute__((visibility("default"))) const PELISK_RESOURCE_TABLE* PeliskGetResourceTable(void) {
    return &kRussianTable;
}
