// EXIF block reader and writer: summaries of Pillow's files compared with Pillow's own reading, built blocks
// in both byte orders, every bound and loop of the directory walk, and the section table's reading and
// writing.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <iterator>
#include <limits>
#include <map>
#include <sstream>
#include <string>

#include "raster/CodecJpeg.h"
#include "raster/ExifData.h"
#include "raster/Raster.h"
#include "raster/Stream.h"
#include "tests/raster/CodecTestSupport.h"
#include "tests/support/TestSupport.h"

using namespace rastertest;

namespace {

// A JPEG with an EXIF block (main directory, EXIF sub-directory) and a comment, written by Pillow; the
// script then prints Pillow's reading of the block as key=value lines.
const char kPillowExif[] = R"PY(
import sys
from PIL import Image
from PIL.TiffImagePlugin import IFDRational as R
path = sys.argv[1]
im = Image.new('RGB', (40, 30), (200, 100, 50))
exif = Image.Exif()
exif[271] = 'Pelisk Camera Works'
exif[272] = 'Model with a name longer than thirty-nine characters'
exif[274] = 6
exif[282] = R(118, 1)
exif[283] = R(72, 1)
exif[296] = 3
exif[0x8769] = {
    33434: R(1, 250), 33437: R(28, 10), 34855: 400, 34850: 2, 36864: b'0231', 36867: '2026:12:12 17:30:00',
    37385: 1, 37386: R(35, 1), 37383: 5, 37384: 1, 37380: R(-1, 2), 37382: R(7, 2),
    37510: b'ASCII\0\0\0A comment in the block   ', 40962: 4000, 41486: R(2000, 1), 41488: 2,
}
im.save(path, exif=exif, comment=b'first line\r\nsecond\x01line')
r = Image.open(path)
e = r.getexif()
s = e.get_ifd(0x8769)
def show(k, v): print('%s=%s' % (k, v))
show('make', e[271]); show('model', e[272]); show('orientation', e[274])
show('xres', float(e[282])); show('yres', float(e[283])); show('unit', e[296])
show('exposure', float(s[33434])); show('fnumber', float(s[33437])); show('iso', s[34855])
show('program', s[34850]); show('version', s[36864].decode()); show('date', s[36867])
show('flash', s[37385]); show('focal', float(s[37386])); show('metering', s[37383]); show('white', s[37384])
show('bias', float(s[37380])); show('distance', float(s[37382])); show('width', s[40962])
show('fpx', float(s[41486])); show('comment', s[37510][8:].decode().rstrip())
show('com', r.info['comment'].decode().replace('\r\n', '\n').replace('\x01', '?').replace('\n', '|'))
)PY";

// Pillow writes the file and prints its own reading. The summary from ReadSections must agree with
// it field by field, and the JPEG decoder must fill its info from the same block.
TEST(Exif, SummaryOfPillowsFileMatchesPillowsReading)
{
    TempDir dir;
    const std::string path = dir.File("exif.jpg");
    std::map<std::string, std::string> pil;
    std::istringstream lines(RunPython(dir, kPillowExif, path));
    // Each line is split at its first '=', so a value that holds '=' keeps it whole, and lines
    // without '=' are skipped.
    for (std::string line; std::getline(lines, line);)
        if (const auto eq = line.find('='); eq != std::string::npos) pil[line.substr(0, eq)] = line.substr(eq + 1);
    // The script calls show 22 times, so a lost or merged line shows up here before any field is
    // compared.
    ASSERT_EQ(pil.size(), 22u);
    // operator[] inserts an empty value for an unknown key, and std::stod throws on it, so a
    // misspelt key fails the test instead of reading as 0.
    auto number = [&](const char* key) { return std::stod(pil[key]); };

    Bytes file = ReadWholeFile(path);
    CMemStream in(file.data(), std::int32_t(file.size()));
    ExifData exif;
    // The failure reason is kept in the object, so it is streamed into the assertion message.
    ASSERT_TRUE(exif.ReadSections(&in, ExifData::kProcessExif)) << exif.GetErrorText();
    const ExifSummary& s = exif.Summary();
    EXPECT_EQ(s.isExif, 1);
    EXPECT_EQ(std::string(s.cameraMake), pil["make"]);
    // The summary keeps at most 39 characters of the model, so Pillow's longer name is compared by
    // its prefix.
    EXPECT_EQ(std::string(s.cameraModel), pil["model"].substr(0, 39));
    EXPECT_EQ(s.orientation, number("orientation"));
    EXPECT_FLOAT_EQ(s.xResolution, float(number("xres")));
    EXPECT_FLOAT_EQ(s.yResolution, float(number("yres")));
    // Unit 3 (centimetres) is stored as inches per centimetre, 1 / 2.54 = 0.3937008; an inch unit
    // is stored as 1.0, as the big-endian test checks.
    EXPECT_FLOAT_EQ(s.resolutionUnit, 0.3937008f);  // centimetres
    EXPECT_FLOAT_EQ(s.exposureTime, float(number("exposure")));
    EXPECT_FLOAT_EQ(s.apertureFNumber, float(number("fnumber")));
    EXPECT_EQ(s.isoEquivalent, number("iso"));
    EXPECT_EQ(s.exposureProgram, number("program"));
    EXPECT_EQ(std::string(s.version), pil["version"]);
    EXPECT_EQ(std::string(s.dateTime), pil["date"]);
    EXPECT_EQ(s.flashUsed, 1);
    EXPECT_FLOAT_EQ(s.focalLength, float(number("focal")));
    EXPECT_EQ(s.meteringMode, number("metering"));
    EXPECT_EQ(s.whiteBalance, number("white"));
    EXPECT_FLOAT_EQ(s.exposureBias, float(number("bias")));
    EXPECT_FLOAT_EQ(s.distance, float(number("distance")));
    EXPECT_EQ(exif.ExifImageWidth(), number("width"));
    EXPECT_FLOAT_EQ(s.focalPlaneXRes, float(number("fpx")));
    // The image width 4000, times the unit factor 1.0, divided by the focal-plane resolution 2000
    // gives a width of 2.0.
    EXPECT_FLOAT_EQ(s.ccdWidth, float(4000 * 1.0 / 2000.0));
    // The EXIF user comment, then the first COM section, which replaces it in the summary.
    std::string comment = s.comments;
    // Pillow's side turned the CRLF into one '|' and byte 1 into '?', so this equality holds only
    // if the summary stored the CRLF as a single newline and the control byte as '?'.
    for (char& c : comment)
        if (c == '\n') c = '|';
    EXPECT_EQ(comment, pil["com"]);
    EXPECT_EQ(s.height, 30);
    EXPECT_EQ(s.width, 40);
    EXPECT_EQ(s.isColor, 1);
    // 0xC0 is the baseline start-of-frame marker code of the JPEG standard.
    EXPECT_EQ(s.process, 0xC0);
    // The block's own user comment, read again without the COM section.
    ExifData::Section* app1 = exif.FindSection(0xE1);
    ASSERT_NE(app1, nullptr);
    ExifData block;
    // ProcessExif takes the payload after the section's two length bytes, with a length that still
    // counts them, as a JPEG segment length does; Process below passes size + 2 for the same
    // reason.
    ASSERT_TRUE(block.ProcessExif(app1->data.data() + 2, app1->size));
    // Pillow's value drops the 8-byte character-set prefix and the trailing spaces, so the summary
    // must drop them too.
    EXPECT_EQ(std::string(block.Summary().comments), pil["comment"]);

    // The JPEG decoder reads the same block: its resolution comes from it (118 per cm -> 299 dpi).
    CRaster image;
    ASSERT_TRUE(image.LoadFromPath(path.c_str(), kFormatJpeg)) << image.GetLastErrorText();
    EXPECT_EQ(image.GetInfo().exif.isExif, 1);
    // The resolution is truncated, not rounded: 118 per cm × 2.54 = 299.72 gives 299, and 72 ×
    // 2.54 = 182.88 gives 182.
    EXPECT_EQ(image.GetHorizontalDpi(), 299);
    EXPECT_EQ(image.GetVerticalDpi(), 182);
    EXPECT_STREQ(image.GetInfo().exif.cameraMake, "Pelisk Camera Works");
    EXPECT_EQ(image.GetInfo().exif.thumbnailPointer, nullptr);  // the sections are gone with the codec
}

// A TIFF block after "Exif\0\0" in either byte order.
struct Block {
    // Selects "MM" or "II" in the header and the byte order of every U16 and U32 written
    // afterwards.
    bool bigEndian;
    Bytes b;
    // The first-directory offset counts from the order mark, as every TIFF offset does; right
    // after construction Tiff() is 8.
    explicit Block(bool be, std::uint32_t firstDirectory) : bigEndian(be)
    {
        b = {'E', 'x', 'i', 'f', 0, 0};
        b.push_back(be ? 'M' : 'I');
        b.push_back(be ? 'M' : 'I');
        U16(42);
        U32(firstDirectory);
    }
    // The 6 bytes of "Exif\0\0" come before the TIFF block. For example, after the constructor
    // b.size() is 14 and Tiff() is 8, so a first directory at 8 follows the header directly.
    std::size_t Tiff() const { return b.size() - 6; }  // offset of the next byte in the TIFF block
    void U16(std::uint32_t v)
    {
        const std::uint8_t lo = std::uint8_t(v), hi = std::uint8_t(v >> 8);
        b.push_back(bigEndian ? hi : lo);
        b.push_back(bigEndian ? lo : hi);
    }
    void U32(std::uint32_t v)
    {
        if (bigEndian) {
            U16(v >> 16);
            U16(v & 0xFFFF);
        } else {
            U16(v & 0xFFFF);
            U16(v >> 16);
        }
    }
    void Entry(std::uint32_t tag, std::uint32_t format, std::uint32_t count, std::uint32_t value)
    {
        U16(tag);
        U16(format);
        U32(count);
        // A single SHORT (3) or SSHORT (8) sits in the first two bytes of the 4-byte value field.
        // Big-endian therefore needs the value followed by two zeros, while U32 in little-endian
        // already puts the low half first.
        if (bigEndian && (format == 3 || format == 8) && count == 1) {
            U16(value);
            U16(0);
        } else {
            U32(value);
        }
    }
    // The 0xEE filler differs from zero, so text read from padding can be recognised and is never
    // taken as a terminator.
    void Pad(std::size_t n) { b.insert(b.end(), n, 0xEE); }
};

// Runs the block through ProcessExif; returns the result, the summary and the error text.
struct Processed {
    bool ok;
    ExifSummary summary;
    std::string error;
};
Processed Process(Block& block)
{
    ExifData exif;
    Processed p;
    // The length includes the two segment length bytes that would come before the data in a file.
    p.ok = exif.ProcessExif(block.b.data(), std::uint32_t(block.b.size() + 2));
    p.summary = exif.Summary();
    p.error = exif.GetErrorText();
    return p;
}

TEST(Exif, BigEndianBlockWithTheFirstDirectoryWhereTheHeaderSays)
{
    // 12 bytes of other data between the header and the first directory.
    Block block(true, 20);
    block.Pad(12);
    // Five entries make a directory of 2 + 5 × 12 + 4 = 66 bytes, from 20 to 86, so the rational
    // at 86 follows right after its link.
    block.U16(5);
    block.Entry(274, 3, 1, 8);
    block.Entry(34855, 3, 1, 2);  // ISO 2 means 400
    block.Entry(282, 5, 1, 86);   // the rational after the directory
    block.Entry(296, 3, 1, 2);
    block.Entry(37385, 3, 1, 0x18);  // flash not fired (low bits 0)
    block.U32(100);                  // IFD1
    // These two words are the rational 300 / 1 at offset 86 that the resolution entry points to.
    block.U32(300);
    block.U32(1);
    // Fills up to 100, where the next-directory link sends the walk.
    block.Pad(100 - block.Tiff());
    block.U16(2);
    // Tags 513 and 514 give the thumbnail's offset (140) and length (10). Since 140 + 10 fits in
    // the block, the pointer is set and the size is 10.
    block.Entry(513, 4, 1, 140);
    block.Entry(514, 4, 1, 10);
    block.U32(0);
    // The second directory ends at 100 + 2 + 24 + 4 = 130; padding reaches 140, and then the 10
    // thumbnail bytes follow.
    block.Pad(140 - block.Tiff());
    block.Pad(10);
    const Processed p = Process(block);
    ASSERT_TRUE(p.ok) << p.error;
    EXPECT_EQ(p.summary.orientation, 8);
    EXPECT_EQ(p.summary.isoEquivalent, 400);
    EXPECT_FLOAT_EQ(p.summary.xResolution, 300.0f);
    // Unit 2 (inches) is stored as a factor of 1.0.
    EXPECT_FLOAT_EQ(p.summary.resolutionUnit, 1.0f);
    EXPECT_EQ(p.summary.flashUsed, 0);
    EXPECT_EQ(p.summary.thumbnailSize, 10);
    ASSERT_NE(p.summary.thumbnailPointer, nullptr);
}

// Floating values that are no numbers (NaN, infinities, far beyond every range) become integers only after a
// check: no thumbnail, no orientation, and no undefined conversion on the way (the sanitizer build traps one).
TEST(Exif, FloatingValuesThatAreNoNumbersBecomeNoIntegers)
{
    // Each tag here ends up as an integer in the summary or drives the thumbnail; all are written
    // as format 11, a 4-byte float that fits in the value field.
    const std::uint32_t kTags[] = {513, 514, 274, 296, 34850, 34855, 37122, 37383, 37384, 37385, 40962, 41488};
    for (const float value : {std::nanf(""), INFINITY, -INFINITY, 3.0e38f, -3.0e38f}) {
        std::uint32_t bits;
        // The float's bit pattern is written as the entry's 32-bit value.
        std::memcpy(&bits, &value, sizeof bits);
        Block block(false, 8);
        block.U16(std::uint32_t(std::size(kTags)));
        for (const std::uint32_t tag : kTags) block.Entry(tag, 11, 1, bits);
        block.U32(0);
        block.Pad(64);
        const Processed p = Process(block);
        // The block's structure is sound, so the walk succeeds; only the values are refused.
        EXPECT_TRUE(p.ok) << value << ": " << p.error;
        EXPECT_EQ(p.summary.thumbnailPointer, nullptr) << value;
        EXPECT_EQ(p.summary.orientation, 0) << value;
    }
    // The same through the JPEG decoder: a thumbnail offset of NaN in a 64-bit float.
    CRaster image;
    ASSERT_TRUE(image.LoadFromPath(CorpusFile("fuzz_exif", "nan_thumbnail_offset.jpg").c_str(), kFormatJpeg))
        << image.GetLastErrorText();
    EXPECT_EQ(image.GetInfo().exif.thumbnailPointer, nullptr);
}

// A resolution that is no finite number is no resolution (0, so that the decoder falls back to the JFIF
// density); a finite one beyond a float's range saturates rather than becoming infinite.
TEST(Exif, ResolutionsThatAreNotFiniteAreNoResolution)
{
    struct Case {
        double value;
        float stored;
    };
    // NaN and the infinities become 0, 1e300 saturates to the largest float, and 300.5 is exact in
    // a float, so comparing exactly is valid.
    const Case cases[] = {{std::nan(""), 0.0f},
                          {HUGE_VAL, 0.0f},
                          {-HUGE_VAL, 0.0f},
                          {1.0e300, std::numeric_limits<float>::max()},
                          {300.5, 300.5f}};
    for (const Case& c : cases) {
        Block block(false, 8);
        block.U16(2);
        // Format 12 is an 8-byte double and does not fit in the value field. The directory at 8
        // takes 2 + 2 × 12 + 4 = 30 bytes, so both entries point to the one double at 38.
        block.Entry(282, 12, 1, 38);  // the doubles after the directory
        block.Entry(283, 12, 1, 38);
        block.U32(0);
        std::uint64_t bits;
        std::memcpy(&bits, &c.value, sizeof bits);
        // The little-endian block takes the low word first.
        block.U32(std::uint32_t(bits));
        block.U32(std::uint32_t(bits >> 32));
        const Processed p = Process(block);
        ASSERT_TRUE(p.ok) << c.value << ": " << p.error;
        EXPECT_EQ(p.summary.xResolution, c.stored) << c.value;
        EXPECT_EQ(p.summary.yResolution, c.stored) << c.value;
    }
}

TEST(Exif, DamagedBlocksFailWithTheirMessages)
{
    struct Case {
        const char* name;
        std::function<void(Block&)> build;
        bool ok;
        const char* error;
    };
    const Case cases[] = {
        {"loop through the next link",
         [](Block& b) {
             b.U16(1);
             b.Entry(274, 3, 1, 3);
             // The link points back to this directory at 8. The walk stops with the message but
             // still succeeds with what it read.
             b.U32(8);  // back to itself
         },
         true, "Illegal subdirectory link"},
        {"loop through a sub-directory link",
         [](Block& b) {
             b.U16(1);
             // The EXIF sub-directory tag points to 8 + 18, just past the 18-byte main directory;
             // the sub-directory there points to itself.
             b.Entry(34665, 4, 1, 8 + 18);
             b.U32(0);
             b.U16(1);
             b.Entry(34665, 4, 1, 8 + 18);  // the sub-directory links to itself
             b.U32(0);
         },
         true, "Illegal subdirectory link"},
        {"nesting deeper than four",
         [](Block& b) {
             // Each empty directory's link points just past itself, to the next one. That makes a
             // chain of eight directories, deeper than the limit, which is reported while the read
             // still succeeds.
             for (int i = 0; i < 7; ++i) {
                 b.U16(0);
                 b.U32(std::uint32_t(b.Tiff() + 4));
             }
             b.U16(0);
             b.U32(0);
         },
         true, "Maximum directory nesting exceeded (corrupt exif header)"},
        {"entry count beyond the block",
         [](Block& b) {
             // 200 entries would need 2400 bytes, far more than the block holds.
             b.U16(200);
             b.Entry(274, 3, 1, 3);
         },
         false, "Illegally sized directory"},
        {"value beyond the block",
         [](Block& b) {
             b.U16(1);
             // 64 characters at offset 20 end at 84, beyond the block's 26 TIFF bytes.
             b.Entry(271, 2, 64, 20);
             b.U32(0);
         },
         false, "Illegal pointer offset value in EXIF."},
        {"value count that overflows 32 bits",
         [](Block& b) {
             b.U16(1);
             // 0x20000000 rationals of 8 bytes each make 2^32 bytes, which wraps to 0 in 32 bits;
             // the block must still be refused.
             b.Entry(282, 5, 0x20000000, 8);
             b.U32(0);
         },
         false, "Illegal pointer offset value in EXIF."},
        {"format code 13",
         [](Block& b) {
             b.U16(1);
             // TIFF defines formats 1 to 12 only.
             b.Entry(274, 13, 1, 3);
             b.U32(0);
         },
         false, "Illegal format code in EXIF dir"},
        {"link beyond the block",
         [](Block& b) {
             b.U16(0);
             b.U32(5000);
         },
         false, "Illegal subdirectory link"},
        {"orientation 9",
         [](Block& b) {
             b.U16(1);
             // Orientation 1 to 8 are the defined values; 9 only sets the message.
             b.Entry(274, 3, 1, 9);
             b.U32(0);
         },
         true, "Undefined rotation value"},
        {"text longer than its field, unterminated",
         [](Block& b) {
             b.U16(1);
             // The text sits at 26, right after the directory, and its 40 bytes of 0xEE padding
             // hold no terminator.
             b.Entry(271, 2, 40, 26);
             b.U32(0);
             b.Pad(40);
         },
         true, ""},
    };
    for (const Case& c : cases) {
        Block block(false, 8);
        c.build(block);
        const Processed p = Process(block);
        EXPECT_EQ(p.ok, c.ok) << c.name;
        // An empty expected text means no message may be set.
        EXPECT_EQ(p.error, c.error) << c.name;
        if (std::string(c.name).starts_with("text")) {
            // The make is cut to 31 characters and terminated, even though the source had no
            // terminator.
            EXPECT_EQ(std::string(p.summary.cameraMake), std::string(31, '\xEE'));
        }
    }

    // The blocks, in order, have a wrong "Exif" trailer byte, a mixed order mark, 43 instead of
    // 42, a first directory at 2 that lies inside the header, and a block that ends after its
    // order mark.
    const std::pair<Bytes, const char*> headers[] = {
        {Bytes{'E', 'x', 'i', 'f', 0, 1, 'I', 'I', 42, 0, 8, 0, 0, 0}, "Incorrect Exif header"},
        {Bytes{'E', 'x', 'i', 'f', 0, 0, 'I', 'M', 42, 0, 8, 0, 0, 0}, "Invalid Exif alignment marker."},
        {Bytes{'E', 'x', 'i', 'f', 0, 0, 'I', 'I', 43, 0, 8, 0, 0, 0}, "Invalid Exif start (1)"},
        {Bytes{'E', 'x', 'i', 'f', 0, 0, 'I', 'I', 42, 0, 2, 0, 0, 0, 0, 0}, "Illegal subdirectory link"},
        {Bytes{'E', 'x', 'i', 'f', 0, 0, 'I', 'I'}, "Incorrect Exif header"},
    };
    for (const auto& [bytes, message] : headers) {
        Bytes copy = bytes;
        ExifData exif;
        EXPECT_FALSE(exif.ProcessExif(copy.data(), std::uint32_t(copy.size() + 2))) << message;
        EXPECT_STREQ(exif.GetErrorText(), message);
    }
}

Bytes Marker(int marker, std::size_t payload)
{
    // The length is big-endian and counts its own two bytes. For example, Marker(0xDB, 3) gives FF
    // DB 00 05 11 11 11.
    Bytes b = {0xFF, std::uint8_t(marker), std::uint8_t((payload + 2) >> 8), std::uint8_t(payload + 2)};
    b.insert(b.end(), payload, 0x11);
    return b;
}

TEST(Exif, SectionTableLimitsPaddingAndWriting)
{
    auto read = [](Bytes file, int mode, ExifData& exif) {
        CMemStream in(file.data(), std::int32_t(file.size()));
        return exif.ReadSections(&in, mode);
    };
    // 19 sections and a scan header fit; a twentieth section before the scan does not.
    for (int sections : {19, 20}) {
        Bytes file = {0xFF, 0xD8};
        for (int i = 0; i < sections; ++i) {
            const Bytes m = Marker(0xDB, 3);
            file.insert(file.end(), m.begin(), m.end());
        }
        const Bytes sos = Marker(0xDA, 4);
        file.insert(file.end(), sos.begin(), sos.end());
        ExifData exif;
        EXPECT_EQ(read(file, 1, exif), sections == 19) << sections;
        if (sections == 20) {
            EXPECT_STREQ(exif.GetErrorText(), "Too many sections in jpg file");
        }
    }
    // Six padding bytes before a marker are accepted, seven end the read (with a message, nothing printed).
    for (int padding : {6, 7}) {
        Bytes file = {0xFF, 0xD8};
        // The marker's own 0xFF is the last padding byte, so padding - 1 inserted bytes give
        // padding bytes of 0xFF before DA.
        file.insert(file.end(), std::size_t(padding - 1), 0xFF);
        const Bytes sos = Marker(0xDA, 4);
        file.insert(file.end(), sos.begin(), sos.end());
        ExifData exif;
        EXPECT_EQ(read(file, 1, exif), padding == 6) << padding;
        if (padding == 7) {
            EXPECT_STREQ(exif.GetErrorText(), "too many padding bytes");
        }
    }
    {
        // EOI comes before any scan, so the image is missing; the two bytes after it are never
        // reached.
        Bytes file = {0xFF, 0xD8, 0xFF, 0xD9, 0, 2};
        ExifData exif;
        EXPECT_FALSE(read(file, 1, exif));
        EXPECT_STREQ(exif.GetErrorText(), "No image in jpeg!");
        Bytes cut = Marker(0xDB, 30);
        cut.insert(cut.begin(), {0xFF, 0xD8});
        // The segment declares 32 bytes, but only 16 of them remain after the cut.
        cut.resize(20);
        // The same object is read again, so the text now is this read's, not the previous one's.
        EXPECT_FALSE(read(cut, 1, exif));
        EXPECT_STREQ(exif.GetErrorText(), "Premature end of file?");
    }

    // Writing needs the image data; after an image-mode read the file is written again whole.
    TempDir dir;
    const std::string path = dir.File("exif.jpg");
    RunPython(dir, kPillowExif, path);
    const Bytes original = ReadWholeFile(path);
    ExifData headersOnly;
    ASSERT_TRUE(read(original, ExifData::kProcessExif, headersOnly));
    CMemStream sink;
    sink.OpenEmpty();
    // A read in kProcessExif mode keeps no image data, so there is nothing to write after the
    // headers.
    EXPECT_FALSE(headersOnly.WriteSections(&sink));
    EXPECT_STREQ(headersOnly.GetErrorText(), "Can't write exif : didn't read all");

    // Keep the EXIF and comment of the original, then put them in front of our own encoder's file.
    CRaster picture;
    FillTrueColor(picture, 40, 30, false);
    const Bytes ours = EncodeExpecting(picture, kFormatJpeg);
    headersOnly.KeepExifOnly();
    // The two remaining sections are Pillow's APP1 and its COM.
    ASSERT_EQ(headersOnly.SectionCount(), 2);
    // The second read adds our encoder's sections and image data after the two kept ones.
    ASSERT_TRUE(read(ours, ExifData::kReadImage, headersOnly));
    EXPECT_NE(headersOnly.FindSection(0xDA), nullptr);
    EXPECT_EQ(headersOnly.FindSection(ExifData::kImageDataMarker), nullptr);  // the last entry is not searched
    CMemStream out;
    out.OpenEmpty();
    ASSERT_TRUE(headersOnly.WriteSections(&out)) << headersOnly.GetErrorText();
    const Bytes rewritten(out.GetDataPointer(), out.GetDataPointer() + out.Size());
    CRaster back;
    ASSERT_TRUE(DecodeFromMemory(back, rewritten, kFormatJpeg)) << back.GetLastErrorText();
    CRaster direct;
    ASSERT_TRUE(DecodeFromMemory(direct, ours, kFormatJpeg));
    // The pixels equal those decoded from our file directly, so the sections moved in front change
    // no pixel.
    EXPECT_TRUE(TopDownRgb(back) == TopDownRgb(direct));
    EXPECT_STREQ(back.GetInfo().exif.cameraMake, "Pelisk Camera Works");
    // The resolution now comes from the kept EXIF block: 118 per cm gives 299, as before.
    EXPECT_EQ(back.GetHorizontalDpi(), 299);
    testsupport::WriteFile(dir.File("rewritten.jpg"), rewritten);
    // Pillow reads the make (tag 271) back from the written file, which checks that the block is
    // still valid to another reader.
    EXPECT_TRUE(Has(RunPython(dir, "import sys\nfrom PIL import Image\nprint(Image.open(sys.argv[1]).getexif()[271])\n",
                              dir.File("rewritten.jpg")),
                    "Pelisk Camera Works"));
}

TEST(Exif, ValueConversionByFormat)
{
    ExifData exif;
    const std::uint8_t rational[8] = {3, 0, 0, 0, 4, 0, 0, 0};
    const std::uint8_t zeroDenominator[8] = {3, 0, 0, 0, 0, 0, 0, 0};
    const std::uint8_t negative[4] = {0xFE, 0xFF, 0xFF, 0xFF};
    // Format 5 (RATIONAL) gives 3 / 4 = 0.75, and a zero denominator in SRATIONAL (10) gives 0
    // instead of a division.
    EXPECT_DOUBLE_EQ(exif.ConvertValue(rational, 5), 0.75);
    EXPECT_DOUBLE_EQ(exif.ConvertValue(zeroDenominator, 10), 0.0);
    // With no block read, the bytes are taken little-endian. FE FF FF FF is −2 as SLONG (9), its
    // first two bytes are −2 as SSHORT (8), and FE alone is −2 as SBYTE (6).
    EXPECT_DOUBLE_EQ(exif.ConvertValue(negative, 9), -2.0);
    EXPECT_DOUBLE_EQ(exif.ConvertValue(negative, 8), -2.0);
    EXPECT_DOUBLE_EQ(exif.ConvertValue(negative, 6), -2.0);
    // As an unsigned SHORT (3), FE FF is 65534; UNDEFINED (7) converts to 0.
    EXPECT_DOUBLE_EQ(exif.ConvertValue(negative, 3), 65534.0);
    EXPECT_DOUBLE_EQ(exif.ConvertValue(negative, 7), 0.0);
}

}  // namespace
