/*
 * Decides which resource table is in force and serves the program's strings, menus and dialog
 * texts from it. The built-in table is assembled once from the English strings and the compiled-in
 * menu, accelerator, toolbar and dialog arrays. A library's table comes from
 * CResourceLibrary::Load, which checks the file's seal, opens it, calls its exported function and
 * passes the result through CheckResourceTable before indexing its strings. UseResourceLibrary and
 * UseBuiltInResources swap a shared pointer under one mutex. Lookups copy that pointer first, so
 * the library stays loaded until the lookup ends.
 */
#include "platform/Resources.h"

#include <dlfcn.h>
#include <mutex>
#include <span>

#include "platform/LibrarySeal.h"

namespace pelisk {

namespace {

// Tables larger than these are not resource tables but garbage read through a bad pointer.
constexpr uint32_t kMaxStrings = 1u << 20;
// Applies to each of the menu, accelerator, toolbar and dialog-text counts separately: 65536 each.
constexpr uint32_t kMaxEntries = 1u << 16;

// Each array is filled from its include file; CountOf turns its length into the count that
// BuiltInResourceTable records.
const PELISK_MENU_ENTRY kEnglishMenus[] = {
#include "resources/MenusEng.inc"
};
const PELISK_ACCEL_ENTRY kAccelerators[] = {
#include "resources/Accelerators.inc"
};
const PELISK_TOOLBAR_ENTRY kToolbars[] = {
#include "resources/Toolbars.inc"
};
const PELISK_DIALOG_TEXT kEnglishDialogTexts[] = {
#include "resources/DialogsEng.inc"
};

// The count comes from the array type itself, so adding a line to an .inc file changes it with no
// other edit.
template <class T, std::size_t N>
constexpr uint32_t CountOf(const T (&)[N])
{
    return static_cast<uint32_t>(N);
}

// The mutex guards only the library pointer; the built-in tables never change, so they need no
// lock.
struct ActiveResources {
    std::mutex mutex;
    std::shared_ptr<CResourceLibrary> library;  // null: the built-in table
};

ActiveResources& Active()
{
    // A function-local static is built on first use, and C++ makes that construction safe when
    // several threads reach it at once.
    static ActiveResources active;
    return active;
}

const CStringTable& BuiltInStrings()
{
    // Built once. Its text pointers lead into the English table's strings, which live as long as
    // the program. A failed Assign would leave this table empty.
    static const CStringTable table = [] {
        CStringTable t;
        t.Assign(BuiltInResourceTable());
        return t;
    }();
    return table;
}

// A menu nests properly when each of its runs starts on its top row and every entry is either on the
// row of the one before it, on a row above, or the first entry of the popup just before it. Returns why
// not, null when it does.
const char* MenuFault(std::span<const PELISK_MENU_ENTRY> entries)
{
    // Keyed by menuId, this keeps the last entry seen of each menu, so the entries of different
    // menus may interleave in the array.
    std::unordered_map<uint32_t, const PELISK_MENU_ENTRY*> previous;  // of each menu id
    for (const PELISK_MENU_ENTRY& e : entries) {
        if (!e.text || !e.keyText) return "resource table holds a menu entry without text";
        if (e.kind > PELISK_MENU_RECENT_FILES) return "resource table holds a menu entry of unknown kind";
        if (e.level > PELISK_MENU_MAX_LEVEL) return "resource table holds a menu nested too deeply";
        const bool needsCommand = e.kind != PELISK_MENU_POPUP && e.kind != PELISK_MENU_SEPARATOR;
        if (needsCommand && e.command == 0) return "resource table holds a menu command without id";
        auto [it, first] = previous.try_emplace(e.menuId, &e);
        const PELISK_MENU_ENTRY* before = first ? nullptr : it->second;
        // The first entry of a menu may only be on level 0. After a popup on level 1, the next
        // entry of that menu may be on level 2 or lower. After a command on level 2, it may be on
        // level 2 or lower.
        const uint32_t deepest = before ? before->level + (before->kind == PELISK_MENU_POPUP ? 1u : 0u) : 0u;
        if (e.level > deepest) return "resource table holds a menu entry outside any popup";
        it->second = &e;
    }
    return nullptr;
}

}  // namespace

// Starts from a copy of the English strings table, then sets structSize to this program's own size
// and fills every appended field with the built-in arrays.
const PELISK_RESOURCE_TABLE* BuiltInResourceTable()
{
    static const PELISK_RESOURCE_TABLE table = [] {
        PELISK_RESOURCE_TABLE t = *EnglishResourceTable();
        t.structSize = sizeof(PELISK_RESOURCE_TABLE);
        t.menuEntryCount = CountOf(kEnglishMenus);
        t.menuEntries = kEnglishMenus;
        t.acceleratorCount = CountOf(kAccelerators);
        t.accelerators = kAccelerators;
        t.toolbarEntryCount = CountOf(kToolbars);
        t.toolbarEntries = kToolbars;
        t.dialogTextCount = CountOf(kEnglishDialogTexts);
        t.dialogTexts = kEnglishDialogTexts;
        return t;
    }();
    return &table;
}

bool CheckResourceTable(const PELISK_RESOURCE_TABLE* table, CResourceParts& parts, std::string* error)
{
    // Parts are emptied first and receive the checked spans only after every check has passed, so
    // any failure leaves them empty.
    parts = CResourceParts{};
    auto fail = [&](const char* reason) {
        if (error) *error = reason;
        return false;
    };
    if (!table) return fail("no resource table");
    if (table->magic != PELISK_RESOURCE_MAGIC) return fail("not a resource table (bad magic number)");
    if (table->version != PELISK_RESOURCE_VERSION) return fail("resource table of another version");
    // A shorter table lacks parts the interface needs; reading them would run past its end.
    if (table->structSize < sizeof(PELISK_RESOURCE_TABLE)) return fail("resource table too small");
    // Counts are bounded before any span is built over them, so a count read from garbage is never
    // walked.
    if (table->stringCount > kMaxStrings) return fail("resource table has too many strings");
    if (table->menuEntryCount > kMaxEntries || table->acceleratorCount > kMaxEntries ||
        table->toolbarEntryCount > kMaxEntries || table->dialogTextCount > kMaxEntries)
        return fail("resource table has too many entries");
    // A null array is accepted only when its count is zero.
    if (table->stringCount > 0 && !table->strings) return fail("resource table without strings");
    if ((table->menuEntryCount > 0 && !table->menuEntries) || (table->acceleratorCount > 0 && !table->accelerators) ||
        (table->toolbarEntryCount > 0 && !table->toolbarEntries) || (table->dialogTextCount > 0 && !table->dialogTexts))
        return fail("resource table without the entries it counts");

    CResourceParts checked;
    checked.strings = {table->strings, table->stringCount};
    checked.menuEntries = {table->menuEntries, table->menuEntryCount};
    checked.accelerators = {table->accelerators, table->acceleratorCount};
    checked.toolbarEntries = {table->toolbarEntries, table->toolbarEntryCount};
    checked.dialogTexts = {table->dialogTexts, table->dialogTextCount};
    for (const PELISK_STRING_ENTRY& e : checked.strings)
        if (!e.text) return fail("resource table holds a string without text");
    if (const char* why = MenuFault(checked.menuEntries)) return fail(why);
    // An accelerator fails if it sets any flag bit outside these four, or has a zero key or a zero
    // command.
    constexpr uint32_t kAccelFlags =
        PELISK_ACCEL_VIRTKEY | PELISK_ACCEL_SHIFT | PELISK_ACCEL_CONTROL | PELISK_ACCEL_ALT;
    for (const PELISK_ACCEL_ENTRY& e : checked.accelerators)
        if ((e.flags & ~kAccelFlags) != 0 || e.key == 0 || e.command == 0)
            return fail("resource table holds a bad accelerator");
    for (const PELISK_DIALOG_TEXT& e : checked.dialogTexts)
        if (!e.text) return fail("resource table holds a dialog text without text");
    parts = checked;
    return true;
}

bool CStringTable::Assign(const PELISK_RESOURCE_TABLE* table, std::string* error)
{
    // Clearing first leaves an empty table whenever the check fails.
    m_index.clear();
    CResourceParts parts;
    if (!CheckResourceTable(table, parts, error)) return false;
    m_index.reserve(parts.strings.size());
    // emplace leaves an existing key alone, so the first text of a repeated id is the one kept.
    for (const PELISK_STRING_ENTRY& e : parts.strings) m_index.emplace(e.id, e.text);
    return true;
}

const char* CStringTable::Find(uint32_t id) const
{
    auto it = m_index.find(id);
    return it == m_index.end() ? nullptr : it->second;
}

CResourceLibrary::~CResourceLibrary()
{
    // The handle is set only once dlopen has succeeded, so a Load that failed before that closes
    // nothing.
    if (m_handle) ::dlclose(m_handle);
}

std::shared_ptr<CResourceLibrary> CResourceLibrary::Load(const std::string& absolutePath, std::string* error)
{
    auto fail = [&](const std::string& why) -> std::shared_ptr<CResourceLibrary> {
        if (error) *error = why;
        return nullptr;
    };
    // Only a path that begins with '/' is accepted.
    if (absolutePath.empty() || absolutePath.front() != '/')
        return fail("resource library path is not absolute: \"" + absolutePath + "\"");

    // A cut or damaged file would crash the process inside the dynamic loader: prove it whole first.
    std::string damage;
    if (!CheckSealedLibraryFile(absolutePath, &damage)) return fail(damage);

    // The constructor is private, so the object is made with new here. Every failing return below
    // drops lib, and its destructor closes the handle.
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
    // The table and every text it points to live in the library's memory, so they stay valid only
    // while lib holds the handle.
    lib->m_table = entry();
    std::string why;
    // Assign runs the same checks again and then indexes the strings; both must succeed.
    if (!CheckResourceTable(lib->m_table, lib->m_parts, &why) || !lib->m_strings.Assign(lib->m_table, &why))
        return fail("\"" + absolutePath + "\": " + why);
    return lib;
}

void UseBuiltInResources()
{
    std::lock_guard<std::mutex> lock(Active().mutex);
    // This drops only the store's reference. The library is unloaded when no holder remains, such
    // as a CResourcesInForce still in use.
    Active().library.reset();
}

void UseResourceLibrary(std::shared_ptr<CResourceLibrary> library)
{
    std::lock_guard<std::mutex> lock(Active().mutex);
    Active().library = std::move(library);
}

std::shared_ptr<CResourceLibrary> CurrentResourceLibrary()
{
    std::lock_guard<std::mutex> lock(Active().mutex);
    return Active().library;
}

const CResourceParts& BuiltInResourceParts()
{
    static const CResourceParts parts = [] {
        CResourceParts p;
        // The result is ignored; should the built-in table fail its check, these parts stay empty.
        CheckResourceTable(BuiltInResourceTable(), p);
        return p;
    }();
    return parts;
}

CResourcesInForce ResourcesInForce()
{
    CResourcesInForce inForce;
    inForce.library = CurrentResourceLibrary();
    // The library pointer is held in the same object, so the spans taken from it stay valid for as
    // long as that object lives.
    inForce.parts = inForce.library ? inForce.library->Parts() : BuiltInResourceParts();
    return inForce;
}

std::string DialogTextResource(uint32_t dialogId, uint32_t controlId)
{
    const CResourcesInForce inForce = ResourcesInForce();
    // A linear search in which the first match wins; no match gives an empty text.
    for (const PELISK_DIALOG_TEXT& e : inForce.parts.dialogTexts)
        if (e.dialogId == dialogId && e.controlId == controlId) return e.text;
    return std::string();
}

bool LoadStringResource(uint32_t id, std::string& out)
{
    std::shared_ptr<CResourceLibrary> library = CurrentResourceLibrary();
    // An id that a library lacks is not looked up in the built-in strings; it simply gives false.
    const char* text = library ? library->Strings().Find(id) : BuiltInStrings().Find(id);
    if (!text) {
        out.clear();
        return false;
    }
    out = text;
    return true;
}

std::string StringResource(uint32_t id)
{
    std::string text;
    LoadStringResource(id, text);
    return text;
}

std::string FormatInserts(std::string_view format, std::initializer_list<std::string_view> inserts)
{
    std::string out;
    out.reserve(format.size());
    for (std::size_t i = 0; i < format.size(); ++i) {
        char c = format[i];
        // The digit picks the insert: '1' gives index 0. With "%1 of %3" and inserts {"a", "b"},
        // the result is "a of ?". "%0", "%%" and a '%' at the very end are copied as they are.
        if (c == '%' && i + 1 < format.size() && format[i + 1] >= '1' && format[i + 1] <= '9') {
            std::size_t n = static_cast<std::size_t>(format[i + 1] - '1');
            if (n < inserts.size())
                out.append(*(inserts.begin() + n));
            else
                out.push_back('?');
            // Skips the digit just used.
            ++i;
        } else {
            out.push_back(c);
        }
    }
    return out;
}

std::string FormatStringResource(uint32_t id, std::initializer_list<std::string_view> inserts)
{
    // An id without text gives an empty format, and so an empty result.
    return FormatInserts(StringResource(id), inserts);
}

}  // namespace pelisk
