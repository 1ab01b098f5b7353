#pragma once
// Pieces the codec tests share: test pictures, their pixels as other tools print them, encoding to and
// decoding from memory, a target with room for a given number of bytes, and the independent readers.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "raster/DecodeBudget.h"
#include "raster/ImageFormat.h"
#include "raster/Raster.h"
#include "raster/Stream.h"
#include "tests/support/TestSupport.h"

// Declared only: jpeglib.h wants <cstdio> before it, and the tests that write through libjpeg include it themselves.
struct jpeg_compress_struct;

namespace rastertest {

using Bytes = std::vector<std::uint8_t>;
using testsupport::TempDir;

// Whole-file read in one piece (the big fixtures are tens of megabytes); empty when there is no file.
Bytes ReadWholeFile(const std::string& path);

// Little-endian 16-bit field at `at`.
std::uint16_t U16(const Bytes& b, std::size_t at);
// Up to `n` bytes from `from`, cut at the end of `b`.
Bytes Slice(const Bytes& b, std::size_t from, std::size_t n);

// A file header (PcxHeader, TgaHeader) as the file's bytes.
template <class Header>
Bytes StoredBytes(const Header& header)
{
    Bytes bytes(Header::kSize);
    header.Store(bytes.data());
    return bytes;
}

// The fixed allowances of every decode divided while it lives, so that small fixtures reach beyond them.
struct DividedAllowances {
    explicit DividedAllowances(std::uint32_t divisor) { CDecodeBudget::DivideAllowances(divisor); }
    ~DividedAllowances() { CDecodeBudget::DivideAllowances(1); }
    DividedAllowances(const DividedAllowances&) = delete;
    DividedAllowances& operator=(const DividedAllowances&) = delete;
};

// --- test pictures

// A paletted image whose palette is not a grey ramp and whose pixels mix runs and noise.
void FillIndexed(CRaster& image, std::uint32_t width, std::uint32_t height, std::uint32_t bpp);
void FillTrueColor(CRaster& image, std::uint32_t width, std::uint32_t height, bool alpha);
// Entry i is the grey level i.
void SetRamp(CRaster& image);
// A `bits`-deep image with a palette that is no grey ramp, whose pixel (x, py), py counted from the top,
// is `colour(x, py, bgr)` at 24 bits and the index `index(x, py)` modulo the palette's size below.
std::unique_ptr<CRaster> MakePatternImage(
    std::uint32_t w, std::uint32_t h, std::uint32_t bits,
    const std::function<void(std::uint32_t x, std::uint32_t py, std::uint8_t* bgr)>& colour,
    const std::function<std::uint32_t(std::uint32_t x, std::uint32_t py)>& index);

// --- pixels as other tools print them

// Pixels top row first as red, green, blue (and alpha) bytes.
Bytes TopDownRgb(const CRaster& image, bool withAlpha = false);
// Stored indexes, top row first.
Bytes TopDownIndexes(const CRaster& image);
// Palette entries as red, green, blue bytes.
Bytes PaletteRgb(const CRaster& image);
// Same size, depth, colours, alpha, and for paletted images the same indexes and palette.
void ExpectSamePixels(const CRaster& a, const CRaster& b);

// --- memory encode and decode

// The encoded bytes (none when the encoder wrote none); `ok` receives the encoder's result.
Bytes EncodeToMemory(CRaster& image, ImageFormatId id, bool* ok = nullptr);
// The same, expecting the encoder's result to be `expectOk`.
Bytes EncodeExpecting(CRaster& image, ImageFormatId id, bool expectOk = true);
// Decodes a copy of `bytes`; no bytes are an open, empty stream.
bool DecodeFromMemory(CRaster& image, Bytes bytes, ImageFormatId id);

// A memory stream with room for `limit` bytes: a write that would end past them fails, byte writes too.
class LimitedStream : public CMemStream {
public:
    explicit LimitedStream(std::size_t limit) : m_limit(limit) { OpenEmpty(); }
    std::size_t Write(const void* buffer, std::size_t size, std::size_t count) override;
    bool PutByte(std::uint8_t byte) override { return Write(&byte, 1, 1) == 1; }

private:
    std::size_t m_limit;
};

// A memory stream over a copy of `bytes` that counts the bytes read from it.
class CountingStream : public CMemStream {
public:
    explicit CountingStream(Bytes bytes) : CMemStream(nullptr, 0), m_bytes(std::move(bytes))
    {
        m_buffer = m_bytes.empty() ? nullptr : m_bytes.data();
        m_size = m_capacity = std::int32_t(m_bytes.size());
        m_ownsBuffer = false;
    }
    std::size_t Read(void* buffer, std::size_t size, std::size_t count) override;
    int GetByte() override;
    std::uint64_t BytesRead() const { return m_read; }

private:
    Bytes m_bytes;
    std::uint64_t m_read = 0;
};

// --- work done in a child process

// A figure of this process in kilobytes from the kernel's status lines, by its field ("VmSize:", "VmPeak:"); 0
// when the line is missing.
std::int64_t ProcessStatusKb(const char* field);

// What a body run by RunInChild did.
struct ChildOutcome {
    bool finished = false;  // the body returned (no crash, no hang past the timeout)
    int result = -1;        // what it returned
    // The processor time it took (user and system): what it did, whatever else the machine was doing while it ran,
    // so that a loaded machine cannot make a body that returns at once look slow.
    double cpuSeconds = 0;
    std::int64_t grewKb = 0;         // how much the child's peak resident set grew while it ran
    std::int64_t addressGrewKb = 0;  // how much its peak address space grew (allocations never touched count)
};
// Runs `body` in a forked child whose address space is limited to `addressLimit` bytes (0: unlimited) and
// which is killed after `timeoutSeconds`; the test process stays untouched by what the body allocates.
ChildOutcome RunInChild(const std::function<int()>& body, std::uint64_t addressLimit = 0, unsigned timeoutSeconds = 60);

// AddressSanitizer reserves terabytes of address space for its shadow: no address limit can be set under it.
constexpr bool UnderAddressSanitizer()
{
#if defined(__SANITIZE_ADDRESS__)
    return true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
    return true;
#else
    return false;
#endif
#else
    return false;
#endif
}

// Decoding `file` as `id` (the image set up by `prepare` first) in a child under an address limit of
// `addressLimit` bytes fails as a whole: false, a message, and neither pixels nor frames left.
void ExpectDecodeFailsWhole(std::uint64_t addressLimit, const Bytes& file, ImageFormatId id,
                            const std::function<void(CRaster&)>& prepare = {});

// A file of the repository's fuzz corpora (the hostile inputs that reproduce faults live there).
std::string CorpusFile(const std::string& target, const std::string& name);

// --- files written by libjpeg itself

// A `w` x `h` picture of `components` samples a pixel (grey or RGB), compressed in memory: `tune` changes the
// compressor after its defaults are set, and `fill` gives the `w` * `components` samples of row `y`.
Bytes CompressWithLibjpeg(std::uint32_t w, std::uint32_t h, int components,
                          const std::function<void(jpeg_compress_struct& cinfo)>& tune,
                          const std::function<void(std::uint32_t y, std::uint8_t* row)>& fill);

// --- the encoder's common cases

// Encoding `image` succeeds when it fits the format's fields; otherwise nothing is written and the
// last-error text contains `refusal`.
void ExpectEncodeFits(CRaster& image, ImageFormatId id, bool fits, const char* refusal);
// Encoding into a target with room for each of `limits` bytes fails with `message`.
void ExpectShortTargetsFail(CRaster& image, ImageFormatId id, std::initializer_list<std::size_t> limits,
                            const char* message);

// --- the decoder's common cases

// The size probe (stop flag -1) of a 300 x 200 file (of a `bpp`-deep picture) reads its size and type
// without pixels; a raised stop flag cancels the decode.
void ExpectProbeAndCancel(ImageFormatId id, std::uint32_t bpp = 8);

struct MalformedCase {
    const char* name;
    Bytes bytes;
    const char* message;
};
// Every case fails to decode with its message and leaves no image.
void ExpectDecodeFailures(std::span<const MalformedCase> cases, ImageFormatId id);

// Pillow's files in `dir`: the script makes `im`, a paletted picture of `w` x `h` (37 x 11) pixels, writes
// its indexes to p.raw and runs `saves`, the Python lines that save it (and any other picture) there.
void WritePillowFiles(const TempDir& dir, const std::string& saves);
// `file`, Pillow's file of that paletted picture, decodes to its indexes and palette.
void ExpectPillowPicture(const TempDir& dir, const Bytes& file, ImageFormatId id);

// --- independent tools

// Runs a command with its errors joined to its output, expects it to succeed, and returns the output.
std::string Tool(const std::string& command);
bool Has(const std::string& text, const std::string& part);
// The number after `key` in a tool's output, -1 without the key.
double NumberAfter(const std::string& text, const std::string& key);

// Runs a Python script with Debian's python (Pillow, numpy) through Tool.
std::string RunPython(const TempDir& dir, const std::string& script, const std::string& args);
// A colourful picture of `w` x `h` pixels written by Pillow as a binary PPM (or, with `grey`, a PGM of blocks).
void WritePillowPicture(const TempDir& dir, const std::string& name, int w, int h, bool grey = false);
// Runs a checking script as `script file expected.raw mode`, with `expected` written to expected.raw.
std::string RunPillowCheck(const TempDir& dir, const char* script, const std::string& file, const Bytes& expected,
                           const char* mode);

// Pillow's view of a file: "width height mode" plus its raw pixel bytes and palette.
struct PillowImage {
    std::string info;
    Bytes pixels;
    Bytes palette;
};
PillowImage ReadWithPillow(const TempDir& dir, const std::string& path);
// Pillow reads the paletted `image` saved at `path`: its size, mode "P", indexes and palette.
void ExpectPillowReadsPaletted(const TempDir& dir, const std::string& path, const CRaster& image);

// Reads a binary PPM (P6, maxval 255) as written by netpbm.
bool ParsePpm(const Bytes& ppm, std::uint32_t& w, std::uint32_t& h, Bytes& rgb);
// Converts `path` with a netpbm reader (pcxtoppm, tgatoppm, giftopnm) and parses its PPM.
void ReadWithNetpbm(const TempDir& dir, const std::string& converter, const std::string& path, std::uint32_t& w,
                    std::uint32_t& h, Bytes& rgb);
// netpbm's `converter` reads the file at `path` as `image`'s size and colours.
void ExpectNetpbmReads(const TempDir& dir, const std::string& converter, const std::string& path, const CRaster& image);

}  // namespace rastertest
