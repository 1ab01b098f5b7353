/*
 * Checks and loads a projection file that sits beside the open one, and derives such a file's path
 * from a wind-angle path. After an empty path, each rejection shows its message and gives null.
 */
#include "render/Companion.h"

#include "platform/MessageSink.h"
#include "satdata/DataFile.h"
#include "satdata/OneChannelDataFile.h"

std::unique_ptr<COneChannelDataFile> LoadCompanionFile(const CBaseDataFile* openFile, const std::string& path)
{
    if (path.empty()) return nullptr;
    if (DetectDataFileKind(path.c_str()) != DATA_KIND_PROJECTION) {
        pelisk::ShowMessage(kCompanionNotProjection, pelisk::MessageIcon::Error, pelisk::MessageAnswer::Ok);
        return nullptr;
    }
    auto file = std::make_unique<COneChannelDataFile>();
    if (file->Load(path.c_str()) != DATA_FILE_OK) {
        pelisk::ShowMessage(kCompanionLoadError, pelisk::MessageIcon::Error, pelisk::MessageAnswer::Ok);
        return nullptr;
    }
    // No open file is treated like a size mismatch, so only a file matching both dimensions is
    // kept.
    if (openFile == nullptr || file->m_nWidth != openFile->m_nWidth || file->m_nHeight != openFile->m_nHeight) {
        pelisk::ShowMessage(kCompanionSizeMismatch, pelisk::MessageIcon::Error, pelisk::MessageAnswer::Ok);
        return nullptr;
    }
    return file;
}

std::string WindCompanionPath(const std::string& windAnglePath, const std::string& word)
{
    static constexpr char kWindAngle[] = "windangle";
    const std::size_t at = windAnglePath.find(kWindAngle);
    if (at == std::string::npos) return {};
    // Searching again from at + 1 rejects a path naming "windangle" twice.
    if (windAnglePath.find(kWindAngle, at + 1) != std::string::npos) return {};
    std::string out = windAnglePath;
    // sizeof minus 1 leaves out the terminating null, so nine characters are replaced:
    // "x/windangle.pro" with "windspeed" gives "x/windspeed.pro".
    out.replace(at, sizeof(kWindAngle) - 1, word);
    return out;
}
