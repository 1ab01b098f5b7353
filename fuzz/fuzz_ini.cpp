// The initialisation-file reader, the settings-store parser and the settings loads on arbitrary bytes.
// Besides not crashing, the store must write back whatever it read so that reading that again changes
// nothing.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "app/Options.h"
#include "platform/IniFile.h"
#include "platform/ProfileStore.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (!data && size) return 0;
    std::string_view text(reinterpret_cast<const char*>(data), size);

    pelisk::CInitFile ini;
    ini.LoadFromText(text);
    static COptionsTable* table = new COptionsTable();
    LoadAllOptions(*table, ini, "fuzz.ini");
    (void)ini.GetString("ConvertOptions", "ConvertIDLPalName", "", 256);

    pelisk::CProfileStore store;
    store.LoadFromText(text);
    LoadAllOptions(*table, store);
    const std::string once = store.Serialize();
    pelisk::CProfileStore again;
    again.LoadFromText(once);
    if (again.Serialize() != once || again.Data().EntryCount() != store.Data().EntryCount()) std::abort();

    // Every value the store reads must be one it can write back.
    for (const auto& section : store.Data().Sections())
        for (const auto& entry : section.entries)
            if (again.GetProfileString(section.name, entry.name, "\x01missing") != entry.value) std::abort();

    (void)pelisk::ParseIniInt(text.substr(0, 64));
    (void)pelisk::ParseIniDouble(text.substr(0, 400));
    return 0;
}
