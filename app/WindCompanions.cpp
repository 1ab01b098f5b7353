/*
 * Loads the companion files of a wind-angle product into the document, each only when its setting
 * asks for it: CH4 vector files go into the external sets, the first AIRS bin file becomes the
 * granule, and the wind-speed and cloud-albedo files are read beside the open file. The folder
 * lists are sorted with letter case ignored before use. Sets that drawing code may read are
 * cleared under their own lock. Problems are shown in message boxes. LoadWindAngleCompanions
 * returns true only when wind arrows were built, which tells the caller to repaint.
 */
#include "app/WindCompanions.h"

#include <algorithm>
#include <mutex>

#include "app/ExtVecDlgModel.h"
#include "app/NOAADoc.h"
#include "app/Options.h"
#include "platform/MessageSink.h"
#include "render/Companion.h"
#include "render/VecSet.h"
#include "render/WindArrows.h"
#include "satdata/DataFile.h"
#include "satdata/OneChannelDataFile.h"

namespace {

void Warn(const char* text) { pelisk::ShowMessage(text, pelisk::MessageIcon::Exclamation, pelisk::MessageAnswer::Ok); }
void Fail(const char* text) { pelisk::ShowMessage(text, pelisk::MessageIcon::Error, pelisk::MessageAnswer::Ok); }

void SortNoCase(std::vector<std::string>& files)
{
    // The sort is stable, so names that differ only in letter case keep the order the folder gave
    // them.
    std::stable_sort(files.begin(), files.end(), CompareFileNamesNoCase);
}

// A saving worker may be drawing the set.
void ClearUnderLock(VECTOR_SET& set)
{
    std::lock_guard<std::recursive_mutex> lock(set.lock.mutex);
    ClearVectorSet(set);
}

}  // namespace

bool IsWindAnglePath(const std::string& path) { return path.find(kWindAngleWord) != std::string::npos; }

int LoadCh4VectorSets(std::vector<std::string> vecFiles, std::span<VECTOR_SET> sets, const VEC_COLORS& colors)
{
    SortNoCase(vecFiles);
    // Every set is cleared first, so a set past the end of the list, or one whose file is skipped
    // or fails to read, ends up empty.
    for (VECTOR_SET& set : sets) ClearUnderLock(set);
    int read = 0;
    bool anyCh4 = false;
    const std::size_t n = std::min(vecFiles.size(), sets.size());
    for (std::size_t i = 0; i < n; ++i) {
        // Index i stays tied to set i, so a file without "CH4" leaves its set empty and does not
        // shift the next file up. For example, a sorted list a_CH4.vec, b.vec, c_CH4.vec fills
        // sets 0 and 2.
        if (vecFiles[i].find("CH4") == std::string::npos) continue;
        anyCh4 = true;
        if (ReadVecFileIntoSet(sets[i], vecFiles[i], colors) == 0)
            ++read;
        else
            Fail(kLoadVecFileError);
    }
    // The warnings come after the reads and are shown even when some files were read.
    if (vecFiles.size() > 1) Warn(kManyVecFilesWarning);
    if (!anyCh4) Warn(kNoCh4VecFilesWarning);
    return read;
}

bool LoadAirsCompanion(std::vector<std::string> binFiles, std::unique_ptr<AIRS_GRANULE>& granule)
{
    SortNoCase(binFiles);
    bool loaded = false;
    if (!binFiles.empty()) {
        std::unique_ptr<AIRS_GRANULE> fresh;
        // The file is loaded into a separate pointer, so a failed load leaves the caller's granule
        // as it was.
        if (LoadAirsBinFile(binFiles.front(), fresh) == AIRS_OK) {
            granule = std::move(fresh);
            loaded = true;
        } else {
            Fail(kLoadBinFileError);
        }
    }
    if (binFiles.size() > 1) Warn(kManyBinFilesWarning);
    if (binFiles.empty()) Warn(kNoBinFilesWarning);
    return loaded;
}

void ReleaseCompanion(CNOAADataFile*& file)
{
    // A null slot returns at once, so an empty slot can be released without checking first.
    if (!file) return;
    file->FreeData();
    delete file;
    file = nullptr;
}

void ReleaseWindSpeedFile(CNOAADataFile*& file)
{
    ReleaseCompanion(file);
    // Arrows of a released speed file would otherwise be drawn over the next file and its saved images.
    ClearUnderLock(WindArrowSet);
}

bool LoadCompanionInto(CNOAADataFile* openFile, const std::string& path, CNOAADataFile*& slot)
{
    ReleaseCompanion(slot);
    // release() hands ownership to the raw slot. A failed load leaves the slot null, and the
    // slot's old companion was already released in either case.
    slot = LoadCompanionFile(openFile, path).release();
    return slot != nullptr;
}

bool LoadWindAngleCompanions(CNOAADoc& doc, const std::string& path, const COptionsTable& o, const VEC_COLORS& colors)
{
    // The AIRS state is dropped before the path is checked, so a file that is not a wind-angle
    // file keeps no granule from the previous one.
    doc.m_bAirsLoaded = 0;
    doc.m_pAirs.reset();
    if (!IsWindAnglePath(path)) return false;
    if (o.OpenForceLoadCH4VECForWindAngle) LoadCh4VectorSets(doc.m_LastScan.vecFiles, ExternalVectorSets, colors);
    if (o.OpenForceLoadAIRSBINForWindAngle && LoadAirsCompanion(doc.m_LastScan.binFiles, doc.m_pAirs))
        doc.m_bAirsLoaded = 1;
    bool repaint = false;
    if (o.OpenSpeedForWindAngle) {
        const std::string speed = WindCompanionPath(path, "windspeed");
        if (!speed.empty()) {
            // The old speed file and its arrows go first, so a failed load leaves no arrows from
            // the previous file.
            ReleaseWindSpeedFile(doc.m_pWindSpeedFile);
            if (LoadCompanionInto(doc.m_pDataFile, speed, doc.m_pWindSpeedFile)) {
                BuildWindArrows(doc.m_pDataFile, doc.m_pWindSpeedFile);
                doc.m_strWindSpeedFile = speed;
                repaint = true;
            }
        }
    }
    if (o.OpenCloudAlbedoForWindAngle) {
        const std::string albedo = WindCompanionPath(path, "cloud_albedo");
        // The albedo file's name is recorded only after a successful load.
        if (!albedo.empty() && LoadCompanionInto(doc.m_pDataFile, albedo, doc.m_pCloudAlbedoFile))
            doc.m_strCloudAlbedoFile = albedo;
    }
    // Only built arrows request a repaint; loading the albedo file does not.
    return repaint;
}
