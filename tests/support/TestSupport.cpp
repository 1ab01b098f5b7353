/*
 * Implements the shared test helpers declared in the header. Scratch folders get a random name
 * under the system temporary folder and are removed recursively with the object. Source and build
 * paths come from the environment, with compiled-in fallbacks. File reads and writes throw
 * std::runtime_error on failure, while the command runner reports failure as -1.
 */
#include "tests/support/TestSupport.h"

#include <sys/wait.h>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <random>
#include <stdexcept>

namespace testsupport {

TempDir::TempDir()
{
    std::random_device rd;
    // create_directory returns false when the name already exists, so a clash moves on to a new
    // random number; only after 100 failed names does construction throw.
    for (int attempt = 0; attempt < 100; ++attempt) {
        auto candidate = std::filesystem::temp_directory_path() /
                         ("pelisk-test-" + std::to_string(rd()) + "-" + std::to_string(attempt));
        std::error_code ec;
        if (std::filesystem::create_directory(candidate, ec)) {
            m_path = candidate;
            return;
        }
    }
    throw std::runtime_error("cannot create a temporary folder");
}

TempDir::~TempDir()
{
    std::error_code ec;
    // The error_code overload keeps the destructor from throwing; a folder that cannot be removed
    // is left behind.
    std::filesystem::remove_all(m_path, ec);
}

static std::filesystem::path FromEnv(const char* name, const char* fallback)
{
    const char* value = std::getenv(name);
    // An unset variable and an empty one both fall back to the compiled-in path.
    return std::filesystem::path(value && *value ? value : fallback);
}

std::filesystem::path SourceDir() { return FromEnv("PELISK_SOURCE_DIR", PELISK_SOURCE_DIR); }
std::filesystem::path BinaryDir() { return FromEnv("PELISK_BINARY_DIR", PELISK_BINARY_DIR); }

void WriteFile(const std::string& path, const std::vector<std::uint8_t>& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    if (!out.good()) throw std::runtime_error("cannot write " + path);
}

void WriteTextFile(const std::string& path, const std::string& text)
{
    WriteFile(path, std::vector<std::uint8_t>(text.begin(), text.end()));
}

std::vector<std::uint8_t> ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + path);
    return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string ReadTextFile(const std::string& path)
{
    auto bytes = ReadFile(path);
    return std::string(bytes.begin(), bytes.end());
}

int RunCommand(const std::string& command, std::string* output)
{
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return -1;
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0)
        if (output) output->append(buffer, n);
    int status = pclose(pipe);
    // A command killed by a signal gives -1, the same as a failed pclose.
    if (status == -1 || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
}

bool ArtefactsRequired()
{
    const char* value = std::getenv("PELISK_REQUIRE_ARTEFACTS");
    return value && value[0] == '1';
}

}  // namespace testsupport
