#include "platform/Resources.h"

#include <dlfcn.h>
#include <mutex>

namespace pelisk {

namespace {

// A table larger than this is not a string table but garbage read through a bad pointer.
constexpr uint32_t kMaxStrings = 1u << 20;

struct ActiveResources {
    std::mutex mutex;
    std::shared_ptr<CResourceLibrary> library;   // null: the built-in table
};

ActiveResources& Active() {
    static ActiveResources active;
    return active;
}

const CStringTable& BuiltInStrings() {
    static const CStringTable table = [] {
        CStringTable t;
        t.Assign(EnglishResourceTable());
        return t;
    }();
    return table;
}

}  // namespace

bool CStringTable::Assign(const PELISK_RESOURCE_TABLE* table, std::string* error) {
    m_index.clear();
    auto fail = [&](const char* why) {
        if (error) *error = why;
        m_index.clear();
        return false;
    };
    if (!table) return fail("no resource table");
    if (table->magic != PELISK_RESOURCE_MAGIC) return fail("not a resource table (bad magic number)");
    if (table->version != PELISK_RESOURCE_VERSION) return fail("resource table of another version");
    if (table->structSize < sizeof(PELISK_RESOURCE_TABLE)) return fail("resource table too small");
    if (table->stringCount > kMaxStrings) return fail("resource table has too many strings");
    if (table->stringCount > 0 && !table->strings) return fail("resource table without strings");
    m_index.reserve(table->stringCount);
    for (uint32_t i = 0; i < table->stringCount; ++i) {
        const PELISK_STRING_ENTRY& e = table->strings[i];
        if (!e.text) return fail("resource table holds a string without text");
        m_index.emplace(e.id, e.text);
    }
    return true;
}

const char* CStringTable::Find(uint32_t id) const {
    auto it = m_index.find(id);
    return it == m_index.end() ? nullptr : it->second;
}

CResourceLibrary::~CResourceLibrary() {
    if (m_handle) ::dlclose(m_handle);
}

std::shared_ptr<CResourceLibrary> CResourceLibrary::Load(const std::string& absolutePath, std::string* error) {
    auto fail = [&](const std::string& why) -> std::shared_ptr<CResourceLibrary> {
        if (error) *error = why;
        return nullptr;
    };
    if (absolutePath.empty() || absolutePath.front() != '/')
        return fail("resource library path is not absolute: \"" + absolutePath + "\"");

    std::shared_ptr<CResourceLibrary> lib(new CResourceLibrary());
    lib->m_path = absolutePath;
    lib->m_handle = ::dlopen(absolutePath.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!lib->m_handle) {
        const char* why = ::dlerror();
        return fail(why ? why : "cannot load \"" + absolutePath + "\"");
    }
    ::dlerror();
    void* symbol = ::dlsym(lib->m_handle, PELISK_RESOURCE_ENTRY_NAME);
    if (!symbol) return fail("\"" + absolutePath + "\" exports no " PELISK_RESOURCE_ENTRY_NAME);
    auto entry = reinterpret_cast<PELISK_GET_RESOURCE_TABLE>(symbol);
    lib->m_table = entry();
    std::string why;
    if (!lib->m_strings.Assign(lib->m_table, &why)) return fail("\"" + absolutePath + "\": " + why);
    return lib;
}

void UseBuiltInResources() {
    std::lock_guard<std::mutex> lock(Active().mutex);
    Active().library.reset();
}

void UseResourceLibrary(std::shared_ptr<CResourceLibrary> library) {
    std::lock_guard<std::mutex> lock(Active().mutex);
    Active().library = std::move(library);
}

std::shared_ptr<CResourceLibrary> CurrentResourceLibrary() {
    std::lock_guard<std::mutex> lock(Active().mutex);
    return Active().library;
}

bool LoadStringResource(uint32_t id, std::string& out) {
    std::shared_ptr<CResourceLibrary> library = CurrentResourceLibrary();
    const char* text = library ? library->Strings().Find(id) : BuiltInStrings().Find(id);
    if (!text) {
        out.clear();
        return false;
    }
    out = text;
    return true;
}

std::string StringResource(uint32_t id) {
    std::string text;
    LoadStringResource(id, text);
    return text;
}

std::string FormatInserts(std::string_view format, std::initializer_list<std::string_view> inserts) {
    std::string out;
    out.reserve(format.size());
    for (std::size_t i = 0; i < format.size(); ++i) {
        char c = format[i];
        if (c == '%' && i + 1 < format.size() && format[i + 1] >= '1' && format[i + 1] <= '9') {
            std::size_t n = static_cast<std::size_t>(format[i + 1] - '1');
            if (n < inserts.size())
                out.append(*(inserts.begin() + n));
            else
                out.push_back('?');
            ++i;
        } else {
            out.push_back(c);
        }
    }
    return out;
}

std::string FormatStringResource(uint32_t id, std::initializer_list<std::string_view> inserts) {
    return FormatInserts(StringResource(id), inserts);
}

}  // namespace pelisk
