// Pieces the codec tests share.
#include "tests/raster/CodecTestSupport.h"

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>

// jpeglib.h needs FILE and size_t declared first.
#include <jpeglib.h>

namespace rastertest {

using testsupport::RunCommand;
using testsupport::WriteFile;
using testsupport::WriteTextFile;

// Returns an empty vector if the file cannot be opened, seeked, is empty, or ftell reports an
// error (-1). After fread the vector shrinks to the bytes actually read, so a short read gives a
// shorter result and not zero padding.
Bytes ReadWholeFile(const std::string& path)
{
    Bytes bytes;
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return bytes;
    if (std::fseek(f, 0, SEEK_END) == 0) {
        const long size = std::ftell(f);
        if (size > 0 && std::fseek(f, 0, SEEK_SET) == 0) {
            bytes.resize(std::size_t(size));
            bytes.resize(std::fread(bytes.data(), 1, bytes.size(), f));
        }
    }
    std::fclose(f);
    return bytes;
}

// Little-endian: the bytes 0x34, 0x12 at positions at and at+1 give 0x1234. The caller must make
// sure at + 1 is inside the vector, because nothing is checked here.
std::uint16_t U16(const Bytes& b, std::size_t at) { return std::uint16_t(b[at] | (b[at + 1] << 8)); }

// Clamps instead of failing. For a 10-byte vector, from 8 with n 5 gives 2 bytes, and any from
// past 10 gives an empty vector.
Bytes Slice(const Bytes& b, std::size_t from, std::size_t n)
{
    if (from > b.size()) return {};
    n = std::min(n, b.size() - from);
    return Bytes(b.begin() + std::ptrdiff_t(from), b.begin() + std::ptrdiff_t(from + n));
}

// --- test pictures

void FillIndexed(CRaster& image, std::uint32_t width, std::uint32_t height, std::uint32_t bpp)
{
    // ASSERT in a void helper only returns from this helper. Callers see the fatal failure through
    // HasFatalFailure or ASSERT_NO_FATAL_FAILURE.
    ASSERT_TRUE(image.Create(width, height, bpp, 0));
    const std::uint32_t entries = image.GetPaletteEntryCount();
    for (std::uint32_t i = 0; i < entries; ++i)
        image.SetPaletteColor(i, std::uint8_t(i * 37 + 11), std::uint8_t(255 - i), std::uint8_t(i * 91 + 3));
    // A fixed seed makes the "random" rows identical on every run, so encoded files and expected
    // pixels are repeatable.
    std::uint32_t seed = 12345;
    for (std::uint32_t y = 0; y < height; ++y) {
        std::uint8_t* row = image.GetRowPointer(y);
        for (std::uint32_t x = 0; x < width; ++x) {
            seed = seed * 1103515245u + 12345u;
            // Three rows out of every seven (y % 7 < 3) get a smooth ramp x / 9 + y, and the
            // others get the high bits of the generator. Taking the value modulo the palette size
            // keeps every index valid for the chosen depth.
            const std::uint32_t v = ((y % 7 < 3) ? (x / 9 + y) : (seed >> 16)) % entries;
            // 8-bit rows hold one byte per pixel and are written directly. Other depths go through
            // SetPixelIndex.
            if (bpp == 8)
                row[x] = std::uint8_t(v);
            else
                image.SetPixelIndex(std::int32_t(x), std::int32_t(y), std::uint8_t(v));
        }
    }
}

void FillTrueColor(CRaster& image, std::uint32_t width, std::uint32_t height, bool alpha)
{
    ASSERT_TRUE(image.Create(width, height, 24, 0));
    if (alpha) {
        ASSERT_TRUE(image.CreateAlpha());
    }
    for (std::uint32_t y = 0; y < height; ++y)
        for (std::uint32_t x = 0; x < width; ++x) {
            // Three bytes per pixel from the start of the row. Each channel formula wraps modulo
            // 256 through the uint8_t cast, for example x = 20, y = 0 gives a first byte of 340 %
            // 256 = 84.
            std::uint8_t* p = image.GetRowPointer(y) + x * 3;
            p[0] = std::uint8_t(x * 17 + y);
            p[1] = std::uint8_t(y * 29 + 5);
            p[2] = std::uint8_t(x * y + 7);
            if (alpha) image.SetAlpha(std::int32_t(x), std::int32_t(y), std::uint8_t(x * 40 + y * 3));
        }
}

void SetRamp(CRaster& image)
{
    // Palette entry i becomes grey (i, i, i), so the index and the displayed level agree.
    for (std::uint32_t i = 0; i < image.GetPaletteEntryCount(); ++i)
        image.SetPaletteColor(i, std::uint8_t(i), std::uint8_t(i), std::uint8_t(i));
}

std::unique_ptr<CRaster> MakePatternImage(
    std::uint32_t w, std::uint32_t h, std::uint32_t bits,
    const std::function<void(std::uint32_t x, std::uint32_t py, std::uint8_t* bgr)>& colour,
    const std::function<std::uint32_t(std::uint32_t x, std::uint32_t py)>& index)
{
    auto image = std::make_unique<CRaster>();
    EXPECT_NE(image->Create(w, h, bits, 0), nullptr);
    const std::uint32_t entries = image->GetPaletteEntryCount();
    for (std::uint32_t i = 0; i < entries; ++i)
        image->SetPaletteColor(i, std::uint8_t(i * 37 + 11), std::uint8_t(255 - i), std::uint8_t(i * 5));
    for (std::uint32_t py = 0; py < h; ++py)
        for (std::uint32_t x = 0; x < w; ++x) {
            // Callbacks get py counted from the top, and this converts it to the raster's row
            // number. TopDownRgb and TopDownIndexes undo the conversion the same way, so a
            // pattern's py = 0 is their first output row.
            const std::int32_t y = std::int32_t(h - 1 - py);
            if (bits == 24)
                colour(x, py, image->GetPixelPointer(std::int32_t(x), y));
            else
                image->SetPixelIndex(std::int32_t(x), y, std::uint8_t(index(x, py) % entries));
        }
    return image;
}

// --- pixels as other tools print them

Bytes TopDownRgb(const CRaster& image, bool withAlpha)
{
    // Output is row by row from the top, with each pixel as red, green, blue and optionally alpha.
    // This byte layout is compared against Pillow and netpbm dumps.
    Bytes out;
    const std::uint32_t w = image.GetWidth(), h = image.GetHeight();
    out.reserve(std::size_t(w) * h * (withAlpha ? 4 : 3));
    // 8-bit rows are looked up in the palette directly: the swath-sized fixtures have millions of pixels.
    const bool fast = image.GetBitsPerPixel() == 8;
    for (std::uint32_t r = 0; r < h; ++r) {
        const std::int32_t y = std::int32_t(h - 1 - r);
        const std::uint8_t* row = image.GetRowPointer(std::uint32_t(y));
        const RasterQuad* palette = image.GetPalette();
        for (std::uint32_t x = 0; x < w; ++x) {
            // The fast path uses the 8-bit row byte as a palette index directly. Every other depth
            // goes through GetPixelColor one pixel at a time.
            const RasterQuad q = fast ? palette[row[x]] : image.GetPixelColor(std::int32_t(x), y, false);
            out.push_back(QuadRed(q));
            out.push_back(QuadGreen(q));
            out.push_back(QuadBlue(q));
            if (withAlpha) out.push_back(image.GetAlpha(std::int32_t(x), y));
        }
    }
    return out;
}

Bytes TopDownIndexes(const CRaster& image)
{
    Bytes out;
    const std::uint32_t w = image.GetWidth(), h = image.GetHeight();
    out.reserve(std::size_t(w) * h);
    for (std::uint32_t r = 0; r < h; ++r) {
        const std::uint8_t* row = image.GetRowPointer(h - 1 - r);
        for (std::uint32_t x = 0; x < w; ++x)
            out.push_back(image.GetBitsPerPixel() == 8 ? row[x]
                                                       : image.GetPixelIndex(std::int32_t(x), std::int32_t(h - 1 - r)));
    }
    return out;
}

Bytes PaletteRgb(const CRaster& image)
{
    Bytes out;
    // Three bytes per entry in red, green, blue order, matching the layout Pillow's getpalette
    // dump writes.
    for (std::uint32_t i = 0; i < image.GetPaletteEntryCount(); ++i) {
        const RasterQuad q = image.GetPaletteColor(i);
        out.push_back(QuadRed(q));
        out.push_back(QuadGreen(q));
        out.push_back(QuadBlue(q));
    }
    return out;
}

void ExpectSamePixels(const CRaster& a, const CRaster& b)
{
    // ASSERT stops before the pixel comparison when the sizes or depths differ, because the dumps
    // would not line up.
    ASSERT_EQ(a.GetWidth(), b.GetWidth());
    ASSERT_EQ(a.GetHeight(), b.GetHeight());
    ASSERT_EQ(a.GetBitsPerPixel(), b.GetBitsPerPixel());
    EXPECT_EQ(TopDownRgb(a, a.HasAlpha()), TopDownRgb(b, a.HasAlpha()));
    if (a.IsIndexed()) {
        EXPECT_EQ(TopDownIndexes(a), TopDownIndexes(b));
        EXPECT_EQ(PaletteRgb(a), PaletteRgb(b));
    }
    EXPECT_EQ(a.HasAlpha(), b.HasAlpha());
}

// --- memory encode and decode

Bytes EncodeToMemory(CRaster& image, ImageFormatId id, bool* ok)
{
    // The stream starts empty and grows as Encode writes to it.
    CMemStream mem;
    mem.OpenEmpty();
    const bool result = image.Encode(&mem, id);
    // The bytes are returned even when encoding fails, so a caller can check that a refused encode
    // left nothing behind. A null data pointer gives an empty vector.
    if (ok) *ok = result;
    const std::uint8_t* data = mem.GetDataPointer();
    return data ? Bytes(data, data + mem.Size()) : Bytes();
}

Bytes EncodeExpecting(CRaster& image, ImageFormatId id, bool expectOk)
{
    bool ok = false;
    Bytes bytes = EncodeToMemory(image, id, &ok);
    EXPECT_EQ(ok, expectOk) << image.GetLastErrorText();
    return bytes;
}

bool DecodeFromMemory(CRaster& image, Bytes bytes, ImageFormatId id)
{
    // The bytes are taken by value, so the stream reads a copy that lives until Decode returns. An
    // empty file is opened as an empty stream instead of wrapping a null pointer.
    CMemStream mem(bytes.empty() ? nullptr : bytes.data(), std::int32_t(bytes.size()));
    if (bytes.empty()) mem.OpenEmpty();
    return image.Decode(&mem, id);
}

std::size_t LimitedStream::Write(const void* buffer, std::size_t size, std::size_t count)
{
    // The limit counts from the start of the stream. A write that would cross it is refused whole
    // with 0 items. With a limit of 100, at offset 90, a 20-byte write gets 0 and nothing is
    // stored.
    if (std::size_t(Tell()) + size * count > m_limit) return 0;
    return CMemStream::Write(buffer, size, count);
}

std::size_t CountingStream::Read(void* buffer, std::size_t size, std::size_t count)
{
    const std::size_t items = CMemStream::Read(buffer, size, count);
    // Counts whole items only, so the total is items × size in bytes.
    m_read += items * size;
    return items;
}

int CountingStream::GetByte()
{
    const int b = CMemStream::GetByte();
    // A negative result means end of data and is not counted.
    if (b >= 0) ++m_read;
    return b;
}

// --- work done in a child process

std::int64_t ProcessStatusKb(const char* field)
{
    // Reads /proc/self/status line by line and keeps the value of the last line that starts with
    // the field. The result is 0 if the file or the field is missing. For "VmPeak:    123456 kB"
    // it returns 123456, since strtoll skips the leading blanks.
    const std::size_t length = std::strlen(field);
    std::int64_t kb = 0;
    if (std::FILE* f = std::fopen("/proc/self/status", "r")) {
        char line[256];
        while (std::fgets(line, sizeof line, f))
            if (std::strncmp(line, field, length) == 0) kb = std::strtoll(line + length, nullptr, 10);
        std::fclose(f);
    }
    return kb;
}

ChildOutcome RunInChild(const std::function<int()>& body, std::uint64_t addressLimit, unsigned timeoutSeconds)
{
    struct Report {
        int result;
        double cpuSeconds;
        std::int64_t grewKb;
        std::int64_t addressGrewKb;
    };
    auto peakAddressKb = [] { return ProcessStatusKb("VmPeak:"); };
    ChildOutcome outcome;
    int fds[2];
    if (pipe(fds) != 0) {
        ADD_FAILURE() << "pipe";
        return outcome;
    }
    // Flushes stdio before forking, so text buffered in the parent is not written a second time by
    // the child.
    std::fflush(nullptr);
    const pid_t pid = fork();
    if (pid < 0) {
        ADD_FAILURE() << "fork";
        close(fds[0]);
        close(fds[1]);
        return outcome;
    }
    if (pid == 0) {
        close(fds[0]);
        // With SIGALRM's default action, a body that runs past timeoutSeconds is killed and never
        // sends its report.
        alarm(timeoutSeconds);
        if (addressLimit != 0) {
            const rlimit limit{rlim_t(addressLimit), rlim_t(addressLimit)};
            // RLIMIT_AS caps the child's whole address space, so oversized allocations fail inside
            // the child. Exit code 127 means the limit could not be set.
            if (setrlimit(RLIMIT_AS, &limit) != 0) _exit(127);
        }
        rusage before{};
        getrusage(RUSAGE_SELF, &before);
        const std::int64_t addressBefore = peakAddressKb();
        Report report{};
        report.result = body();
        rusage after{};
        getrusage(RUSAGE_SELF, &after);
        auto seconds = [](const timeval& t) { return double(t.tv_sec) + double(t.tv_usec) / 1e6; };
        // CPU time is user plus system time, measured only around the body, so the time spent
        // setting up the child is left out.
        report.cpuSeconds =
            seconds(after.ru_utime) + seconds(after.ru_stime) - seconds(before.ru_utime) - seconds(before.ru_stime);
        // ru_maxrss is the resident peak, and this is how much the body raised it. addressGrewKb
        // does the same for VmPeak, the address-space peak.
        report.grewKb = std::int64_t(after.ru_maxrss) - std::int64_t(before.ru_maxrss);
        report.addressGrewKb = peakAddressKb() - addressBefore;
        const bool sent = write(fds[1], &report, sizeof report) == ssize_t(sizeof report);
        // _exit skips destructors and exit handlers in the child, so the parent's test state is
        // not torn down twice. Exit code 126 marks a report that could not be written in full.
        _exit(sent ? 0 : 126);
    }
    close(fds[1]);
    Report report{};
    // A report counts only if all its bytes arrive. A killed child closes the pipe early and
    // leaves got false.
    const bool got = read(fds[0], &report, sizeof report) == ssize_t(sizeof report);
    close(fds[0]);
    int status = 0;
    // waitpid reaps the child before its status is read, so no zombie is left behind.
    waitpid(pid, &status, 0);
    // Any failure leaves the outcome as constructed, with finished not set, and the caller's
    // ASSERT on finished reports it.
    if (got && WIFEXITED(status) && WEXITSTATUS(status) == 0) {
        outcome.finished = true;
        outcome.result = report.result;
        outcome.cpuSeconds = report.cpuSeconds;
        outcome.grewKb = report.grewKb;
        outcome.addressGrewKb = report.addressGrewKb;
    }
    return outcome;
}

void ExpectDecodeFailsWhole(std::uint64_t addressLimit, const Bytes& file, ImageFormatId id,
                            const std::function<void(CRaster&)>& prepare)
{
    ASSERT_FALSE(file.empty());
    const ChildOutcome run = RunInChild(
        [&] {
            CRaster image;
            // prepare can set up the raster, for example a stop flag, before the decode.
            if (prepare) prepare(image);
            if (DecodeFromMemory(image, file, id)) return 1;
            if (image.IsValid() || image.GetFrames()) return 2;
            return *image.GetLastErrorText() ? 0 : 3;
        },
        addressLimit);
    ASSERT_TRUE(run.finished);
    EXPECT_EQ(run.result, 0) << "1: success reported, 2: pixels left, 3: no message";
}

std::string CorpusFile(const std::string& target, const std::string& name)
{
    // Resolves to fuzz/corpus/<target>/<name> under the source directory, and the file is read
    // from there.
    return (testsupport::SourceDir() / "fuzz" / "corpus" / target / name).string();
}

// --- files written by libjpeg itself

Bytes CompressWithLibjpeg(std::uint32_t w, std::uint32_t h, int components,
                          const std::function<void(jpeg_compress_struct& cinfo)>& tune,
                          const std::function<void(std::uint32_t y, std::uint8_t* row)>& fill)
{
    jpeg_compress_struct cinfo;
    jpeg_error_mgr err;
    cinfo.err = jpeg_std_error(&err);
    jpeg_create_compress(&cinfo);
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&cinfo, &buffer, &size);
    cinfo.image_width = w;
    cinfo.image_height = h;
    cinfo.input_components = components;
    cinfo.in_color_space = components == 1 ? JCS_GRAYSCALE : JCS_RGB;
    jpeg_set_defaults(&cinfo);
    // tune runs after jpeg_set_defaults and before jpeg_start_compress, so it can override any
    // default, such as quality or progressive mode.
    tune(cinfo);
    jpeg_start_compress(&cinfo, TRUE);
    Bytes row(std::size_t(w) * std::size_t(components));
    while (cinfo.next_scanline < h) {
        // fill receives the row number counted from the top and writes w × components bytes into
        // the shared row buffer.
        fill(cinfo.next_scanline, row.data());
        JSAMPROW rows[1] = {row.data()};
        jpeg_write_scanlines(&cinfo, rows, 1);
    }
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    Bytes file(buffer, buffer + size);
    std::free(buffer);
    return file;
}

// --- the encoder's common cases

void ExpectEncodeFits(CRaster& image, ImageFormatId id, bool fits, const char* refusal)
{
    bool ok = false;
    const Bytes file = EncodeToMemory(image, id, &ok);
    EXPECT_EQ(ok, fits) << image.GetWidth() << "x" << image.GetHeight();
    // On refusal, the encoder is expected to leave no bytes in the stream and an error text
    // containing the refusal phrase.
    if (!fits) {
        EXPECT_TRUE(file.empty());
        EXPECT_NE(std::string(image.GetLastErrorText()).find(refusal), std::string::npos);
    }
}

void ExpectShortTargetsFail(CRaster& image, ImageFormatId id, std::initializer_list<std::size_t> limits,
                            const char* message)
{
    for (std::size_t limit : limits) {
        // Each limit cuts the output at a different point, and every cut must give exactly the
        // same message.
        LimitedStream stream(limit);
        EXPECT_FALSE(image.Encode(&stream, id)) << limit;
        EXPECT_STREQ(image.GetLastErrorText(), message) << limit;
    }
}

// --- the decoder's common cases

void ExpectProbeAndCancel(ImageFormatId id, std::uint32_t bpp)
{
    CRaster source;
    FillIndexed(source, 300, 200, bpp);
    const Bytes file = EncodeToMemory(source, id);

    CRaster probe;
    // A stop flag of -1 asks for the header only. The decode reports success, but the raster has
    // no valid pixels and carries only the size and the format.
    probe.SetStopFlag(-1);
    ASSERT_TRUE(DecodeFromMemory(probe, file, id));
    EXPECT_FALSE(probe.IsValid());
    EXPECT_EQ(probe.GetWidth(), 300u);
    EXPECT_EQ(probe.GetHeight(), 200u);
    EXPECT_EQ(probe.GetImageType(), id);

    CRaster cancelled;
    // A stop flag of 1 stops the decode at once, with "Cancelled" as the error text.
    cancelled.SetStopFlag(1);
    EXPECT_FALSE(DecodeFromMemory(cancelled, file, id));
    EXPECT_STREQ(cancelled.GetLastErrorText(), "Cancelled");
}

void ExpectDecodeFailures(std::span<const MalformedCase> cases, ImageFormatId id)
{
    for (const MalformedCase& c : cases) {
        CRaster image;
        // Each case must fail with its exact message and leave no valid image behind.
        EXPECT_FALSE(DecodeFromMemory(image, c.bytes, id)) << c.name;
        EXPECT_STREQ(image.GetLastErrorText(), c.message) << c.name;
        EXPECT_FALSE(image.IsValid()) << c.name;
    }
}

void WritePillowFiles(const TempDir& dir, const std::string& saves)
{
    const std::string script = dir.File("make.py");
    // The Python script builds a 37 × 11 paletted picture and a palette of 256 entries. The
    // caller's saves lines write the files in between, and the indexes are then dumped to p.raw
    // for comparison.
    WriteTextFile(
        script,
        "import sys\n"
        "from PIL import Image\n"
        "w, h = 37, 11\n"
        "px = bytes(((x // 5 + y) if y % 3 else (x * 7 + y * 13)) % 256 for y in range(h) for x in range(w))\n"
        "im = Image.frombytes('P', (w, h), px)\n"
        "im.putpalette(bytes((i * 7 + c * 50) % 256 for i in range(256) for c in range(3)))\n" +
            saves + "open(sys.argv[1] + '/p.raw', 'wb').write(px)\n");
    ASSERT_EQ(RunCommand("/usr/bin/python3 " + script + " " + dir.Path().string()), 0);
}

void ExpectPillowPicture(const TempDir& dir, const Bytes& file, ImageFormatId id)
{
    CRaster p;
    ASSERT_TRUE(DecodeFromMemory(p, file, id)) << p.GetLastErrorText();
    // Pillow's raw dump of a paletted picture is its indexes from the top row down, the same
    // layout as TopDownIndexes.
    EXPECT_EQ(TopDownIndexes(p), ReadWholeFile(dir.File("p.raw")));
    // Palette entry i has channel c = (i × 7 + c × 50) % 256. For entry 3 that is red 21, green
    // 71, blue 121; the arguments here are given in blue, green, red order.
    EXPECT_EQ(p.GetPaletteColor(3), MakeQuad(std::uint8_t(21 + 100), std::uint8_t(21 + 50), 21));
}

// --- independent tools

std::string Tool(const std::string& command)
{
    std::string out;
    // stderr is merged into the output. On a non-zero exit status the test fails with the command
    // and what it printed, but the text is still returned.
    const int rc = RunCommand(command + " 2>&1", &out);
    EXPECT_EQ(rc, 0) << command << "\n" << out;
    return out;
}

bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

double NumberAfter(const std::string& text, const std::string& key)
{
    const auto at = text.find(key);
    // Gives -1 when the key is missing. Otherwise strtod reads the number right after the key,
    // skipping blanks, so "quality: 85" with the key "quality:" gives 85.
    return at == std::string::npos ? -1 : std::strtod(text.c_str() + at + key.size(), nullptr);
}

std::string RunPython(const TempDir& dir, const std::string& script, const std::string& args)
{
    // Every call overwrites check.py, so only one check script is alive at a time.
    const std::string path = dir.File("check.py");
    WriteTextFile(path, script);
    return Tool("/usr/bin/python3 " + path + " " + args);
}

void WritePillowPicture(const TempDir& dir, const std::string& name, int w, int h, bool grey)
{
    // argv[4] chooses the mode. RGB gets a per-pixel pattern. L replaces it with flat blocks of 16
    // × 8 pixels. Pillow picks the file format from the name's extension.
    RunPython(dir,
              "import sys\n"
              "from PIL import Image\n"
              "w, h = int(sys.argv[2]), int(sys.argv[3])\n"
              "im = Image.new('RGB', (w, h))\n"
              "im.putdata([((x * 7 + y) % 256, (y * 13 + x * x) % 256, (x * y * 3) % 256) for y in range(h) for x in "
              "range(w)])\n"
              "if sys.argv[4] == 'L':\n"
              "    im = Image.new('L', (w, h))\n"
              "    im.putdata([((x // 16) * 7 + (y // 8) * 13) % 256 for y in range(h) for x in range(w)])\n"
              "im.save(sys.argv[1])\n",
              dir.File(name) + " " + std::to_string(w) + " " + std::to_string(h) + (grey ? " L" : " RGB"));
}

std::string RunPillowCheck(const TempDir& dir, const char* script, const std::string& file, const Bytes& expected,
                           const char* mode)
{
    // The expected bytes go to a file, and the script gets the image path, that file and the mode
    // as its three arguments.
    WriteFile(dir.File("expected.raw"), expected);
    return RunPython(dir, script, file + " " + dir.File("expected.raw") + " " + mode);
}

PillowImage ReadWithPillow(const TempDir& dir, const std::string& path)
{
    const std::string script = dir.File("dump.py");
    WriteTextFile(script,
                  "import sys\n"
                  "from PIL import Image\n"
                  "im = Image.open(sys.argv[1]); im.load()\n"
                  "open(sys.argv[2] + '.raw', 'wb').write(im.tobytes())\n"
                  "pal = im.getpalette() if im.mode == 'P' else []\n"
                  "open(sys.argv[2] + '.pal', 'wb').write(bytes(pal or []))\n"
                  "print(im.size[0], im.size[1], im.mode)\n");
    PillowImage result;
    const std::string out = dir.File("pillow");
    // The script prints "width height mode". Trailing newlines are trimmed so the text compares
    // directly. The palette file is empty for any mode other than P.
    EXPECT_EQ(RunCommand("/usr/bin/python3 " + script + " " + path + " " + out, &result.info), 0);
    while (!result.info.empty() && result.info.back() == '\n') result.info.pop_back();
    result.pixels = ReadWholeFile(out + ".raw");
    result.palette = ReadWholeFile(out + ".pal");
    return result;
}

void ExpectPillowReadsPaletted(const TempDir& dir, const std::string& path, const CRaster& image)
{
    const PillowImage pil = ReadWithPillow(dir, path);
    // Pillow must report the same size and the paletted mode P, then the same indexes and the same
    // palette.
    EXPECT_EQ(pil.info, std::to_string(image.GetWidth()) + " " + std::to_string(image.GetHeight()) + " P");
    EXPECT_TRUE(pil.pixels == TopDownIndexes(image)) << "Pillow's indexes differ";
    EXPECT_EQ(pil.palette, PaletteRgb(image));
}

bool ParsePpm(const Bytes& ppm, std::uint32_t& w, std::uint32_t& h, Bytes& rgb)
{
    std::size_t pos = 0;
    auto token = [&]() {
        // Skips whitespace and comments that run from '#' to the end of the line, between tokens.
        while (pos < ppm.size() && (isspace(ppm[pos]) || ppm[pos] == '#')) {
            if (ppm[pos] == '#')
                while (pos < ppm.size() && ppm[pos] != '\n') ++pos;
            else
                ++pos;
        }
        std::string t;
        while (pos < ppm.size() && !isspace(ppm[pos])) t += char(ppm[pos++]);
        return t;
    };
    // Only binary P6 with a maximum value of 255 is accepted. std::stoul throws if a size token is
    // not a number.
    if (token() != "P6") return false;
    w = std::uint32_t(std::stoul(token()));
    h = std::uint32_t(std::stoul(token()));
    if (token() != "255") return false;
    // Exactly one whitespace byte separates the maximum value from the pixel data.
    ++pos;
    rgb.assign(ppm.begin() + std::ptrdiff_t(pos), ppm.end());
    // The data must be exactly width × height × 3 bytes. Trailing or missing bytes make the parse
    // fail.
    return rgb.size() == std::size_t(w) * h * 3;
}

void ReadWithNetpbm(const TempDir& dir, const std::string& converter, const std::string& path, std::uint32_t& w,
                    std::uint32_t& h, Bytes& rgb)
{
    // The converter writes PPM to stdout, which goes to nb.ppm. Its stderr is discarded.
    ASSERT_EQ(RunCommand(converter + " " + path + " > " + dir.File("nb.ppm") + " 2>/dev/null"), 0);
    ASSERT_TRUE(ParsePpm(ReadWholeFile(dir.File("nb.ppm")), w, h, rgb));
}

void ExpectNetpbmReads(const TempDir& dir, const std::string& converter, const std::string& path, const CRaster& image)
{
    std::uint32_t w = 0, h = 0;
    Bytes rgb;
    // ASSERT_NO_FATAL_FAILURE stops here if the converter failed or its output could not be
    // parsed.
    ASSERT_NO_FATAL_FAILURE(ReadWithNetpbm(dir, converter, path, w, h, rgb));
    EXPECT_EQ(w, image.GetWidth());
    EXPECT_EQ(h, image.GetHeight());
    // netpbm output carries no alpha, so the comparison uses colours alone.
    EXPECT_TRUE(rgb == TopDownRgb(image)) << "netpbm's colours differ";
}

}  // namespace rastertest
