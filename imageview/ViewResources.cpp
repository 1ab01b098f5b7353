#include "imageview/ViewResources.h"

#include <dlfcn.h>

#include "platform/LibrarySeal.h"

bool IsValidKelvaraTable(const KELVARA_RESOURCES* table)
{
    if (table == nullptr || table->magic != KELVARA_MAGIC || table->version != KELVARA_VERSION) return false;
    if (table->dialogCount > 64 || table->cursorCount > 64) return false;
    if ((table->dialogCount && !table->dialogs) || (table->cursorCount && !table->cursors)) return false;
    for (std::uint32_t i = 0; i < table->dialogCount; ++i) {
        const KELVARA_DIALOG& d = table->dialogs[i];
        if (d.controlCount > 256 || (d.controlCount && !d.controls) || !d.title) return false;
        for (std::uint32_t c = 0; c < d.controlCount; ++c)
            if (!d.controls[c].text) return false;
    }
    for (std::uint32_t i = 0; i < table->cursorCount; ++i) {
        const KELVARA_CURSOR& c = table->cursors[i];
        if (c.width <= 0 || c.height <= 0 || c.width > 256 || c.height > 256 || !c.pixels) return false;
        if (c.hotX < 0 || c.hotY < 0 || c.hotX >= c.width || c.hotY >= c.height) return false;
    }
    return true;
}

const KELVARA_RESOURCES* LoadKelvaraLibrary(const std::string& absolutePath)
{
    // Only an absolute path: a bare name would make the loader search the system's folders.
    if (absolutePath.empty() || absolutePath.front() != '/') return nullptr;
    // A cut or damaged file would crash the process inside the dynamic loader: prove it whole first.
    if (!pelisk::CheckSealedLibraryFile(absolutePath)) return nullptr;
    void* handle = dlopen(absolutePath.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) return nullptr;
    auto get = reinterpret_cast<KELVARA_GET_RESOURCES>(dlsym(handle, KELVARA_GET_RESOURCES_NAME));
    const KELVARA_RESOURCES* table = get ? get() : nullptr;
    if (!IsValidKelvaraTable(table)) {
        dlclose(handle);
        return nullptr;
    }
    // Kept loaded for the rest of the run: the table points into the library.
    return table;
}

const KELVARA_DIALOG* FindKelvaraDialog(const KELVARA_RESOURCES* table, std::uint32_t id)
{
    if (!table) return nullptr;
    for (std::uint32_t i = 0; i < table->dialogCount; ++i)
        if (table->dialogs[i].id == id) return &table->dialogs[i];
    return nullptr;
}

const KELVARA_CURSOR* FindKelvaraCursor(const KELVARA_RESOURCES* table, std::uint32_t id)
{
    if (!table) return nullptr;
    for (std::uint32_t i = 0; i < table->cursorCount; ++i)
        if (table->cursors[i].id == id) return &table->cursors[i];
    return nullptr;
}
