// Kind detection and the result of reading every kind of good and broken file.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "satdata/DataFile.h"
#include "satdata/OldNOAAProj.h"
#include "satdata/OneChannelDataFile.h"
#include "satdata/StationFileWriter.h"
#include "tests/support/TestSupport.h"

namespace {

// Builds a 512-byte all-zero header and sets each listed offset to the low byte of its value, so a
// case names only the bytes that decide its kind.
std::vector<std::uint8_t> Header(std::initializer_list<std::pair<int, int>> bytes)
{
    std::vector<std::uint8_t> h(512, 0);
    for (auto [off, v] : bytes) h[static_cast<std::size_t>(off)] = static_cast<std::uint8_t>(v);
    return h;
}

struct KindCase {
    const char* name;
    std::vector<std::uint8_t> bytes;
    DATA_FILE_KIND kind;
};

// The newer files carry 0xFF at byte 0, the format at byte 62 (2 swath, 3 projection) and a data
// type at byte 63, where 16 and 19 pass and 2 and 20 do not. The old projection is recognised by a
// day, month and two-digit year in bytes 0 to 2 and a type at byte 256, where 6 and 7 pass. Byte 0
// values 0, 32 and 254 match neither.
TEST(DetectDataFileKind, DecidesOnTheFirst512Bytes)
{
    std::vector<std::uint8_t> short511 = Header({{0, 0xFF}, {62, 2}, {63, 1}});
    // One byte short of a valid swath header, so detection needs all 512 bytes.
    short511.resize(511);
    const KindCase cases[] = {
        {"swath", Header({{0, 0xFF}, {62, 2}, {63, 1}}), DATA_KIND_SWATH},
        {"projection type 16", Header({{0, 0xFF}, {62, 3}, {63, 16}}), DATA_KIND_PROJECTION},
        {"projection type 19", Header({{0, 0xFF}, {62, 3}, {63, 19}}), DATA_KIND_PROJECTION},
        {"data type 2", Header({{0, 0xFF}, {62, 3}, {63, 2}}), DATA_KIND_UNKNOWN},
        {"data type 20", Header({{0, 0xFF}, {62, 3}, {63, 20}}), DATA_KIND_UNKNOWN},
        {"format 4", Header({{0, 0xFF}, {62, 4}, {63, 1}}), DATA_KIND_UNKNOWN},
        {"format 1", Header({{0, 0xFF}, {62, 1}, {63, 1}}), DATA_KIND_UNKNOWN},
        {"511 bytes", short511, DATA_KIND_UNKNOWN},
        {"byte 0 zero", Header({{0, 0}, {1, 1}, {256, 6}}), DATA_KIND_UNKNOWN},
        {"byte 0 32", Header({{0, 32}, {1, 1}, {256, 6}}), DATA_KIND_UNKNOWN},
        {"byte 0 254", Header({{0, 254}, {62, 2}, {63, 1}}), DATA_KIND_UNKNOWN},
        {"old 31.12.99 type 7", Header({{0, 31}, {1, 12}, {2, 99}, {256, 7}}), DATA_KIND_OLD_PROJECTION},
        {"old 1.1.00 type 6", Header({{0, 1}, {1, 1}, {2, 0}, {256, 6}}), DATA_KIND_OLD_PROJECTION},
        {"old year 100", Header({{0, 31}, {1, 12}, {2, 100}, {256, 7}}), DATA_KIND_UNKNOWN},
        {"old month 0", Header({{0, 5}, {1, 0}, {2, 10}, {256, 7}}), DATA_KIND_UNKNOWN},
        {"old month 13", Header({{0, 5}, {1, 13}, {2, 10}, {256, 7}}), DATA_KIND_UNKNOWN},
        {"old type 5", Header({{0, 5}, {1, 3}, {2, 10}, {256, 5}}), DATA_KIND_UNKNOWN},
    };
    testsupport::TempDir dir;
    for (const KindCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Detection from memory and detection from a file must agree; the same file name is
        // rewritten for each case.
        EXPECT_EQ(DetectDataFileKindFromHeader(c.bytes.data(), c.bytes.size()), c.kind);
        const std::string path = dir.File("k.bin");
        testsupport::WriteFile(path, c.bytes);
        EXPECT_EQ(DetectDataFileKind(path.c_str()), c.kind);
    }
    EXPECT_EQ(DetectDataFileKind(dir.File("missing").c_str()), DATA_KIND_UNKNOWN);
    // A missing path and a folder both give the unknown kind rather than an error.
    EXPECT_EQ(DetectDataFileKind(dir.Path().c_str()), DATA_KIND_UNKNOWN);  // a folder cannot be read
}

// The writer's default spec for each kind must produce a header that is detected as that kind.
TEST(DetectDataFileKind, WriterOutputsAreDetected)
{
    for (int kind : {DATA_KIND_SWATH, DATA_KIND_PROJECTION, DATA_KIND_OLD_PROJECTION}) {
        STATION_FILE_SPEC spec;
        spec.kind = kind;
        std::vector<std::uint8_t> bytes = BuildStationFile(spec);
        EXPECT_EQ(DetectDataFileKindFromHeader(bytes.data(), bytes.size()), kind);
    }
}

TEST(DataFileResult, StringIds)
{
    // Each reader result maps to a string id. The bare code 102 maps to 133, and unlisted codes
    // such as -1 and 999 get 0, the same as success.
    const std::pair<int, int> ids[] = {
        {DATA_FILE_OK, 0},
        {DATA_FILE_CANNOT_OPEN, 127},
        {DATA_FILE_SHORT_HEADER, 129},
        {DATA_FILE_SHORT_DATA, 130},
        {DATA_FILE_NO_SIGNIFICANT_PIXELS, 154},
        {DATA_FILE_BAD_SIGNATURE, 131},
        {DATA_FILE_BAD_DATA_TYPE, 132},
        {102, 133},
        {DATA_FILE_PIXEL_ABOVE_MAX, 140},
        {DATA_FILE_PIXEL_BELOW_MIN, 141},
        {DATA_FILE_NEGATIVE_MAX_PIXEL, 137},
        {DATA_FILE_BAD_HEADER_ITEMS, 134},
        {DATA_FILE_UNKNOWN_PROJECTION, 139},
        {-1, 0},
        {999, 0},
    };
    for (auto [result, id] : ids) EXPECT_EQ(DataFileResultStringId(result), id) << result;
    EXPECT_EQ(DATA_FILE_UNKNOWN_KIND_STRING_ID, 126);
}

struct ResultCase {
    int kind;
    int breakage;
    int pattern;
    int expected;
};

TEST(DataFileResult, EveryReaderResultFromWrittenFiles)
{
    // Every breakage the writer offers for a kind must produce its matching reader result, and
    // PATTERN_MASK with no breakage yields no significant pixels. In this table only the old
    // projection has the date and projection breakages, and its bad date is reported as bad header
    // items.
    const ResultCase cases[] = {
        {DATA_KIND_SWATH, BREAK_NONE, PATTERN_RAMP, DATA_FILE_OK},
        {DATA_KIND_SWATH, BREAK_SHORT_HEADER, PATTERN_RAMP, DATA_FILE_SHORT_HEADER},
        {DATA_KIND_SWATH, BREAK_SHORT_DATA, PATTERN_RAMP, DATA_FILE_SHORT_DATA},
        {DATA_KIND_SWATH, BREAK_BAD_SIGNATURE, PATTERN_RAMP, DATA_FILE_BAD_SIGNATURE},
        {DATA_KIND_SWATH, BREAK_BAD_DATA_TYPE, PATTERN_RAMP, DATA_FILE_BAD_DATA_TYPE},
        {DATA_KIND_SWATH, BREAK_PIXEL_ABOVE_MAX, PATTERN_RAMP, DATA_FILE_PIXEL_ABOVE_MAX},
        {DATA_KIND_SWATH, BREAK_NEGATIVE_MAX, PATTERN_RAMP, DATA_FILE_NEGATIVE_MAX_PIXEL},
        {DATA_KIND_SWATH, BREAK_NONE, PATTERN_MASK, DATA_FILE_NO_SIGNIFICANT_PIXELS},
        {DATA_KIND_PROJECTION, BREAK_NONE, PATTERN_RAMP, DATA_FILE_OK},
        {DATA_KIND_PROJECTION, BREAK_SHORT_HEADER, PATTERN_RAMP, DATA_FILE_SHORT_HEADER},
        {DATA_KIND_PROJECTION, BREAK_SHORT_DATA, PATTERN_RAMP, DATA_FILE_SHORT_DATA},
        {DATA_KIND_PROJECTION, BREAK_BAD_SIGNATURE, PATTERN_RAMP, DATA_FILE_BAD_SIGNATURE},
        {DATA_KIND_PROJECTION, BREAK_BAD_DATA_TYPE, PATTERN_RAMP, DATA_FILE_BAD_DATA_TYPE},
        {DATA_KIND_PROJECTION, BREAK_PIXEL_ABOVE_MAX, PATTERN_RAMP, DATA_FILE_PIXEL_ABOVE_MAX},
        {DATA_KIND_PROJECTION, BREAK_NEGATIVE_MAX, PATTERN_RAMP, DATA_FILE_NEGATIVE_MAX_PIXEL},
        {DATA_KIND_PROJECTION, BREAK_NONE, PATTERN_MASK, DATA_FILE_NO_SIGNIFICANT_PIXELS},
        {DATA_KIND_OLD_PROJECTION, BREAK_NONE, PATTERN_RAMP, DATA_FILE_OK},
        {DATA_KIND_OLD_PROJECTION, BREAK_SHORT_HEADER, PATTERN_RAMP, DATA_FILE_SHORT_HEADER},
        {DATA_KIND_OLD_PROJECTION, BREAK_SHORT_DATA, PATTERN_RAMP, DATA_FILE_SHORT_DATA},
        {DATA_KIND_OLD_PROJECTION, BREAK_BAD_DATE, PATTERN_RAMP, DATA_FILE_BAD_HEADER_ITEMS},
        {DATA_KIND_OLD_PROJECTION, BREAK_UNKNOWN_PROJECTION, PATTERN_RAMP, DATA_FILE_UNKNOWN_PROJECTION},
        {DATA_KIND_OLD_PROJECTION, BREAK_NONE, PATTERN_MASK, DATA_FILE_NO_SIGNIFICANT_PIXELS},
    };
    testsupport::TempDir dir;
    for (const ResultCase& c : cases) {
        SCOPED_TRACE(testing::Message() << "kind " << c.kind << " breakage " << c.breakage << " pattern " << c.pattern);
        STATION_FILE_SPEC spec;
        spec.kind = c.kind;
        spec.breakage = c.breakage;
        spec.pattern = c.pattern;
        const std::string path = dir.File("r.dat");
        std::string error;
        ASSERT_TRUE(WriteStationFile(path, spec, &error)) << error;
        std::unique_ptr<CNOAADataFile> file(CreateDataFile(c.kind));
        EXPECT_EQ(file->Load(path.c_str()), c.expected);
        file->FreeData();
        // The same bytes from memory give the same answer.
        std::unique_ptr<CNOAADataFile> mem(CreateDataFile(c.kind));
        // Memory loading gets bytes built from the same spec and must report the same result as
        // loading the written file.
        const std::vector<std::uint8_t> bytes = BuildStationFile(spec);
        EXPECT_EQ(mem->LoadFromMemory(bytes.data(), bytes.size(), "r.dat"), c.expected);
    }
    // A missing file gives cannot-open for both reader types.
    COneChannelDataFile one;
    EXPECT_EQ(one.Load(dir.File("missing").c_str()), DATA_FILE_CANNOT_OPEN);
    COldNOAAProj old;
    EXPECT_EQ(old.Load(dir.File("missing").c_str()), DATA_FILE_CANNOT_OPEN);
    // A null buffer of zero length is reported as a short header.
    EXPECT_EQ(old.LoadFromMemory(nullptr, 0, "empty"), DATA_FILE_SHORT_HEADER);
}

TEST(DataFileResult, HeaderChecksRunInOrder)
{
    // Bad signature wins over a bad data type; a bad data type over a negative maximum.
    STATION_FILE_SPEC spec;
    // Data type 2 is itself a fault (bad data type), so pairing it with one other fault per step
    // shows which check runs first.
    spec.dataType = 2;
    spec.breakage = BREAK_BAD_SIGNATURE;
    std::vector<std::uint8_t> bytes = BuildStationFile(spec);
    COneChannelDataFile a;
    EXPECT_EQ(a.LoadFromMemory(bytes.data(), bytes.size(), "a"), DATA_FILE_BAD_SIGNATURE);
    spec.breakage = BREAK_NEGATIVE_MAX;
    bytes = BuildStationFile(spec);
    COneChannelDataFile b;
    // With a negative maximum as the second fault the data type still wins, so the maximum is
    // checked after it.
    EXPECT_EQ(b.LoadFromMemory(bytes.data(), bytes.size(), "b"), DATA_FILE_BAD_DATA_TYPE);
    // Old projection: a bad date wins over an unknown projection.
    STATION_FILE_SPEC old;
    old.kind = DATA_KIND_OLD_PROJECTION;
    // Type 5 is refused by detection above. With a bad date as well, the date fault is reported
    // rather than the unknown projection, so the date check comes first.
    old.typeOfFile = 5;
    old.breakage = BREAK_BAD_DATE;
    bytes = BuildStationFile(old);
    COldNOAAProj c;
    EXPECT_EQ(c.LoadFromMemory(bytes.data(), bytes.size(), "c"), DATA_FILE_BAD_HEADER_ITEMS);
}

TEST(DataFileResult, HugeHeaderSizesOnAShortFileAreRefusedBeforeAllocating)
{
    for (int kind : {DATA_KIND_SWATH, DATA_KIND_PROJECTION, DATA_KIND_OLD_PROJECTION}) {
        SCOPED_TRACE(kind);
        STATION_FILE_SPEC spec;
        spec.kind = kind;
        spec.width = 0;
        spec.height = 0;
        std::vector<std::uint8_t> bytes = BuildStationFile(spec);
        // 65535 x 65535 samples claimed, none present.
        if (kind == DATA_KIND_SWATH) {
            // Bytes 70 to 73 for a swath, 74 to 77 for a projection and 270 to 273 for the old
            // projection hold the sizes. Setting all four to 0xFF claims 65535 by 65535 samples.
            bytes[70] = bytes[71] = bytes[72] = bytes[73] = 0xFF;
        } else if (kind == DATA_KIND_PROJECTION) {
            bytes[74] = bytes[75] = bytes[76] = bytes[77] = 0xFF;
        } else {
            bytes[270] = bytes[271] = bytes[272] = bytes[273] = 0xFF;
        }
        // Padded with ones to 4096 bytes, far fewer than the claimed samples, so only a size check
        // made before allocating can report short data while m_pData and m_pnHistogram stay null.
        bytes.resize(4096, 1);
        std::unique_ptr<CNOAADataFile> file(CreateDataFile(kind));
        EXPECT_EQ(file->LoadFromMemory(bytes.data(), bytes.size(), "huge"), DATA_FILE_SHORT_DATA);
        EXPECT_EQ(file->m_pData, nullptr);
        EXPECT_EQ(file->m_pnHistogram, nullptr);
    }
}

// A header with no samples at all is not short data; it loads and is reported as having no
// significant pixels.
TEST(DataFileResult, EmptyRasterLoadsWithoutSignificantPixels)
{
    STATION_FILE_SPEC spec;
    spec.width = 0;
    spec.height = 0;
    const std::vector<std::uint8_t> bytes = BuildStationFile(spec);
    COneChannelDataFile file;
    EXPECT_EQ(file.LoadFromMemory(bytes.data(), bytes.size(), "e"), DATA_FILE_NO_SIGNIFICANT_PIXELS);
}

// Kind 0 gives no reader. Kinds 2 and 3 give a one-channel reader and kinds 4 and 7 another reader
// type, and each reader is freed by its unique_ptr.
TEST(CreateDataFile, ReaderByKind)
{
    EXPECT_EQ(CreateDataFile(0), nullptr);
    for (int kind : {2, 3, 4, 7}) {
        std::unique_ptr<CNOAADataFile> f(CreateDataFile(kind));
        ASSERT_NE(f, nullptr);
        const bool oneChannel = dynamic_cast<COneChannelDataFile*>(f.get()) != nullptr;
        EXPECT_EQ(oneChannel, kind == 2 || kind == 3);
    }
}

}  // namespace
