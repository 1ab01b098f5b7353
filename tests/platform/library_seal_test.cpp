// The seal the build puts on the resource libraries and the checks made before one is mapped.
#include "platform/LibrarySeal.h"

#include <gtest/gtest.h>

#include <elf.h>

#include <cstring>
#include <fstream>
#include <string>

#include "tests/support/TestSupport.h"

using namespace pelisk;

namespace {

std::string ReadBytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Drops the trailing kLibrarySealSize bytes, the seal, leaving the image that sealing started
// from.
std::string Unsealed(const std::string& sealed) { return sealed.substr(0, sealed.size() - kLibrarySealSize); }

}  // namespace

// Sealing is idempotent: resealing a sealed file, or sealing its stripped image again, gives the
// same bytes, so running the step twice changes nothing.
TEST(LibrarySeal, TheBuiltLibrariesAreSealedAndSealingTwiceChangesNothing)
{
    for (const char* name : {"Resource_rus.dll", "KelvaraRes_eng.dll", "KelvaraRes_rus.dll"}) {
        SCOPED_TRACE(name);
        const std::string path = (testsupport::BinaryDir() / name).string();
        std::string why;
        EXPECT_TRUE(CheckSealedLibraryFile(path, &why)) << why;
        const std::string sealed = ReadBytes(path);
        EXPECT_EQ(SealLibraryBytes(sealed), sealed);
        EXPECT_EQ(SealLibraryBytes(Unsealed(sealed)), sealed);
    }
}

TEST(LibrarySeal, RefusesCutDamagedAndInconsistentLibraries)
{
    const std::string good = ReadBytes((testsupport::BinaryDir() / "Resource_rus.dll").string());
    ASSERT_TRUE(CheckSealedLibrary(good));
    const std::string image = Unsealed(good);

    // A segment that reaches past the end of the file, sealed all the same: the checksum matches, the ELF
    // bounds do not.
    std::string lying = image;
    Elf64_Ehdr eh;
    std::memcpy(&eh, lying.data(), sizeof eh);
    Elf64_Phdr ph;
    std::memcpy(&ph, lying.data() + eh.e_phoff, sizeof ph);
    // The first program header becomes a PT_LOAD segment starting 16 bytes before the end and 4096
    // bytes long, so it claims about 4080 bytes the file does not have.
    ph.p_offset = lying.size() - 16;
    ph.p_filesz = 4096;
    ph.p_type = PT_LOAD;
    std::memcpy(lying.data() + eh.e_phoff, &ph, sizeof ph);
    std::string flipped = good;
    // Inverting all bits of the middle byte, which lies in the image rather than the seal, keeps
    // the seal findable so only the checksum fails.
    flipped[flipped.size() / 2] = static_cast<char>(~flipped[flipped.size() / 2]);

    struct Case {
        const char* what;
        std::string bytes;
        const char* reason;
    };
    const Case cases[] = {
        {"empty", "", "no seal"},
        {"cut to half", good.substr(0, good.size() / 2), "no seal"},
        {"unsealed", image, "no seal"},
        {"one byte flipped", flipped, "checksum"},
        {"segment past the end", SealLibraryBytes(lying), "segment"},
        {"not ELF", SealLibraryBytes("just some text that is no library"), "ELF"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string why;
        EXPECT_FALSE(CheckSealedLibrary(c.bytes, &why));
        // why must contain the listed reason, so the kinds of damage are told apart: empty, cut
        // and unsealed input all lack a seal, while a sealed text that is no ELF fails at the ELF
        // check.
        EXPECT_NE(why.find(c.reason), std::string::npos) << why;
    }
}
