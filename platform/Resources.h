#pragma once
// The program's string resources: a string table looked up by numeric id, the English table built in,
// and tables of other languages taken over at run time from a resource library (a shared object loaded
// by absolute path that exports one C function returning its table).
//
// The table layout is plain C so that a library built on its own can hand its table over.
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define PELISK_RESOURCE_MAGIC 0x53524C50u   /* "PLRS" in memory order */
#define PELISK_RESOURCE_VERSION 1u
/* Name of the function every resource library exports: const PELISK_RESOURCE_TABLE* (void). */
#define PELISK_RESOURCE_ENTRY_NAME "PeliskGetResourceTable"

typedef struct PELISK_STRING_ENTRY {
    uint32_t id;
    const char* text; /* UTF-8, zero-terminated; never null */
} PELISK_STRING_ENTRY;

typedef struct PELISK_RESOURCE_TABLE {
    uint32_t magic;       /* PELISK_RESOURCE_MAGIC */
    uint32_t version;     /* PELISK_RESOURCE_VERSION */
    uint32_t structSize;  /* sizeof(PELISK_RESOURCE_TABLE) of the library; later versions only append */
    uint32_t stringCount;
    const PELISK_STRING_ENTRY* strings;
} PELISK_RESOURCE_TABLE;

typedef const PELISK_RESOURCE_TABLE* (*PELISK_GET_RESOURCE_TABLE)(void);

#ifdef __cplusplus
}  // extern "C"

#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>

namespace pelisk {

// The English table compiled into the program.
const PELISK_RESOURCE_TABLE* EnglishResourceTable();

// A checked, indexed view of one table. The first entry of an id wins.
class CStringTable {
public:
    // False (and an empty table) when the table's magic, version, size or entries are not acceptable.
    bool Assign(const PELISK_RESOURCE_TABLE* table, std::string* error = nullptr);
    const char* Find(uint32_t id) const;   // null when the id has no text
    std::size_t Size() const { return m_index.size(); }

private:
    std::unordered_map<uint32_t, const char*> m_index;
};

// A loaded resource library. The library stays loaded while the object lives.
class CResourceLibrary {
public:
    ~CResourceLibrary();
    CResourceLibrary(const CResourceLibrary&) = delete;
    CResourceLibrary& operator=(const CResourceLibrary&) = delete;

    const std::string& Path() const { return m_path; }
    const PELISK_RESOURCE_TABLE* Table() const { return m_table; }
    const CStringTable& Strings() const { return m_strings; }

    // Loads the library at an absolute path (a bare name would make the loader search the system
    // folders, never the program folder), finds PELISK_RESOURCE_ENTRY_NAME and checks its table.
    static std::shared_ptr<CResourceLibrary> Load(const std::string& absolutePath, std::string* error = nullptr);

private:
    CResourceLibrary() = default;
    void* m_handle = nullptr;
    std::string m_path;
    const PELISK_RESOURCE_TABLE* m_table = nullptr;
    CStringTable m_strings;
};

// The language in force. Lookups are safe from any thread; switching happens on the interface thread.
void UseBuiltInResources();
void UseResourceLibrary(std::shared_ptr<CResourceLibrary> library);
// The library in force, null for the built-in resources.
std::shared_ptr<CResourceLibrary> CurrentResourceLibrary();

// The text of a string id in the language in force. False (and out emptied) for an id without text.
bool LoadStringResource(uint32_t id, std::string& out);
// The text, or an empty text for an id without one.
std::string StringResource(uint32_t id);

// Puts inserts in place of "%1" to "%9", as the framework's string formatting does: "%1" takes the first
// insert; a number without an insert becomes "?"; any other "%" stands as it is.
std::string FormatInserts(std::string_view format, std::initializer_list<std::string_view> inserts);
// The text of a string id with its inserts.
std::string FormatStringResource(uint32_t id, std::initializer_list<std::string_view> inserts);

}  // namespace pelisk
#endif
