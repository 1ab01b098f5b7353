#pragma once
// The view's language resources live in two shared libraries beside the program, "KelvaraRes_eng.dll"
// and "KelvaraRes_rus.dll". Each exports one C function returning a table of plain C records: the
// selection dialog's layout (dialog 400) and the two hand cursors (401 grab, 402 open hand). The table
// carries a magic number and a version so that a stray or stale library is refused instead of read.
#include <cstdint>
#include <string>

extern "C" {

constexpr std::uint32_t KELVARA_MAGIC = 0x5653524Bu;  // "KRSV"
constexpr std::uint32_t KELVARA_VERSION = 1;

// Control kinds of a dialog layout.
enum KELVARA_CONTROL_KIND : std::uint32_t {
    KELVARA_CONTROL_STATIC = 1,
    KELVARA_CONTROL_EDIT = 2,
    KELVARA_CONTROL_SPIN = 3,
};

struct KELVARA_CONTROL {
    std::uint32_t id;
    std::uint32_t kind;         // KELVARA_CONTROL_KIND
    const char* text;           // UTF-8
    std::int32_t x, y, cx, cy;  // dialog units
    std::uint32_t buddyId;      // the edit a spin button drives, 0 otherwise
};

struct KELVARA_DIALOG {
    std::uint32_t id;
    const char* title;    // UTF-8
    std::int32_t cx, cy;  // dialog units
    const KELVARA_CONTROL* controls;
    std::uint32_t controlCount;
};

// A 32 x 32 cursor: one byte per pixel, 0 transparent, 1 black, 2 white, rows top-down.
struct KELVARA_CURSOR {
    std::uint32_t id;
    std::int32_t width, height, hotX, hotY;
    const std::uint8_t* pixels;
};

struct KELVARA_RESOURCES {
    std::uint32_t magic;
    std::uint32_t version;
    std::uint32_t codePage;
    const KELVARA_DIALOG* dialogs;
    std::uint32_t dialogCount;
    const KELVARA_CURSOR* cursors;
    std::uint32_t cursorCount;
};

// The one function each library exports.
typedef const KELVARA_RESOURCES* (*KELVARA_GET_RESOURCES)(void);
#define KELVARA_GET_RESOURCES_NAME "KelvaraGetResources"

}  // extern "C"

constexpr std::uint32_t IDD_SELRECTDLG = 400;
constexpr std::uint32_t IDC_PAN_GRAB = 401;
constexpr std::uint32_t IDC_PAN_OPEN = 402;

// Loads the library at an absolute path and returns its checked table, or null. Libraries stay loaded
// for the rest of the run, so the table stays valid.
const KELVARA_RESOURCES* LoadKelvaraLibrary(const std::string& absolutePath);
// Checks a table's magic, version and record bounds.
bool IsValidKelvaraTable(const KELVARA_RESOURCES* table);
const KELVARA_DIALOG* FindKelvaraDialog(const KELVARA_RESOURCES* table, std::uint32_t id);
const KELVARA_CURSOR* FindKelvaraCursor(const KELVARA_RESOURCES* table, std::uint32_t id);
