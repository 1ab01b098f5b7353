/*
 * Checks that a temporary directory holds a written file and reads its text back unchanged.
 */
#include <gtest/gtest.h>

#include "tests/support/TestSupport.h"

TEST(TestSupport, TempDirHoldsFiles)
{
    testsupport::TempDir dir;
    testsupport::WriteTextFile(dir.File("a.txt"), "abc");
    EXPECT_EQ(testsupport::ReadTextFile(dir.File("a.txt")), "abc");
}
