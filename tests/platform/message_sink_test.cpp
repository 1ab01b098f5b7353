// The message sinks: the console log's line rules, the interface hook, and never waiting for a user.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "platform/MessageSink.h"
#include "tests/support/TestSupport.h"

using namespace pelisk;

TEST(MessageSink, LogWritesOneFlushedLineOfAtMost1023Characters)
{
    testsupport::TempDir dir;
    const std::string path = dir.File("Pelisk.log");
    std::FILE* log = std::fopen(path.c_str(), "w");
    ASSERT_NE(log, nullptr);
    CLogMessageSink sink(log);

    // Only a question takes the caller's default; an error message answers Ok even with No passed.
    EXPECT_EQ(sink.Show("Can't open file or unknown format.", MessageIcon::Error, MessageAnswer::No),
              MessageAnswer::Ok);
    // Readable at once, while the log is still open.
    EXPECT_EQ(testsupport::ReadTextFile(path), "Can't open file or unknown format.\n");

    std::string longText(1023, 'a');
    longText += "bcd";
    // Only the first 1023 characters are written, so "bcd" is lost; on the next call the text
    // stops at its zero byte, giving the line "stops".
    sink.Show(longText, MessageIcon::Plain, MessageAnswer::No);
    sink.Show(std::string("stops\0here", 10), MessageIcon::Plain, MessageAnswer::No);
    // A question nobody can answer gets the caller's default.
    EXPECT_EQ(sink.Show("Replace?", MessageIcon::QuestionYesNo, MessageAnswer::Yes), MessageAnswer::Yes);
    EXPECT_EQ(sink.Show("Replace?", MessageIcon::QuestionYesNo, MessageAnswer::No), MessageAnswer::No);
    // Failed stays false while every write has worked.
    EXPECT_FALSE(sink.Failed());
    std::fclose(log);

    EXPECT_EQ(testsupport::ReadTextFile(path),
              "Can't open file or unknown format.\n" + std::string(1023, 'a') + "\nstops\nReplace?\nReplace?\n");
}

TEST(MessageSink, LogReportsWritesThatFail)
{
    std::FILE* full = std::fopen("/dev/full", "w");
    if (!full) PELISK_SKIP_WITHOUT("no /dev/full");
    CLogMessageSink sink(full);
    // /dev/full refuses every write, so the one message is lost and Failed turns true.
    sink.Show("lost", MessageIcon::Plain, MessageAnswer::No);
    EXPECT_TRUE(sink.Failed());
    std::fclose(full);

    // A sink with no file counts as failed from the start, but a question still gets its default.
    CLogMessageSink none(nullptr);
    EXPECT_EQ(none.Show("x", MessageIcon::QuestionYesNo, MessageAnswer::Yes), MessageAnswer::Yes);
    EXPECT_TRUE(none.Failed());
}

TEST(MessageSink, HookReceivesEveryMessageUntilRemoved)
{
    struct Seen {
        std::string text;
        MessageIcon icon;
    };
    std::vector<Seen> seen;
    auto hook = std::make_shared<CHookMessageSink>([&](std::string_view text, MessageIcon icon, MessageAnswer) {
        seen.push_back({std::string(text), icon});
        return icon == MessageIcon::QuestionYesNo ? MessageAnswer::Yes : MessageAnswer::Ok;
    });
    // SetMessageSink returns the sink it replaces; handing that back below returns the hook, so
    // the earlier state is restored.
    auto previous = SetMessageSink(hook);
    EXPECT_EQ(ShowMessage("Can't save Image.", MessageIcon::Error), MessageAnswer::Ok);
    // The hook's answer, Yes, overrides the default No passed here.
    EXPECT_EQ(ShowMessage("Replace it?", MessageIcon::QuestionYesNo, MessageAnswer::No), MessageAnswer::Yes);
    EXPECT_EQ(SetMessageSink(previous), hook);
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].text, "Can't save Image.");
    EXPECT_EQ(seen[0].icon, MessageIcon::Error);
    EXPECT_EQ(seen[1].icon, MessageIcon::QuestionYesNo);

    // Without an installed sink messages go to standard error and questions take their default.
    SetMessageSink(nullptr);
    EXPECT_NE(dynamic_cast<CStderrMessageSink*>(CurrentMessageSink().get()), nullptr);
    testing::internal::CaptureStderr();
    EXPECT_EQ(ShowMessage("Overwrite?", MessageIcon::QuestionYesNo, MessageAnswer::No), MessageAnswer::No);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Overwrite?\n");
    // The count still at 2 shows the removed hook got nothing more.
    EXPECT_EQ(seen.size(), 2u);
}
