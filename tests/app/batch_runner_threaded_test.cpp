// The batch runner on its worker thread with the real conversion.
#include <gtest/gtest.h>

#include <condition_variable>
#include <filesystem>
#include <mutex>

#include "app/BatchRunner.h"
#include "platform/Resources.h"
#include "satdata/Coast.h"
#include "satdata/StationFileWriter.h"
#include "tests/support/TestSupport.h"

namespace {

using namespace std::chrono_literals;

// Records what the worker reports, from the worker's thread, under a lock; wakes the test at the end.
class RecordingHost : public IBatchHost {
public:
    // Every overwrite question gets the same answer, Cancel unless told otherwise.
    explicit RecordingHost(std::size_t n, BATCH_ANSWER answer = BATCH_ANSWER::Cancel)
        : m_status(n), m_reason(n), m_answer(answer)
    {}
    BATCH_PLACEMENT Placement() override { return {}; }
    // A new status wipes the reason, so a reason stays only when it arrives after the item's
    // latest status.
    void ItemChanged(int i, const std::string& s, const std::string&) override
    {
        std::lock_guard lock(m_mutex);
        m_status.at(std::size_t(i)) = s;
        m_reason.at(std::size_t(i)).clear();
    }
    void ItemReason(int i, const std::string& r) override
    {
        std::lock_guard lock(m_mutex);
        m_reason.at(std::size_t(i)) = r;
    }
    BATCH_ANSWER AskOverwrite(const std::string&) override { return m_answer; }
    // done is set under the lock before notifying, so a WaitEnd that starts after Ended still sees
    // it through its predicate.
    void Ended(BATCH_END, const std::string&) override
    {
        std::lock_guard lock(m_mutex);
        m_done = true;
        m_cv.notify_all();
    }
    bool WaitEnd()
    {
        std::unique_lock lock(m_mutex);
        // Gives up after 120 seconds and returns false, so a hung worker fails the test instead of
        // stalling it.
        return m_cv.wait_for(lock, 120s, [&] { return m_done; });
    }
    // Returns a copy taken under the lock, because the worker thread may still be writing.
    std::vector<std::string> Status()
    {
        std::lock_guard lock(m_mutex);
        return m_status;
    }
    std::vector<std::string> Reason()
    {
        std::lock_guard lock(m_mutex);
        return m_reason;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_cv;
    bool m_done = false;
    std::vector<std::string> m_status;
    std::vector<std::string> m_reason;
    BATCH_ANSWER m_answer;
};

TEST(BatchRunnerThread, ConvertsThroughTheConversionEntryPoint)
{
    pelisk::UseBuiltInResources();
    testsupport::TempDir dir;
    BATCH_JOB job;
    job.params.formats = SAVE_FORMAT_PNG | SAVE_FORMAT_ASC;
    for (const char* name : {"a.pro", "b.pro"}) {
        STATION_FILE_SPEC spec;
        spec.kind = DATA_KIND_PROJECTION;
        ASSERT_TRUE(WriteStationFile(dir.File(name), spec));
        job.dataPaths.push_back(dir.File(name));
    }
    RecordingHost host(2);
    CCoastDatabase coast;
    CBatchRunner runner;
    ASSERT_TRUE(runner.Start(job, host, coast));
    // Waits for Ended before Join, so the thread has reported everything by the time it is joined.
    ASSERT_TRUE(host.WaitEnd());
    runner.Join();
    EXPECT_FALSE(runner.Running());
    EXPECT_EQ(host.Status(), (std::vector<std::string>{"Processed", "Processed"}));
    EXPECT_TRUE(std::filesystem::exists(dir.File("a_pro.png")));
    EXPECT_TRUE(std::filesystem::exists(dir.File("b_pro.asc")));
}

// A file that cannot be written: the item's status is the string table's text, and the file with the
// system's reason comes beside it.
TEST(BatchRunnerThread, FailedOutputStatusGivesTheReason)
{
    pelisk::UseBuiltInResources();
    testsupport::TempDir dir;
    BATCH_JOB job;
    job.params.formats = SAVE_FORMAT_PNG;
    STATION_FILE_SPEC spec;
    spec.kind = DATA_KIND_PROJECTION;
    ASSERT_TRUE(WriteStationFile(dir.File("c.pro"), spec));
    job.dataPaths.push_back(dir.File("c.pro"));
    // A folder where the PNG output must go makes the write fail; the Yes answer lets the worker
    // try to overwrite it.
    std::filesystem::create_directory(dir.File("c_pro.png"));
    RecordingHost host(1, BATCH_ANSWER::Yes);
    CCoastDatabase coast;
    CBatchRunner runner;
    ASSERT_TRUE(runner.Start(job, host, coast));
    ASSERT_TRUE(host.WaitEnd());
    runner.Join();
    EXPECT_EQ(host.Status(), std::vector<std::string>{"Can't save Image."});
    // The reason is the output path followed by the system's error text.
    EXPECT_EQ(host.Reason(), std::vector<std::string>{dir.File("c_pro.png") + ": Is a directory"});
}

}  // namespace
