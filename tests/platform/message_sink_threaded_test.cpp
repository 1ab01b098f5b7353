// Messages given on a worker thread never reach a user-facing sink there: they are handed to the
// interface thread (forwarded, or queued for it) and the worker goes on with the answer nobody gave.
#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/MessageSink.h"

using namespace pelisk;

namespace {

// A user-facing sink that records the thread of every call.
struct BOX_RECORD {
    std::mutex mutex;
    std::vector<std::string> texts;
    std::vector<std::thread::id> threads;
};

std::shared_ptr<CHookMessageSink> RecordingBoxSink(BOX_RECORD& record)
{
    return std::make_shared<CHookMessageSink>([&record](std::string_view text, MessageIcon icon, MessageAnswer) {
        std::lock_guard<std::mutex> lock(record.mutex);
        record.texts.emplace_back(text);
        record.threads.push_back(std::this_thread::get_id());
        return icon == MessageIcon::QuestionYesNo ? MessageAnswer::Yes : MessageAnswer::Ok;
    });
}

class MessageSinkThreads : public testing::Test {
protected:
    void SetUp() override { m_previous = SetMessageSink(RecordingBoxSink(m_record)); }
    void TearDown() override
    {
        SetMessageForwarder(nullptr);
        TakePendingMessages();
        SetMessageSink(m_previous);
    }
    BOX_RECORD m_record;
    std::shared_ptr<IMessageSink> m_previous;
};

}  // namespace

TEST_F(MessageSinkThreads, WorkerMessagesWaitForTheInterfaceThread)
{
    EXPECT_TRUE(IsInterfaceThread());
    MessageAnswer answers[2] = {};
    std::thread worker([&answers] {
        EXPECT_FALSE(IsInterfaceThread());
        answers[0] = ShowMessage("Can't save Image.", MessageIcon::Error);
        // A question is never put to the user from here: the caller's default stands.
        answers[1] = ShowMessage("Replace it?", MessageIcon::QuestionYesNo, MessageAnswer::No);
    });
    worker.join();
    EXPECT_EQ(answers[0], MessageAnswer::Ok);
    EXPECT_EQ(answers[1], MessageAnswer::No);
    EXPECT_TRUE(m_record.texts.empty());

    // The interface thread shows them, in order, when it takes them.
    const std::vector<PENDING_MESSAGE> pending = TakePendingMessages();
    ASSERT_EQ(pending.size(), 2u);
    EXPECT_EQ(pending[0].text, "Can't save Image.");
    EXPECT_EQ(pending[0].icon, MessageIcon::Error);
    EXPECT_EQ(pending[1].icon, MessageIcon::QuestionYesNo);
    EXPECT_EQ(pending[1].defaultAnswer, MessageAnswer::No);
    for (const auto& m : pending) ShowMessage(m.text, m.icon, m.defaultAnswer);
    ASSERT_EQ(m_record.texts.size(), 2u);
    for (const auto& id : m_record.threads) EXPECT_EQ(id, std::this_thread::get_id());
    EXPECT_TRUE(TakePendingMessages().empty());

    // On the interface thread the sink is called directly.
    EXPECT_EQ(ShowMessage("Overwrite?", MessageIcon::QuestionYesNo, MessageAnswer::No), MessageAnswer::Yes);
    EXPECT_EQ(m_record.texts.size(), 3u);
}

TEST_F(MessageSinkThreads, ForwarderReceivesWorkerMessagesFromManyThreads)
{
    std::mutex mutex;
    std::vector<PENDING_MESSAGE> forwarded;
    SetMessageForwarder([&](PENDING_MESSAGE m) {
        std::lock_guard<std::mutex> lock(mutex);
        forwarded.push_back(std::move(m));
    });
    std::vector<std::thread> workers;
    for (int t = 0; t < 4; ++t)
        workers.emplace_back([t] {
            for (int i = 0; i < 25; ++i) ShowMessage("job " + std::to_string(t) + "." + std::to_string(i));
        });
    for (auto& w : workers) w.join();
    EXPECT_EQ(forwarded.size(), 100u);
    EXPECT_TRUE(m_record.texts.empty());
    EXPECT_TRUE(TakePendingMessages().empty());
}

TEST(MessageSinkThreadsLog, LogAndStandardErrorSinksWriteFromAnyThread)
{
    // Sinks that only write are safe anywhere: the console mode's log takes a worker's lines directly.
    std::FILE* log = std::tmpfile();
    ASSERT_NE(log, nullptr);
    auto sink = std::make_shared<CLogMessageSink>(log);
    auto previous = SetMessageSink(sink);
    std::thread worker([] { ShowMessage("from a worker"); });
    worker.join();
    SetMessageSink(previous);
    std::rewind(log);
    char line[64] = {};
    ASSERT_NE(std::fgets(line, sizeof line, log), nullptr);
    EXPECT_STREQ(line, "from a worker\n");
    std::fclose(log);
    EXPECT_TRUE(TakePendingMessages().empty());
}
