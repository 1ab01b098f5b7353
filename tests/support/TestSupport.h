#pragma once
// Small helpers shared by the tests: scratch folders and whole-file reads and writes.
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace testsupport {

// A fresh folder under the system's temporary folder, removed with the object.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& Path() const { return m_path; }
    std::string File(const std::string& name) const { return (m_path / name).string(); }

private:
    std::filesystem::path m_path;
};

std::filesystem::path SourceDir();  // the repository's root
std::filesystem::path BinaryDir();  // the build folder, which is also the program folder

void WriteFile(const std::string& path, const std::vector<std::uint8_t>& bytes);
void WriteTextFile(const std::string& path, const std::string& text);
std::vector<std::uint8_t> ReadFile(const std::string& path);
std::string ReadTextFile(const std::string& path);

// Runs a shell command, returns its exit status (-1 when it did not exit normally) and its standard output.
int RunCommand(const std::string& command, std::string* output = nullptr);

// Whether a missing build artefact or tool is a failure (scripts/test sets PELISK_REQUIRE_ARTEFACTS=1) rather
// than a reason to skip (a developer running one test binary by hand).
bool ArtefactsRequired();

}  // namespace testsupport

// Leaves the test when something it needs is not there: skipped by hand, failed under scripts/test, where a
// missing coast file, resource library, tool or display is a fault of the build, not of the machine.
#define PELISK_SKIP_WITHOUT(message)                                     \
    do {                                                                 \
        if (::testsupport::ArtefactsRequired()) GTEST_FAIL() << message; \
        GTEST_SKIP() << message;                                         \
    } while (0)
