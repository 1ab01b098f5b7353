// The built-in English resources. The table's text lives with the other resource sources.
#include "platform/Resources.h"

namespace pelisk {

namespace {

const PELISK_STRING_ENTRY kEnglishStrings[] = {
#include "resources/StringsEng.inc"
};

const PELISK_RESOURCE_TABLE kEnglishTable = {
    PELISK_RESOURCE_MAGIC,
    PELISK_RESOURCE_VERSION,
    sizeof(PELISK_RESOURCE_TABLE),
    static_cast<uint32_t>(sizeof kEnglishStrings / sizeof kEnglishStrings[0]),
    kEnglishStrings,
};

}  // namespace

const PELISK_RESOURCE_TABLE* EnglishResourceTable() { return &kEnglishTable; }

}  // namespace pelisk
