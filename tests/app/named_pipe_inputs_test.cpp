// Files the program reads by name never wait on a named pipe or read a folder in their place: the reader
// refuses at once, as for a file that cannot be opened.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <memory>

#include "app/AirsGranule.h"
#include "tests/support/TestSupport.h"

namespace {

TEST(NamedPipeInputs, AirsCompanionIsRefusedAtOnce)
{
    testsupport::TempDir dir;
    ASSERT_EQ(::mkfifo(dir.File("pipe.bin").c_str(), 0644), 0);
    std::filesystem::create_directory(dir.File("folder.bin"));
    for (const char* name : {"pipe.bin", "folder.bin"}) {
        SCOPED_TRACE(name);
        // A read that waits for a writer would never end: the child is stopped after 5 s.
        const pid_t pid = ::fork();
        if (pid == 0) {
            ::alarm(5);
            std::unique_ptr<AIRS_GRANULE> granule;
            _exit(LoadAirsBinFile(dir.File(name), granule));
        }
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        ASSERT_TRUE(WIFEXITED(status)) << "still reading after 5 s";
        EXPECT_EQ(WEXITSTATUS(status), AIRS_CANNOT_OPEN);
    }
}

}  // namespace
