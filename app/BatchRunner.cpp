/*
 * Runs a batch in two passes over a job's data files. The first pass names every output base and
 * settles each overwrite question; the second converts the named items and reports each status.
 * Each step goes through IBatchHost, which also supplies the placement while naming, and a stop
 * flag is checked after every item of either pass. CBatchRunner owns the job copy and the worker
 * thread. The worker keeps a pointer into that copy, so the copy is replaced only after the
 * previous thread has been joined.
 */
#include "app/BatchRunner.h"

#include <sys/stat.h>

#include <cstdio>
#include <set>
#include <system_error>

#include "app/TextFormat.h"
#include "platform/Resources.h"
#include "render/ConvertDataFile.h"
#include "satdata/DataFile.h"

namespace {

constexpr std::uint32_t IDS_SKIPPED = 175;
constexpr std::uint32_t IDS_PROCESSING = 176;
constexpr std::uint32_t IDS_PROCESSED = 177;
constexpr std::uint32_t IDS_STOPPED = 178;
constexpr std::uint32_t IDS_FINISHED = 180;
constexpr std::uint32_t IDS_OVERWRITE = 184;

// The extensions of the format bits in the order the question checks them.
constexpr struct {
    std::uint32_t bit;
    const char* extension;
} kOutputs[] = {{SAVE_FORMAT_BMP, ".bmp"}, {SAVE_FORMAT_GIF, ".gif"}, {SAVE_FORMAT_JPG, ".jpg"},
                {SAVE_FORMAT_PCX, ".pcx"}, {SAVE_FORMAT_PNG, ".png"}, {SAVE_FORMAT_TGA, ".tga"},
                {SAVE_FORMAT_TIF, ".tif"}, {SAVE_FORMAT_ASC, ".asc"}};

bool PathExists(const std::string& path)
{
    struct stat st {};
    // lstat does not follow links, so a link counts as existing even when its target is missing.
    return ::lstat(path.c_str(), &st) == 0;
}

// The question's text holds a printf-style "%s" for the base.
std::string OverwriteQuestion(const std::string& base)
{
    std::string text = pelisk::StringResource(IDS_OVERWRITE);
    const std::size_t at = text.find("%s");
    // Only the first "%s" is replaced; a text without one is shown unchanged.
    if (at != std::string::npos) text.replace(at, 2, base);
    return text;
}

}  // namespace

std::string BatchElapsedText(std::chrono::steady_clock::duration elapsed)
{
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count();
    // Milliseconds are cut to whole numbers first, e.g. 3251 ms becomes 3.251 s and then "3.25".
    return pelisk::FormatFixed(static_cast<double>(ms) / 1000.0, 2);
}

std::string BatchOutputFolder(const BATCH_PLACEMENT& placement, const std::string& dataPath)
{
    if (placement.chosenFolder) {
        std::string folder = placement.folder;
        if (folder.empty() || folder.back() != '/') folder += '/';
        return folder;
    }
    const std::size_t slash = dataPath.rfind('/');
    // A bare file name gives an empty folder, so its base is relative to the current directory;
    // "data/a.bin" gives "data/".
    return slash == std::string::npos ? std::string() : dataPath.substr(0, slash + 1);
}

void RunBatch(const BATCH_JOB& job, IBatchHost& host, const std::atomic<bool>& stopRequested,
              const BatchConvertFn& convert)
{
    const std::string skipped = pelisk::StringResource(IDS_SKIPPED);
    const std::size_t count = job.dataPaths.size();
    // An item whose header cannot be read keeps its reason until the conversion pass shows it, so a run
    // that ends before then leaves its status cleared like every other's.
    std::vector<std::string> bases(count), statuses(count), unreadable(count);
    // Every row is cleared first, so statuses left from an earlier run do not remain.
    for (std::size_t i = 0; i < count; ++i) host.ItemChanged(int(i), "", "");

    // Naming: every output is named (and every overwrite decided) before anything is converted. A base given
    // to an earlier item of this run counts as taken, so two inputs of one name never write over each other
    // unasked.
    bool yesToAll = false;
    std::set<std::string> given;
    for (std::size_t i = 0; i < count; ++i) {
        const std::string& path = job.dataPaths[i];
        std::string name;
        // A nonzero result is a string id, kept for the second pass rather than shown now.
        const int why = OutputBaseNameFromHeader(DetectDataFileKind(path.c_str()), path, job.params.nameFormat, name);
        if (why != 0) {
            unreadable[i] = pelisk::StringResource(static_cast<std::uint32_t>(why));
        } else {
            const std::string base = BatchOutputFolder(host.Placement(), path) + name;
            // A base taken earlier in this run counts as existing; otherwise the disk is checked
            // for each checked format until one is found.
            bool exists = given.count(base) != 0;
            for (const auto& o : kOutputs)
                if (!exists && (job.params.formats & o.bit)) exists = PathExists(base + o.extension);
            BATCH_ANSWER answer = BATCH_ANSWER::Yes;
            if (exists && !yesToAll) answer = host.AskOverwrite(OverwriteQuestion(base));
            switch (answer) {
            // Yes to all also stops the question for every later item of this run.
            case BATCH_ANSWER::YesToAll: yesToAll = true; [[fallthrough]];
            case BATCH_ANSWER::Yes:
                bases[i] = base;
                given.insert(base);
                break;
            case BATCH_ANSWER::No: statuses[i] = skipped; break;
            // Cancel ends the run at once with no message, and later rows stay cleared.
            case BATCH_ANSWER::Cancel: host.Ended(BATCH_END::Cancelled, ""); return;
            }
        }
        // Rows with unreadable headers stay blank here; their message appears only when the second
        // pass reaches them.
        if (!statuses[i].empty() || !bases[i].empty()) host.ItemChanged(int(i), statuses[i], bases[i]);
        if (stopRequested) {
            host.Ended(BATCH_END::Stopped, pelisk::StringResource(IDS_STOPPED));
            return;
        }
    }

    const auto start = std::chrono::steady_clock::now();
    CONVERT_FILE_PARAMS params = job.params;
    // The palette pointer aims into the runner-owned job, which outlives this call.
    params.render.settings.palette = &job.palette;
    for (std::size_t i = 0; i < count; ++i) {
        // Skipped items are reported again with their skipped status and are not converted.
        if (statuses[i] == skipped) {
            host.ItemChanged(int(i), skipped, bases[i]);
            continue;
        }
        // An item without a base shows its header's message and is not converted.
        if (bases[i].empty()) {
            statuses[i] = unreadable[i];
            host.ItemChanged(int(i), statuses[i], "");
        } else {
            host.ItemChanged(int(i), pelisk::StringResource(IDS_PROCESSING), bases[i]);
            const int result = convert(job.dataPaths[i], bases[i], params);
            // A nonzero conversion result is used directly as the string id of its status text.
            statuses[i] = pelisk::StringResource(result == 0 ? IDS_PROCESSED : static_cast<std::uint32_t>(result));
            host.ItemChanged(int(i), statuses[i], bases[i]);
            // The reason follows the status because ItemChanged clears any earlier reason.
            if (const std::string reason = ConvertResultReason(result); !reason.empty())
                host.ItemReason(int(i), reason);
        }
        if (stopRequested) {
            host.Ended(BATCH_END::Stopped, pelisk::StringResource(IDS_STOPPED));
            return;
        }
    }
    // The time counts only the conversion pass, not the naming pass or the time the user spent
    // answering.
    const std::string elapsed = BatchElapsedText(std::chrono::steady_clock::now() - start);
    host.Ended(BATCH_END::Finished, pelisk::FormatStringResource(IDS_FINISHED, {elapsed}));
}

CBatchRunner::~CBatchRunner()
{
    // Stop is requested first so Join waits for at most the current file; destroying a joinable
    // std::thread would terminate the process.
    RequestStop();
    Join();
}

bool CBatchRunner::Start(BATCH_JOB job, IBatchHost& host, const CCoastDatabase& coastDatabase)
{
    // Only a pointer to the coast database is captured, so the database must outlive the run.
    const CCoastDatabase* db = &coastDatabase;
    return Start(std::move(job), host,
                 [db](const std::string& path, const std::string& base, const CONVERT_FILE_PARAMS& params) {
                     return ConvertDataFile(path, base, params, *db);
                 });
}

bool CBatchRunner::Start(BATCH_JOB job, IBatchHost& host, BatchConvertFn convert)
{
    // A finished thread is joined before m_thread is reassigned, since assigning over a joinable
    // thread terminates the process.
    if (m_running) return false;
    Join();
    // The old job is replaced only after Join, when no worker reads it any more.
    m_job = std::make_unique<const BATCH_JOB>(std::move(job));
    m_stop = false;
    // Running is set before the thread exists, so Running() is already true when Start returns;
    // the worker clears it when RunBatch returns.
    m_running = true;
    try {
        // The host is captured by reference and must outlive the run.
        m_thread = std::thread([this, &host, convert = std::move(convert)] {
            RunBatch(*m_job, host, m_stop, convert);
            m_running = false;
        });
    } catch (const std::system_error&) {
        // std::thread throws system_error when it cannot start a thread; the flag goes back so
        // that no run seems to be in progress.
        m_running = false;
        return false;
    }
    return true;
}

void CBatchRunner::Join()
{
    if (m_thread.joinable()) m_thread.join();
}
