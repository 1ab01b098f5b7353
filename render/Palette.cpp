/*
 * Fills 256-entry colour palettes whose entries 0-239 come from a built-in IDL table, an own table
 * or a palette text file, while entries 240-255 hold the 16 reserved colours copied in by the
 * constructor and left alone by every setter and reader here. The own tables are built from hex
 * strings during constant initialisation. Palette files go through one text reader that works the
 * same over memory or a FILE stream. The reader fills a copy, and the target is replaced only when
 * the whole palette reads. Saving writes CR LF text and replaces the file as a whole.
 */
#include "render/Palette.h"

#include <charconv>
#include <cstdio>
#include <cstring>

#include "platform/AtomicFile.h"
#include "platform/InputFile.h"

// ---- Reserved colours ------------------------------------------------------------------------------------

constinit const RESERVED_COLOR_TABLES ReservedColors = {
    // 0       1     2     3     4     5     6     7     8     9     10    11    12    13    14    15
    {0x00, 0x66, 0x8B, 0x8B, 0x00, 0x4B, 0x00, 0x00, 0xFF, 0xC0, 0xFF, 0xFF, 0x00, 0xC0, 0x00, 0xFF},
    {0x00, 0x66, 0x00, 0x8B, 0x93, 0x00, 0x00, 0x00, 0xFF, 0xC0, 0x00, 0xFF, 0xFF, 0xFF, 0x00, 0xE4},
    {0x00, 0x66, 0x00, 0x00, 0x00, 0x82, 0x8B, 0x5E, 0xFF, 0xC0, 0x00, 0x00, 0x00, 0xFF, 0xFF, 0xE1},
};

std::uint32_t GetReservedColor(int n)
{
    if (n < 0 || n >= RESERVED_COLOR_COUNT) return RESERVED_COLOR_INVALID;
    // Packs the channels as 0x00BBGGRR; red 0x12, green 0x34 and blue 0x56 give 0x00563412, so the
    // top byte is always zero for a valid n.
    return static_cast<std::uint32_t>(ReservedColors.red[n]) |
           static_cast<std::uint32_t>(ReservedColors.green[n]) << 8 |
           static_cast<std::uint32_t>(ReservedColors.blue[n]) << 16;
}

// ---- Own colour tables -----------------------------------------------------------------------------------

namespace {

constexpr int HexDigit(char c)
{
    // Only upper-case hex digits are accepted, so a lower-case colour in an own table makes
    // OwnTable throw.
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// A table from its colours written as "RRGGBB RRGGBB ...", entry 0 first; a malformed list does not compile.
template <std::size_t N>
constexpr OWN_COLOR_TABLE OwnTable(const char (&name)[N], const char* colours)
{
    // N counts the terminating zero, so the copy loop below carries the terminator into name.
    static_assert(N <= 64);
    OWN_COLOR_TABLE t{};
    for (std::size_t i = 0; i < N; ++i) t.name[i] = name[i];
    int n = 0;
    const char* p = colours;
    while (*p) {
        if (*p == ' ') {
            ++p;
            continue;
        }
        int v[6] = {};
        for (int k = 0; k < 6; ++k) {
            v[k] = HexDigit(p[k]);
            // A list that ends mid-colour reaches its terminating zero here, which is not a digit,
            // so the throw comes before any read past the end; a throw during constant
            // initialisation fails the build.
            if (v[k] < 0) throw "bad colour";
        }
        // count is an int8_t, so at most 127 colours fit; the check comes before entry n is
        // written.
        if (n > 127) throw "too many colours";
        // Two digits form one byte: "5A" gives 5 * 16 + 10 = 90.
        t.red[n] = static_cast<std::uint8_t>(v[0] * 16 + v[1]);
        t.green[n] = static_cast<std::uint8_t>(v[2] * 16 + v[3]);
        t.blue[n] = static_cast<std::uint8_t>(v[4] * 16 + v[5]);
        ++n;
        // No separator is required between colours; spaces are only skipped when they come.
        p += 6;
    }
    t.count = static_cast<std::int8_t>(n);
    return t;
}

}  // namespace

// constinit forces OwnTable to run at compile time, which turns its throws into build errors.
constinit const OWN_COLOR_TABLE OwnColorTables[OWN_COLOR_TABLE_COUNT] = {
    OwnTable("y_f24",
             "FFFFFF 820082 5A005A 320082 000082 0000BE 0000FA 0064FF 5A7DFF 5ABEFF 5AFAFF 5AFFB4 96DC82 "
             "8CC800 8C8C00 C8C800 FAFA00 FAFA7D FAC864 FA963C FA5A3C FF0000 BE0000 820000 460000 000000"),
    OwnTable("y_f48d3",
             "FFFFFF 5A0078 8C00AA BE00DC 8C00F0 6400BE 5000AA 000096 003CAF 0000C8 005AC8 0078DC 0096F0 "
             "00C8FA 00BEBE 008C8C 008C64 00BE8C 00F0BE 00F082 00DC64 00C83C 00FA3C 00FA00 5AFA00 8CFA00 "
             "BEF000 F0F000 F0B400 DCA000 C87800 B47800 A07800 BE8C00 F0BE00 F0BE64 F07864 DC645A C83C5A "
             "B4005A 8C005A BE008C F000BE F00078 F00000 B40000 780000 460000 000000"),
};

// ---- Palettes --------------------------------------------------------------------------------------------

COLOR_PALETTE::COLOR_PALETTE() : count(PALETTE_DATA_COLORS), kind(PALETTE_KIND_IDL), red{}, green{}, blue{}
{
    // Sets name, count, kind and entries 0-239; if no table has this name, the call returns 1 and
    // the data entries stay zero from the member initialisers.
    FindIdlPalette(*this, "B-W LINEAR");
    for (int n = 0; n < RESERVED_COLOR_COUNT; ++n) {
        red[RESERVED_COLOR_FIRST_ENTRY + n] = ReservedColors.red[n];
        green[RESERVED_COLOR_FIRST_ENTRY + n] = ReservedColors.green[n];
        blue[RESERVED_COLOR_FIRST_ENTRY + n] = ReservedColors.blue[n];
    }
}

namespace {

// strnlen stops at 64 bytes even if no zero byte is present.
std::string TableName(const char (&name)[64]) { return std::string(name, strnlen(name, sizeof name)); }

void ClearDataEntries(COLOR_PALETTE& palette, int from)
{
    // A negative start clears from entry 0.
    if (from < 0) from = 0;
    for (int i = from; i < PALETTE_DATA_COLORS; ++i) palette.red[i] = palette.green[i] = palette.blue[i] = 0;
}

}  // namespace

int SetIdlPalette(const IDL_COLOR_TABLE& table, COLOR_PALETTE& palette)
{
    // Entries 240-255 are left alone; the function always returns 0.
    for (int i = 0; i < PALETTE_DATA_COLORS; ++i) {
        // Rounded spread of 256 source entries over 240: 16 sources are skipped at regular intervals.
        const int s = static_cast<int>(static_cast<double>(i) / 240.0 * 256.0 + 0.5);
        palette.red[i] = table.red[s];
        palette.green[i] = table.green[s];
        palette.blue[i] = table.blue[s];
    }
    palette.name = TableName(table.name);
    palette.count = PALETTE_DATA_COLORS;
    palette.kind = PALETTE_KIND_IDL;
    return 0;
}

int SetOwnPalette(const OWN_COLOR_TABLE& table, COLOR_PALETTE& palette)
{
    // A negative int8_t count becomes 0, which clears all 240 data entries.
    int n = table.count;
    if (n < 0) n = 0;
    if (n > PALETTE_DATA_COLORS) n = PALETTE_DATA_COLORS;
    for (int i = 0; i < n; ++i) {
        palette.red[i] = table.red[i];
        palette.green[i] = table.green[i];
        palette.blue[i] = table.blue[i];
    }
    ClearDataEntries(palette, n);
    palette.name = TableName(table.name);
    palette.count = n;
    palette.kind = PALETTE_KIND_OWN;
    return 0;
}

int FindIdlPalette(COLOR_PALETTE& palette, const char* name)
{
    if (name == nullptr) return 1;
    for (const IDL_COLOR_TABLE& table : IdlColorTables) {
        // The first table whose name matches exactly, case included, is applied.
        if (std::strcmp(table.name, name) == 0) return SetIdlPalette(table, palette);
    }
    return 1;
}

// ---- Palette files ---------------------------------------------------------------------------------------

namespace {

constexpr int EndOfInput = -1;

// Bytes of a palette file as a text-mode reader sees them: a CR LF pair reads as one LF.
class MemorySource {
public:
    MemorySource(const char* data, std::size_t size) : m_p(data), m_end(data + size) {}
    // Bytes are returned as 0-255, so a 0xFF byte cannot be mistaken for EndOfInput.
    int Raw() { return m_p < m_end ? static_cast<unsigned char>(*m_p++) : EndOfInput; }
    int PeekRaw() const { return m_p < m_end ? static_cast<unsigned char>(*m_p) : EndOfInput; }

private:
    const char* m_p;
    const char* m_end;
};

class FileSource {
public:
    explicit FileSource(std::FILE* f) : m_f(f) {}
    int Raw() { return std::getc(m_f); }
    int PeekRaw()
    {
        const int c = std::getc(m_f);
        // One pushed-back character is all the C library guarantees, and peeking needs no more.
        if (c != EOF) std::ungetc(c, m_f);
        return c == EOF ? EndOfInput : c;
    }
    // getc returns EOF both at the end and on an error, so the stream's error flag is checked
    // separately.
    bool Failed() const { return std::ferror(m_f) != 0; }

private:
    std::FILE* m_f;
};

template <class Source>
class TextReader {
public:
    explicit TextReader(Source& src) : m_src(src) {}

    int Get()
    {
        // At most one character is held back; Unget overwrites any earlier one.
        if (m_pending != NoChar) {
            const int c = m_pending;
            m_pending = NoChar;
            return c;
        }
        int c = m_src.Raw();
        if (c == EOF) return EndOfInput;
        // A lone CR stays a CR: "\r\r\n" reads as CR, then LF.
        if (c == '\r' && m_src.PeekRaw() == '\n') c = m_src.Raw();
        return c;
    }
    void Unget(int c)
    {
        if (c != EndOfInput) m_pending = c;
    }

    // The first line as fgets reads it into a 255-byte buffer: at most 254 characters, the line feed
    // included when it fits. False when the input is empty.
    bool ReadFirstLine(std::string& line)
    {
        line.clear();
        int c = EndOfInput;
        // The loop stops at 254 characters; a longer first line leaves its rest in the input for
        // ReadInteger to meet.
        while (line.size() < 254 && (c = Get()) != EndOfInput) {
            line.push_back(static_cast<char>(c));
            if (c == '\n') break;
        }
        return !line.empty();
    }

    void SkipSpace()
    {
        int c;
        // The same six characters isspace accepts in the C locale.
        while ((c = Get()) == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r') {}
        Unget(c);
    }

    // A signed decimal integer after optional white space. The magnitude saturates; the low 8 bits are
    // those of the number as written, whatever its size.
    bool ReadInteger(long long& value, std::uint8_t& low8)
    {
        SkipSpace();
        int c = Get();
        bool negative = false;
        if (c == '+' || c == '-') {
            negative = c == '-';
            c = Get();
        }
        if (c < '0' || c > '9') {
            Unget(c);
            return false;
        }
        // Growth stops once the magnitude reaches 2^40, and 2^40 * 10 + 9 still fits in long long,
        // so a long digit run cannot overflow.
        constexpr long long Limit = 1LL << 40;
        long long magnitude = 0;
        unsigned low = 0;
        for (; c >= '0' && c <= '9'; c = Get()) {
            const int digit = c - '0';
            if (magnitude < Limit) magnitude = magnitude * 10 + digit;
            // Keeps the number modulo 256: "300" steps through 3, 30, then 300 & 255 = 44.
            low = (low * 10 + static_cast<unsigned>(digit)) & 0xFFu;
        }
        Unget(c);
        value = negative ? -magnitude : magnitude;
        // A negative number is negated modulo 256: "-1" gives low 1, then 255.
        low8 = static_cast<std::uint8_t>(negative ? (0u - low) & 0xFFu : low);
        return true;
    }

private:
    static constexpr int NoChar = -2;
    Source& m_src;
    int m_pending = NoChar;
};

// Reads a palette into `out` (a copy of the target palette). 0 when the whole palette read, else 2.
template <class Source>
int ParsePalette(Source& src, COLOR_PALETTE& out)
{
    TextReader<Source> reader(src);
    std::string line;
    if (!reader.ReadFirstLine(line)) return PALETTE_FILE_BAD_CONTENT;
    // ReadFirstLine returned true, so line holds at least one character.
    if (line.back() == '\n') line.pop_back();
    // The name is a C string: a zero byte ends it.
    out.name.assign(line.c_str());

    long long count = 0;
    std::uint8_t low8 = 0;
    if (!reader.ReadInteger(count, low8)) return PALETTE_FILE_BAD_CONTENT;
    // A count above 240 is cut to 240, and any triples after the 240th are left unread.
    if (count < 0) return PALETTE_FILE_BAD_CONTENT;
    if (count > PALETTE_DATA_COLORS) count = PALETTE_DATA_COLORS;
    out.count = static_cast<std::int32_t>(count);

    for (int i = 0; i < out.count; ++i) {
        std::uint8_t rgb[3];
        for (std::uint8_t& v : rgb) {
            long long ignored;
            // Only the low 8 bits of each component are kept: 256 reads as 0 and -1 as 255.
            if (!reader.ReadInteger(ignored, v)) return PALETTE_FILE_BAD_CONTENT;
        }
        out.red[i] = rgb[0];
        out.green[i] = rgb[1];
        out.blue[i] = rgb[2];
    }
    // Entries count..239 become black; 240-255 keep the copy's values.
    ClearDataEntries(out, out.count);
    return PALETTE_FILE_OK;
}

}  // namespace

int ParsePaletteText(const char* data, std::size_t size, COLOR_PALETTE& palette)
{
    // Null data reads as empty input, which gives PALETTE_FILE_BAD_CONTENT.
    if (data == nullptr) size = 0;
    MemorySource src(data, size);
    // Parsing a copy leaves the caller's palette untouched on failure and carries over its
    // reserved entries, file and kind on success.
    COLOR_PALETTE read = palette;
    const int result = ParsePalette(src, read);
    if (result == PALETTE_FILE_OK) palette = read;
    return result;
}

int LoadPaletteFile(const char* path, COLOR_PALETTE& palette)
{
    if (path == nullptr || *path == '\0') return PALETTE_FILE_CANNOT_OPEN;
    std::FILE* f = pelisk::OpenRegularFileStream(path);
    if (f == nullptr) return PALETTE_FILE_CANNOT_OPEN;
    FileSource src(f);
    COLOR_PALETTE read = palette;
    int result = ParsePalette(src, read);
    // A read error is not the end of the file: what was read may be cut anywhere.
    if (src.Failed()) result = PALETTE_FILE_BAD_CONTENT;
    std::fclose(f);
    if (result != PALETTE_FILE_OK) return result;
    // file and kind change only after a complete read, together with the colours.
    read.file = path;
    read.kind = PALETTE_KIND_USER;
    palette = read;
    return PALETTE_FILE_OK;
}

namespace {

void AppendNumber(std::string& text, long long value)
{
    char buf[24];
    // 24 characters hold any long long, which needs at most 20 including the sign.
    const auto r = std::to_chars(buf, buf + sizeof buf, value);
    text.append(buf, r.ptr);
}

}  // namespace

int SavePaletteFile(COLOR_PALETTE& palette, const char* path)
{
    if (path == nullptr || *path == '\0') return PALETTE_FILE_CANNOT_OPEN;
    // A palette never holds more data colours than 240; anything else would not read back.
    int count = palette.count;
    if (count < 0) count = 0;
    if (count > PALETTE_DATA_COLORS) count = PALETTE_DATA_COLORS;

    std::string text;
    // A colour line needs at most 3 + 1 + 3 + 1 + 3 + 2 = 13 characters, so 14 each leaves room.
    text.reserve(32 + palette.name.size() + static_cast<std::size_t>(count) * 14);
    // Appending through c_str stops at a zero byte in the name, the same way the reader assigns
    // names.
    text.append(palette.name.c_str());
    text.append("\r\n");
    // The clamped count is written, so it always matches the number of colour lines that follow.
    AppendNumber(text, count);
    text.append("\r\n");
    for (int i = 0; i < count; ++i) {
        AppendNumber(text, palette.red[i]);
        text.push_back('\t');
        AppendNumber(text, palette.green[i]);
        text.push_back('\t');
        AppendNumber(text, palette.blue[i]);
        text.append("\r\n");
    }

    // Whole or not at all: a full disk must not leave the last-used palette truncated.
    if (!pelisk::ReplaceFileContents(path, text, 0666, false)) return PALETTE_FILE_CANNOT_OPEN;
    // file is updated only after the contents were replaced.
    palette.file = path;
    return PALETTE_FILE_OK;
}
