#pragma once
// The batch conversion without its dialog: a worker that names every output (asking before it overwrites),
// converts each data file through the conversion entry point, and reports each item's status. It starts
// from an immutable job, shares only a stop flag and the placement read with its host, and never shows
// anything itself: every question and message goes to the host, which answers from the interface thread.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "render/ConvertParams.h"
#include "render/Palette.h"

class CCoastDatabase;

// What the overwrite question may be answered with.
enum class BATCH_ANSWER { Yes, No, YesToAll, Cancel };

// How a run ended.
enum class BATCH_END {
    Finished,   // every item went through; the message is the elapsed-time text (string 180)
    Stopped,    // Stop was seen; the message is string 178
    Cancelled,  // Cancel in the overwrite question: no message
};

// Where the outputs go, read from the dialog as each item is named (the user may change it meanwhile).
struct BATCH_PLACEMENT {
    bool chosenFolder = false;  // false: beside each data file
    std::string folder;         // the chosen folder
};

// The host side of a run. Every call comes from the worker thread; the host hands them to the interface
// thread (ItemChanged, Ended) or waits there for the user (AskOverwrite).
class IBatchHost {
public:
    virtual ~IBatchHost() = default;
    virtual BATCH_PLACEMENT Placement() = 0;
    // Item `index` now has this status (and output base, once named); an earlier reason of the item goes.
    virtual void ItemChanged(int index, const std::string& status, const std::string& outputBase) = 0;
    // Why item `index` failed, in the system's words ("<path>: <reason>"), reported after the status it
    // explains ("Can't save Image."), which stays the string table's text.
    virtual void ItemReason(int /*index*/, const std::string& /*reason*/) {}
    // The question "File(s) <base>.* already exists! ...": blocks the worker until answered.
    virtual BATCH_ANSWER AskOverwrite(const std::string& question) = 0;
    virtual void Ended(BATCH_END end, const std::string& message) = 0;
};

// Everything a run needs, copied when it starts: later edits in the dialog do not reach it.
struct BATCH_JOB {
    std::vector<std::string> dataPaths;
    CONVERT_FILE_PARAMS params;  // its palette pointer is set to `palette` by the runner
    COLOR_PALETTE palette;
};

// The elapsed-time text of the finished message: seconds with two decimals ("3.25").
std::string BatchElapsedText(std::chrono::steady_clock::duration elapsed);

// The output folder of an item: the chosen folder with a trailing "/" or the data file's own folder.
std::string BatchOutputFolder(const BATCH_PLACEMENT& placement, const std::string& dataPath);

// One run on the calling thread. The conversion is a parameter so that tests can stand in for it.
using BatchConvertFn =
    std::function<int(const std::string& dataPath, const std::string& outputBase, const CONVERT_FILE_PARAMS& params)>;
void RunBatch(const BATCH_JOB& job, IBatchHost& host, const std::atomic<bool>& stopRequested,
              const BatchConvertFn& convert);

// The worker thread around RunBatch.
class CBatchRunner {
public:
    ~CBatchRunner();
    // Starts a run unless one is running; false when the thread could not be started (nothing runs then).
    bool Start(BATCH_JOB job, IBatchHost& host, const CCoastDatabase& coastDatabase);
    // Test form: the conversion given.
    bool Start(BATCH_JOB job, IBatchHost& host, BatchConvertFn convert);
    // Seen after the current file.
    void RequestStop() { m_stop = true; }
    bool StopRequested() const { return m_stop; }
    bool Running() const { return m_running; }
    // Waits for the worker to end.
    void Join();

private:
    std::unique_ptr<const BATCH_JOB> m_job;
    std::thread m_thread;
    std::atomic<bool> m_stop{false};
    std::atomic<bool> m_running{false};
};
