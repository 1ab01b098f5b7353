// The batch runner with a scripted host: naming and overwrite questions, statuses, stop and cancel, the
// finished message.
#include <gtest/gtest.h>

#include <deque>

#include "app/BatchRunner.h"
#include "platform/Resources.h"
#include "satdata/StationFileWriter.h"
#include "tests/support/TestSupport.h"

namespace {

using namespace std::chrono_literals;

// Answers questions from a script and records what the worker reported.
class ScriptedHost : public IBatchHost {
public:
    BATCH_PLACEMENT placement;
    // Returned to the worker on every Placement call; left default, the outputs go beside each
    // data file, as the bases such as dir.File("a_pro") in the first test show.
    std::deque<BATCH_ANSWER> answers;
    // Every question text in the order asked; tests count them to prove how often the worker
    // asked.
    std::vector<std::string> questions;
    // Sized to the item count by the constructor and written through at(), so a report for an
    // index outside the batch throws instead of growing the vectors.
    std::vector<std::string> status, base;
    BATCH_END end = BATCH_END::Finished;
    std::string endMessage;
    // Counts Ended calls, so a test can check that the end was reported exactly once.
    int ended = 0;
    // Called, when set, after the item's status and base are stored.
    std::function<void(int, const std::string&)> onItem;

    explicit ScriptedHost(std::size_t n) : status(n), base(n) {}
    BATCH_PLACEMENT Placement() override { return placement; }
    void ItemChanged(int i, const std::string& s, const std::string& b) override
    {
        status.at(std::size_t(i)) = s;
        base.at(std::size_t(i)) = b;
        if (onItem) onItem(i, s);
    }
    BATCH_ANSWER AskOverwrite(const std::string& q) override
    {
        questions.push_back(q);
        if (answers.empty()) return BATCH_ANSWER::Cancel;
        const BATCH_ANSWER a = answers.front();
        answers.pop_front();
        return a;
    }
    void Ended(BATCH_END e, const std::string& m) override
    {
        end = e;
        endMessage = m;
        ++ended;
    }
};

struct BatchRunnerTest : testing::Test {
    void SetUp() override
    {
        pelisk::UseBuiltInResources();
        job.params.formats = SAVE_FORMAT_PNG | SAVE_FORMAT_ASC;
        job.params.nameFormat = NAME_FORMAT_FILE_EXT;
    }
    // Writes a projection station file at dir/name, or dir/folder/name after creating that folder,
    // and returns its full path.
    std::string Station(const std::string& name, const std::string& folder = "")
    {
        if (!folder.empty()) std::filesystem::create_directories(dir.Path() / folder);
        const std::string path = dir.File(folder.empty() ? name : folder + "/" + name);
        STATION_FILE_SPEC spec;
        spec.kind = DATA_KIND_PROJECTION;
        EXPECT_TRUE(WriteStationFile(path, spec));
        return path;
    }
    // A stand-in conversion that records what it was asked and fails where told.
    BatchConvertFn Recorder(std::vector<std::string>& converted, int failWith = 0, std::size_t failAt = 99)
    {
        // The vector is captured by reference and must outlive the run; the call whose zero-based
        // position equals failAt returns failWith, all others 0, so the default 99 never fails in
        // these small batches.
        return [&converted, failWith, failAt](const std::string& path, const std::string& base,
                                              const CONVERT_FILE_PARAMS& params) {
            // Each call checks that the worker filled in the palette before converting.
            EXPECT_NE(params.render.settings.palette, nullptr);
            converted.push_back(path + " -> " + base);
            return converted.size() - 1 == failAt ? failWith : 0;
        };
    }
    testsupport::TempDir dir;
    BATCH_JOB job;
    // Shared with RunBatch; tests set it from inside a conversion to model a stop pressed while a
    // file converts.
    std::atomic<bool> stop{false};
};

TEST_F(BatchRunnerTest, StatusesOfProcessedUnknownFailedAndSkippedItems)
{
    const std::string a = Station("a.pro"), b = Station("b.pro"), c = Station("c.pro");
    testsupport::WriteTextFile(dir.File("notes.pro"), "not a data file");
    testsupport::WriteTextFile(dir.File("c_pro.png"), "an earlier output");
    // a converts, notes fails its header and never reaches the conversion, b is therefore the
    // second conversion call, and c meets the existing c_pro.png.
    job.dataPaths = {a, dir.File("notes.pro"), b, c};
    ScriptedHost host(4);
    host.answers = {BATCH_ANSWER::No};
    std::vector<std::string> converted;
    // failAt 1 picks b, not notes, because unreadable files are never passed to the conversion.
    RunBatch(job, host, stop, Recorder(converted, 157, 1));
    ASSERT_EQ(host.questions.size(), 1u);
    // The question names the base with a wildcard extension, since an output of any chosen format
    // may already exist.
    EXPECT_NE(host.questions[0].find(dir.File("c_pro") + ".* already exists!"), std::string::npos);
    EXPECT_EQ(host.status[0], "Processed");
    EXPECT_EQ(host.status[1], "Can't open file or unknown format.");
    EXPECT_EQ(host.status[2], "Can't save Image.");  // a failed write is never "Processed"
    EXPECT_EQ(host.status[3], "Skipped");
    EXPECT_EQ(converted.size(), 2u);
    EXPECT_EQ(host.base[0], dir.File("a_pro"));
    EXPECT_EQ(host.end, BATCH_END::Finished);
    // rfind at position 0 checks only the prefix, because the elapsed time after it varies.
    EXPECT_EQ(host.endMessage.rfind("Batch processing finished in ", 0), 0u);
}

TEST_F(BatchRunnerTest, YesToAllCancelAndTheSameNameFromTwoFolders)
{
    // Two inputs of one name from two folders into one chosen folder: the second base was given out already.
    const std::string one = Station("scene.pro", "one"), two = Station("scene.pro", "two");
    std::filesystem::create_directories(dir.Path() / "out");
    job.dataPaths = {one, two};
    ScriptedHost host(2);
    // The worker adds the missing separator, giving out/scene_pro as the base.
    host.placement = {true, dir.File("out")};  // no trailing slash
    // The one No answers the question for the second scene, whose base the first already took, so
    // it is Skipped and only one file converts.
    host.answers = {BATCH_ANSWER::No};
    std::vector<std::string> converted;
    RunBatch(job, host, stop, Recorder(converted));
    ASSERT_EQ(host.questions.size(), 1u);
    EXPECT_EQ(host.base[0], dir.File("out/scene_pro"));
    EXPECT_EQ(host.status[1], "Skipped");
    EXPECT_EQ(converted.size(), 1u);

    // Existing outputs everywhere: Yes To All asks once; Cancel converts nothing and says nothing.
    testsupport::WriteTextFile(dir.File("out/scene_pro.asc"), "x");
    // With out/scene_pro.asc now present both items meet an existing output; YesToAll is asked
    // once and covers the second item too.
    ScriptedHost all(2);
    all.placement = host.placement;
    all.answers = {BATCH_ANSWER::YesToAll};
    converted.clear();
    RunBatch(job, all, stop, Recorder(converted));
    EXPECT_EQ(all.questions.size(), 1u);
    EXPECT_EQ(converted.size(), 2u);

    ScriptedHost cancel(2);
    cancel.placement = host.placement;
    cancel.answers = {BATCH_ANSWER::Cancel};
    converted.clear();
    // Cancel at the first question stops before any conversion, and Ended still comes once.
    RunBatch(job, cancel, stop, Recorder(converted));
    EXPECT_TRUE(converted.empty());
    EXPECT_EQ(cancel.end, BATCH_END::Cancelled);
    EXPECT_EQ(cancel.endMessage, "");
    EXPECT_EQ(cancel.ended, 1);
}

TEST_F(BatchRunnerTest, StopIsSeenAfterTheCurrentFile)
{
    job.dataPaths = {Station("a.pro"), Station("b.pro"), Station("c.pro")};
    ScriptedHost host(3);
    std::vector<std::string> converted;
    auto convert = Recorder(converted);
    // The worker checks the flag only between files, so the first file finishes as Processed and
    // the second is never touched.
    RunBatch(job, host, stop, [&](const std::string& p, const std::string& b, const CONVERT_FILE_PARAMS& params) {
        stop = true;  // pressed while the first file converts
        return convert(p, b, params);
    });
    EXPECT_EQ(converted.size(), 1u);
    EXPECT_EQ(host.status[0], "Processed");
    EXPECT_EQ(host.status[1], "");
    EXPECT_EQ(host.end, BATCH_END::Stopped);
    EXPECT_EQ(host.endMessage, "Batch processing was stopped by user.");
}

// An item whose header cannot be read gets its message in the conversion pass: a run that ends before it
// (Cancel in the question, Stop while naming or converting) leaves its status cleared like the others'.
TEST_F(BatchRunnerTest, CancelAndStopLeaveStatusesClearedOrSkipped)
{
    testsupport::WriteTextFile(dir.File("notes.pro"), "not a data file");
    testsupport::WriteTextFile(dir.File("c_pro.png"), "an earlier output");
    testsupport::WriteTextFile(dir.File("d_pro.png"), "an earlier output");
    const std::string a = Station("a.pro"), c = Station("c.pro"), d = Station("d.pro"), notes = dir.File("notes.pro");
    enum class When { Never, Naming, Converting };
    const struct {
        const char* what;
        std::vector<std::string> paths;
        std::vector<BATCH_ANSWER> answers;
        When stopWhen;
        BATCH_END end;
        std::vector<std::string> statuses;
    } cases[] = {
        {"cancel",
         {c, notes, d},
         {BATCH_ANSWER::No, BATCH_ANSWER::Cancel},
         When::Never,
         BATCH_END::Cancelled,
         {"Skipped", "", ""}},
        {"stop while naming", {notes, a}, {}, When::Naming, BATCH_END::Stopped, {"", ""}},
        {"stop while converting", {a, notes}, {}, When::Converting, BATCH_END::Stopped, {"Processed", ""}},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.what);
        job.dataPaths = k.paths;
        ScriptedHost host(k.paths.size());
        host.answers.assign(k.answers.begin(), k.answers.end());
        // Pre-filled so that an expected "" proves the worker clears each status at the start, not
        // merely leaves it alone.
        for (std::string& s : host.status) s = "from an earlier run";
        // The naming case stops before the run begins, so the worker sees it in the naming pass,
        // before any conversion.
        stop = k.stopWhen == When::Naming;
        std::vector<std::string> converted;
        auto convert = Recorder(converted);
        RunBatch(job, host, stop, [&](const std::string& p, const std::string& b, const CONVERT_FILE_PARAMS& params) {
            if (k.stopWhen == When::Converting) stop = true;
            return convert(p, b, params);
        });
        EXPECT_EQ(host.end, k.end);
        EXPECT_EQ(host.status, k.statuses);
    }
}

// A name form outside the list (a hand-edited setting) names every output as the default form does: each
// item its own base, never the hidden "<folder>/" + extension that all of them would write over.
TEST_F(BatchRunnerTest, NameFormatOutsideTheListGivesTheDataFilesOwnName)
{
    job.dataPaths = {Station("a.pro"), Station("b.pro")};
    // Both values lie outside the known forms, on either side.
    for (const std::int32_t form : {99, -1}) {
        SCOPED_TRACE(form);
        job.params.nameFormat = form;
        ScriptedHost host(2);
        std::vector<std::string> converted;
        RunBatch(job, host, stop, Recorder(converted));
        // No question arises because each item gets its own base and no outputs exist yet.
        EXPECT_TRUE(host.questions.empty());
        EXPECT_EQ(host.base, (std::vector<std::string>{dir.File("a_pro"), dir.File("b_pro")}));
        EXPECT_EQ(host.status, (std::vector<std::string>{"Processed", "Processed"}));
    }
}

TEST(BatchTexts, ElapsedTimeAndOutputFolders)
{
    // Milliseconds are shown as seconds with two decimals: 3250 ms gives "3.25".
    EXPECT_EQ(BatchElapsedText(3250ms), "3.25");
    EXPECT_EQ(BatchElapsedText(0ms), "0.00");
    // A chosen folder gets exactly one trailing separator; without a chosen folder the input's
    // folder is used, with a separator.
    EXPECT_EQ(BatchOutputFolder({true, "/data/out"}, "/in/x.pro"), "/data/out/");
    EXPECT_EQ(BatchOutputFolder({true, "/data/out/"}, "/in/x.pro"), "/data/out/");
    EXPECT_EQ(BatchOutputFolder({false, "/data/out"}, "/in/x.pro"), "/in/");
}

}  // namespace
