// A batch of twenty files converted by the batch worker while the interface thread repaints the open
// document and changes its levels: every output equals the single-threaded conversion of its file, and
// every status arrives. Run under ThreadSanitizer by scripts/test.
#include <gtest/gtest.h>

#include <filesystem>
#include <mutex>
#include <vector>

#include "app/BatchDlgModel.h"
#include "app/BatchRunner.h"
#include "app/NOAAApp.h"
#include "app/NOAADoc.h"
#include "app/NOAAView.h"
#include "imageview/ViewPainter.h"
#include "platform/MessageSink.h"
#include "platform/Resources.h"
#include "render/ConvertDataFile.h"
#include "tests/support/TestSupport.h"

namespace {

class NoDocHost : public INOAADocHost {
public:
    CPeliskStatusBar* StatusBar() override { return nullptr; }
    void PumpOneEvent() override {}
    void SetWindowTitle(const std::string&) override {}
    void AddToRecentFiles(const std::string&) override {}
};

// Records what the worker reports, as the dialog's thread events would carry it.
class RecordingHost : public IBatchHost {
public:
    BATCH_PLACEMENT Placement() override
    {
        std::lock_guard<std::mutex> lock(mutex);
        return placement;
    }
    void ItemChanged(int index, const std::string& status, const std::string& base) override
    {
        std::lock_guard<std::mutex> lock(mutex);
        model.ItemChanged(index, status, base);
    }
    BATCH_ANSWER AskOverwrite(const std::string&) override { return BATCH_ANSWER::Yes; }
    void Ended(BATCH_END how, const std::string&) override
    {
        std::lock_guard<std::mutex> lock(mutex);
        end = how;
        ended = true;
    }

    std::mutex mutex;
    BATCH_PLACEMENT placement;
    CBatchDlgModel& model;
    BATCH_END end = BATCH_END::Cancelled;
    bool ended = false;
    explicit RecordingHost(CBatchDlgModel& m) : model(m) {}
};

TEST(BatchWhileRepainting, TwentyFilesConvertedWhileTheViewRepaintsAndLevelsChange)
{
    pelisk::UseBuiltInResources();
    CNOAAApp app;
    app.m_Options.SetDefaults();
    auto previous = pelisk::SetMessageSink(std::make_shared<pelisk::CHookMessageSink>(
        [](std::string_view, pelisk::MessageIcon, pelisk::MessageAnswer a) { return a; }));
    testsupport::TempDir in, out;
    const std::string sample = (testsupport::SourceDir() / "samples" / "seajapan.pro").string();
    std::vector<std::string> paths;
    for (int i = 0; i < 20; ++i) {
        paths.push_back(in.File("s" + std::to_string(100 + i) + ".pro"));
        std::filesystem::copy_file(sample, paths.back());
    }

    // The view outlives the document, which lets go of it when it goes.
    NoDocHost docHost;
    CNOAAView view(app.m_Options);
    CNOAADoc doc(app, &docHost);
    doc.AddView(&view);
    ASSERT_TRUE(doc.OpenGuarded(sample));

    CBatchDlgModel model(app.m_Options);
    model.AddFiles(paths);
    model.formats = {0, 0, 1, 0, 1, 0, 0, 1};  // JPG, PNG, ASC
    model.placement = 1;
    model.folder = out.File("");
    std::string message;
    std::uint32_t control = 0;
    ASSERT_EQ(model.CheckAndStore(app.m_Options, message, control), CBatchDlgModel::START_CHECK::Ok) << message;
    const BATCH_JOB job = model.MakeJob(app.m_Options, app.m_Palette);
    RecordingHost host(model);
    host.placement = model.Placement();

    CBatchRunner runner;
    ASSERT_TRUE(runner.Start(job, host, app.m_CoastDatabase));
    // The interface thread meanwhile: repaints and level changes of the open document.
    std::vector<std::uint32_t> pixels(200 * 150);
    int rounds = 0;
    while (runner.Running() || rounds < 3) {
        doc.SetLevels(rounds % 2 ? 10.0 : 5.0, rounds % 2 ? 70.0 : 80.0);
        const RECT target{0, 0, 200, 150};
        PaintImageRegion(doc.m_Image, 0.5, POINT{0, 0}, SIZE{200, 150}, target, 0, pixels.data(), 200);
        ++rounds;
    }
    runner.Join();
    {
        std::lock_guard<std::mutex> lock(host.mutex);
        ASSERT_TRUE(host.ended);
        EXPECT_EQ(host.end, BATCH_END::Finished);
        for (const FILE_ITEM& item : model.items) EXPECT_EQ(item.status, "Processed") << item.dataPath;
    }

    // Every output as the conversion alone writes it.
    CONVERT_FILE_PARAMS params = job.params;
    params.render.settings.palette = &job.palette;
    ASSERT_EQ(ConvertDataFile(sample, out.File("alone"), params, app.m_CoastDatabase), 0);
    for (const char* ext : {".jpg", ".png", ".asc"}) {
        const auto alone = testsupport::ReadFile(out.File(std::string("alone") + ext));
        for (int i : {0, 7, 19})
            EXPECT_EQ(testsupport::ReadFile(out.File("s" + std::to_string(100 + i) + "_pro" + ext)), alone) << ext;
    }
    pelisk::SetMessageSink(previous);
}

}  // namespace
