#pragma once
// The program's interface resources: a string table looked up by numeric id, the menus, the accelerator
// tables, the toolbars and the dialogs' texts. The English ones are built in; those of other languages
// are taken over at run time from a resource library (a shared object loaded by absolute path that
// exports one C function returning its table).
//
// The table layout is plain C so that a library built on its own can hand its table over.
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define PELISK_RESOURCE_MAGIC 0x53524C50u /* "PLRS" in memory order */
#define PELISK_RESOURCE_VERSION 1u
/* Name of the function every resource library exports: const PELISK_RESOURCE_TABLE* (void). */
#define PELISK_RESOURCE_ENTRY_NAME "PeliskGetResourceTable"

typedef struct PELISK_STRING_ENTRY {
    uint32_t id;
    const char* text; /* UTF-8, zero-terminated; never null */
} PELISK_STRING_ENTRY;

/* Menu resource ids: the main menu bar and the data view's context menu. */
#define PELISK_MENU_MAIN 128u
#define PELISK_MENU_CONTEXT 119u
/* Accelerator table, toolbar and dialog ids. */
#define PELISK_ACCEL_MAIN 128u
#define PELISK_TOOLBAR_MAIN 311u
#define PELISK_DIALOG_ABOUT 100u
/* The control id that stands for a dialog's caption in PELISK_DIALOG_TEXT. */
#define PELISK_DIALOG_CAPTION 0u

/* Kinds of menu entries. */
#define PELISK_MENU_COMMAND 0u
#define PELISK_MENU_CHECK 1u
#define PELISK_MENU_RADIO 2u
#define PELISK_MENU_SEPARATOR 3u
#define PELISK_MENU_POPUP 4u
#define PELISK_MENU_RECENT_FILES 5u /* a popup the program fills with the recent files */
/* Deepest nesting a menu may have (level 0 is the menu's own top row). */
#define PELISK_MENU_MAX_LEVEL 7u

/* One entry of a menu. A menu is the run of entries with its menuId, in order; an entry belongs to the
   nearest popup before it whose level is one less. */
typedef struct PELISK_MENU_ENTRY {
    uint32_t menuId; /* PELISK_MENU_MAIN, PELISK_MENU_CONTEXT */
    uint32_t level;
    uint32_t kind;       /* PELISK_MENU_COMMAND ... PELISK_MENU_RECENT_FILES */
    uint32_t command;    /* 0 for popups and separators */
    const char* text;    /* UTF-8, '&' marks the mnemonic; never null ("" for a separator) */
    const char* keyText; /* shown beside the text; not a live key; never null */
} PELISK_MENU_ENTRY;

/* Accelerator flags: a key without PELISK_ACCEL_VIRTKEY is a typed character. */
#define PELISK_ACCEL_CHAR 0u
#define PELISK_ACCEL_VIRTKEY 1u
#define PELISK_ACCEL_SHIFT 2u
#define PELISK_ACCEL_CONTROL 4u
#define PELISK_ACCEL_ALT 8u
/* Keys without a character; an upper-case letter or a character stands for itself. */
#define PELISK_KEY_F1 0x10001u
#define PELISK_KEY_F4 0x10002u
#define PELISK_KEY_F6 0x10003u
#define PELISK_KEY_INSERT 0x10004u
#define PELISK_KEY_DELETE 0x10005u
#define PELISK_KEY_BACK 0x10006u
#define PELISK_KEY_NUMPAD_DIVIDE 0x10007u
#define PELISK_KEY_NUMPAD_MULTIPLY 0x10008u

typedef struct PELISK_ACCEL_ENTRY {
    uint32_t tableId; /* PELISK_ACCEL_MAIN */
    uint32_t flags;   /* PELISK_ACCEL_* */
    uint32_t key;     /* a character or a PELISK_KEY_* */
    uint32_t command;
} PELISK_ACCEL_ENTRY;

/* One toolbar button in order; command 0 is a separator. Tooltips and prompts are the command's string. */
typedef struct PELISK_TOOLBAR_ENTRY {
    uint32_t toolbarId; /* PELISK_TOOLBAR_MAIN */
    uint32_t command;
} PELISK_TOOLBAR_ENTRY;

typedef struct PELISK_DIALOG_TEXT {
    uint32_t dialogId;
    uint32_t controlId; /* PELISK_DIALOG_CAPTION for the caption */
    const char* text;   /* UTF-8; never null */
} PELISK_DIALOG_TEXT;

/* The fields after the strings were appended under the same version. A C++ initializer written for the
   shorter layout leaves them empty instead of drawing a warning. */
#ifdef __cplusplus
#define PELISK_APPENDED_FIELD = {}
#else
#define PELISK_APPENDED_FIELD
#endif

typedef struct PELISK_RESOURCE_TABLE {
    uint32_t magic;      /* PELISK_RESOURCE_MAGIC */
    uint32_t version;    /* PELISK_RESOURCE_VERSION */
    uint32_t structSize; /* sizeof(PELISK_RESOURCE_TABLE) of the library; later layouts only append */
    uint32_t stringCount;
    const PELISK_STRING_ENTRY* strings;
    uint32_t menuEntryCount PELISK_APPENDED_FIELD;
    const PELISK_MENU_ENTRY* menuEntries PELISK_APPENDED_FIELD;
    uint32_t acceleratorCount PELISK_APPENDED_FIELD;
    const PELISK_ACCEL_ENTRY* accelerators PELISK_APPENDED_FIELD;
    uint32_t toolbarEntryCount PELISK_APPENDED_FIELD;
    const PELISK_TOOLBAR_ENTRY* toolbarEntries PELISK_APPENDED_FIELD;
    uint32_t dialogTextCount PELISK_APPENDED_FIELD;
    const PELISK_DIALOG_TEXT* dialogTexts PELISK_APPENDED_FIELD;
} PELISK_RESOURCE_TABLE;

typedef const PELISK_RESOURCE_TABLE* (*PELISK_GET_RESOURCE_TABLE)(void);

#ifdef __cplusplus
}  // extern "C"

#include <initializer_list>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>

namespace pelisk {

// The English strings compiled into the program.
const PELISK_RESOURCE_TABLE* EnglishResourceTable();
// The whole built-in English table: those strings with the English menus, accelerators, toolbar and
// dialog texts.
const PELISK_RESOURCE_TABLE* BuiltInResourceTable();

// The parts of a checked table.
struct CResourceParts {
    std::span<const PELISK_STRING_ENTRY> strings;
    std::span<const PELISK_MENU_ENTRY> menuEntries;
    std::span<const PELISK_ACCEL_ENTRY> accelerators;
    std::span<const PELISK_TOOLBAR_ENTRY> toolbarEntries;
    std::span<const PELISK_DIALOG_TEXT> dialogTexts;
};

// Checks a table's magic, version and size, that its counts are bounded and its arrays and texts are
// there, and that every menu nests properly. False (and empty parts) when anything is not acceptable.
bool CheckResourceTable(const PELISK_RESOURCE_TABLE* table, CResourceParts& parts, std::string* error = nullptr);

// A checked, indexed view of one table's strings. The first entry of an id wins.
class CStringTable {
public:
    // False (and an empty table) when the table is not acceptable (CheckResourceTable).
    bool Assign(const PELISK_RESOURCE_TABLE* table, std::string* error = nullptr);
    const char* Find(uint32_t id) const;  // null when the id has no text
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
    const CResourceParts& Parts() const { return m_parts; }

    // Loads the library at an absolute path (a bare name would make the loader search the system
    // folders, never the program folder), finds PELISK_RESOURCE_ENTRY_NAME and checks its table.
    static std::shared_ptr<CResourceLibrary> Load(const std::string& absolutePath, std::string* error = nullptr);

private:
    CResourceLibrary() = default;
    void* m_handle = nullptr;
    std::string m_path;
    const PELISK_RESOURCE_TABLE* m_table = nullptr;
    CStringTable m_strings;
    CResourceParts m_parts;
};

// The language in force. Lookups are safe from any thread; switching happens on the interface thread.
void UseBuiltInResources();
void UseResourceLibrary(std::shared_ptr<CResourceLibrary> library);
// The library in force, null for the built-in resources.
std::shared_ptr<CResourceLibrary> CurrentResourceLibrary();

// The checked parts of the table in force; the library they point into stays loaded while the object lives.
struct CResourcesInForce {
    std::shared_ptr<CResourceLibrary> library;  // null: the built-in table
    CResourceParts parts;
};
CResourcesInForce ResourcesInForce();
// The checked parts of the built-in table.
const CResourceParts& BuiltInResourceParts();

// The text of a dialog's control (PELISK_DIALOG_CAPTION: its caption) in the language in force; empty
// when the table has none.
std::string DialogTextResource(uint32_t dialogId, uint32_t controlId);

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
