#include "render/ConvertOutputs.h"

#include <array>
#include <cerrno>
#include <exception>
#include <memory>
#include <new>
#include <thread>
#include <vector>

#include "platform/AtomicFile.h"
#include "raster/Raster.h"
#include "render/AscFile.h"
#include "render/RenderImage.h"

namespace {

// The reason of the last conversion's failed output on this thread: a conversion returns a string id only,
// and its callers (the console, the interface's save, the batch worker) add the reason on the same thread.
thread_local std::string t_outputFailureReason;

// One chosen output: written into its temporary on a worker thread, put in place by the caller.
struct PendingOutput {
    std::string path;
    ImageFormatId format = kFormatNone;  // kFormatNone: the ASC grid
    // The image the encoder reads. Every worker but the JPEG one gets a view of its own that shares the
    // pixels, so a failing encoder records its error text there and not on the image all of them read.
    const CRaster* image = nullptr;
    std::unique_ptr<CRaster> view;
    pelisk::CFileReplacement file;
    int written = 1;
};

void Encode(PendingOutput& out, const ASC_PARAMS& asc)
{
    try {
        if (out.format != kFormatNone && !out.image) return;
        if (!out.file.Begin(out.path)) return;
        if (out.format == kFormatNone) {
            int error = 0;
            out.written = WriteAscFile(out.file.Descriptor(), asc, &error);
            if (error != 0) out.file.NoteWriteError(error);
        } else {
            out.written = SaveRasterImage(*out.image, out.file.Stream(), out.format);
        }
    } catch (const std::bad_alloc&) {
        // Out of memory in an encoder: this output fails, the others go on.
        out.written = 1;
        out.file.NoteWriteError(ENOMEM);
    } catch (const std::exception&) {
        out.written = 1;
    }
}

}  // namespace

int WriteReplacingFile(const std::string& path, const std::function<int(const std::string&)>& write)
{
    pelisk::CFileReplacement file;
    if (!file.Begin(path)) return 1;
    if (write(file.TemporaryPath()) != 0) return 1;
    return file.Commit() ? 0 : 1;
}

const std::string& LastOutputFailureReason() { return t_outputFailureReason; }

void ClearOutputFailureReason() { t_outputFailureReason.clear(); }

CONVERT_OUTPUT_PATHS ConvertOutputPaths(std::uint32_t formats, const std::string& outputBase)
{
    CONVERT_OUTPUT_PATHS paths;
    for (std::size_t i = 0; i < SaveFormatTable.size(); ++i)
        if (formats & SaveFormatTable[i].bit) paths[i] = outputBase + SaveFormatTable[i].extension;
    return paths;
}

int WriteConvertOutputs(const CRaster* image, const ASC_PARAMS& asc, std::uint32_t formats,
                        const std::string& outputBase)
{
    return WriteConvertOutputsTo(image, asc, ConvertOutputPaths(formats, outputBase));
}

int WriteConvertOutputsTo(const CRaster* image, const ASC_PARAMS& asc, const CONVERT_OUTPUT_PATHS& paths)
{
    std::array<PendingOutput, SAVE_FORMAT_COUNT> outputs;
    std::vector<PendingOutput*> chosen;
    for (std::size_t i = 0; i < SaveFormatTable.size(); ++i) {
        const SAVE_FORMAT_ENTRY& entry = SaveFormatTable[i];
        if (paths[i].empty()) continue;
        PendingOutput& out = outputs[i];
        out.path = paths[i];
        out.format = entry.bit == SAVE_FORMAT_ASC ? kFormatNone : entry.formatId;
        if (out.format != kFormatNone && image) {
            // A JPEG of a coloured palette is written from a 24-bit copy, which cannot be made of a view.
            if (out.format == kFormatJpeg) {
                out.image = image;
            } else {
                out.view = std::make_unique<CRaster>(kFormatNone);
                out.view->ShareDataOf(image);
                out.image = out.view.get();
            }
        }
        chosen.push_back(&out);
    }

    // The last output is encoded on this thread; a thread that cannot be started leaves its output to
    // this thread too.
    std::vector<std::thread> workers;
    std::vector<PendingOutput*> here;
    workers.reserve(chosen.size());
    here.reserve(chosen.size());
    for (std::size_t i = 0; i < chosen.size(); ++i) {
        PendingOutput* out = chosen[i];
        if (i + 1 == chosen.size()) {
            here.push_back(out);
            continue;
        }
        try {
            workers.emplace_back([out, &asc] { Encode(*out, asc); });
        } catch (const std::exception&) {
            here.push_back(out);
        }
    }
    for (PendingOutput* out : here) Encode(*out, asc);
    for (std::thread& worker : workers) worker.join();

    int result = 0;
    std::string reason;
    for (PendingOutput* out : chosen) {
        const bool ok = out->written == 0 && out->file.Commit();
        if (!ok) out->file.Abandon();
        if (ok || result == IMAGE_SAVE_FAILED_STRING_ID) continue;
        const bool image = out->format != kFormatNone;
        if (!image && result != 0) continue;
        result = image ? IMAGE_SAVE_FAILED_STRING_ID : ASC_SAVE_FAILED_STRING_ID;
        // The first output of the kind reported names the reason.
        const std::string why = out->file.Reason();
        reason = why.empty() ? std::string() : out->path + ": " + why;
    }
    t_outputFailureReason = reason;
    return result;
}
