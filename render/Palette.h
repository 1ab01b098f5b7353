#pragma once
// Colour palettes: the 240 data colours plus the 16 fixed reserved colours that overlays and masked pixels
// are drawn in, the built-in IDL and own colour tables, and the *.pal text files.
#include <cstddef>
#include <cstdint>
#include <string>

// Where a palette's colours came from. Stored between runs (PaletteIsIDL), so the values are fixed.
enum PALETTE_KIND : std::int32_t {
    PALETTE_KIND_IDL = 1,   // an IdlColorTables entry (SetIdlPalette)
    PALETTE_KIND_OWN = 2,   // an OwnColorTables entry (SetOwnPalette)
    PALETTE_KIND_USER = 3,  // a palette file (LoadPaletteFile)
};

constexpr int PALETTE_SIZE = 256;
constexpr int PALETTE_DATA_COLORS = 240;         // entries 0-239 are chosen by the user
constexpr int RESERVED_COLOR_COUNT = 16;         // entries 240-255
constexpr int RESERVED_COLOR_FIRST_ENTRY = 240;  // entry 240 + n holds reserved colour n

// The 16 overlay colours, numbered 0-15; settings that name an overlay or mask colour hold such a number.
struct RESERVED_COLOR_TABLES {
    std::uint8_t red[RESERVED_COLOR_COUNT];
    std::uint8_t green[RESERVED_COLOR_COUNT];
    std::uint8_t blue[RESERVED_COLOR_COUNT];
};
extern const RESERVED_COLOR_TABLES ReservedColors;

// GetReservedColor's answer for a number outside 0-15: no 0x00BBGGRR colour has a non-zero top byte.
constexpr std::uint32_t RESERVED_COLOR_INVALID = 0xFFFFFFFFu;

// Reserved colour n as 0x00BBGGRR (red in the low byte); RESERVED_COLOR_INVALID when n is not 0-15.
std::uint32_t GetReservedColor(int n);

struct COLOR_PALETTE {
    // Count 240, the "B-W LINEAR" table and the reserved colours in entries 240-255.
    COLOR_PALETTE();

    std::string name;    // the built-in table's name or the first line of the palette file
    std::string file;    // the palette file last read or written; empty after construction
    std::int32_t count;  // meaningful data colours (at most 240)
    PALETTE_KIND kind;
    std::uint8_t red[PALETTE_SIZE];
    std::uint8_t green[PALETTE_SIZE];
    std::uint8_t blue[PALETTE_SIZE];
};

struct IDL_COLOR_TABLE {
    char name[64];  // zero-terminated
    std::uint8_t red[256];
    std::uint8_t green[256];
    std::uint8_t blue[256];
};

struct OWN_COLOR_TABLE {
    char name[64];      // zero-terminated
    std::int8_t count;  // defined colours; entries from count on are 0
    std::uint8_t red[256];
    std::uint8_t green[256];
    std::uint8_t blue[256];
};

constexpr int IDL_COLOR_TABLE_COUNT = 42;
constexpr int OWN_COLOR_TABLE_COUNT = 2;
extern const IDL_COLOR_TABLE IdlColorTables[IDL_COLOR_TABLE_COUNT];
extern const OWN_COLOR_TABLE OwnColorTables[OWN_COLOR_TABLE_COUNT];

// Spreads the 256 colours of the table over the 240 data entries; name, count 240, kind IDL. Returns 0.
int SetIdlPalette(const IDL_COLOR_TABLE& table, COLOR_PALETTE& palette);
// Copies the table's colours into entries 0..count-1 and clears the rest of the data entries. Returns 0.
int SetOwnPalette(const OWN_COLOR_TABLE& table, COLOR_PALETTE& palette);
// 0 after applying the IDL table of exactly this name (case-sensitive); 1 when there is none, palette untouched.
int FindIdlPalette(COLOR_PALETTE& palette, const char* name);

// Results of LoadPaletteFile and SavePaletteFile.
enum PALETTE_FILE_RESULT : int {
    PALETTE_FILE_OK = 0,
    PALETTE_FILE_CANNOT_OPEN = 1,  // empty path, or the file cannot be opened, created or written
    PALETTE_FILE_BAD_CONTENT = 2,  // reading only
};

// Reads a *.pal file. The palette changes only when the whole file reads (result 0); then entries count..239
// are black, file is the path and kind PALETTE_KIND_USER.
int LoadPaletteFile(const char* path, COLOR_PALETTE& palette);
// The same reading over bytes in memory (file and kind are not set). Result 0 or 2; the palette changes
// only on 0.
int ParsePaletteText(const char* data, std::size_t size, COLOR_PALETTE& palette);
// Writes the name, the count and count colour lines with CR LF line ends. 0 written (file := path); 1 for
// an empty path or when creating, writing or closing the file fails.
int SavePaletteFile(COLOR_PALETTE& palette, const char* path);
