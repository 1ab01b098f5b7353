/*
 * Holds the hidden functions dialog's fields, copied from the settings and the document when it is
 * made, and writes them back through TakeOver, which SaveHistogram and Apply call first and
 * LoadCompanions after each successful load. The model keeps references to the settings and the
 * document, so both must outlive it. SaveHistogram reads the levels back from the settings just
 * taken over, and the default path joins the data folder with the data file's output name.
 */
#include "app/HiddenFunctionsDlgModel.h"

#include <optional>
#include <vector>

#include "app/HistogramFile.h"
#include "app/NOAADoc.h"
#include "app/Options.h"
#include "app/WindCompanions.h"
#include "platform/IniFile.h"
#include "platform/Resources.h"
#include "render/WindArrows.h"
#include "satdata/DataFile.h"

namespace {

// A level must be a finite number.
std::string LevelRangeMessage() { return pelisk::FormatStringResource(190, {"-1.79769E+308", "1.79769E+308"}); }

}  // namespace

CHiddenFunctionsDlgModel::CHiddenFunctionsDlgModel(COptionsTable& o, CNOAADoc& doc)
    : lowText(pelisk::FormatIniDouble(o.HFSaveHistLowLevel)),
      highText(pelisk::FormatIniDouble(o.HFSaveHistHighLevel)),
      speedFile(doc.m_strWindSpeedFile),
      albedoFile(doc.m_strCloudAlbedoFile),
      trySpeed(o.OpenSpeedForWindAngle),
      tryAlbedo(o.OpenCloudAlbedoForWindAngle),
      forceCh4(o.OpenForceLoadCH4VECForWindAngle),
      forceAirs(o.OpenForceLoadAIRSBINForWindAngle),
      copyDistance(o.IsCopyDistanceDlgParamsInBuf),
      copyVecObject(o.IsCopyVecObjectInfoInBuf),
      showInfo(o.IsShowVecObjectInfoDlg),
      replaceColor(o.IsReplaceColorOfSelectedVecObject),
      colorNum(o.SelectedVecObjectColorNum),
      m_options(o),
      m_doc(doc)
{}

bool CHiddenFunctionsDlgModel::HaveDataFile() const { return m_doc.m_pDataFile != nullptr; }

bool CHiddenFunctionsDlgModel::TakeOver(std::string& message)
{
    // Both texts are parsed before anything is assigned, so one bad level leaves settings and
    // document unchanged.
    const std::optional<double> low = pelisk::ParseIniDouble(lowText), high = pelisk::ParseIniDouble(highText);
    if (!low || !high) {
        message = LevelRangeMessage();
        return false;
    }
    m_options.HFSaveHistLowLevel = *low;
    m_options.HFSaveHistHighLevel = *high;
    m_doc.m_strWindSpeedFile = speedFile;
    m_doc.m_strCloudAlbedoFile = albedoFile;
    m_options.OpenSpeedForWindAngle = trySpeed;
    m_options.OpenCloudAlbedoForWindAngle = tryAlbedo;
    m_options.OpenForceLoadCH4VECForWindAngle = forceCh4;
    m_options.OpenForceLoadAIRSBINForWindAngle = forceAirs;
    m_options.IsCopyDistanceDlgParamsInBuf = copyDistance;
    m_options.IsCopyVecObjectInfoInBuf = copyVecObject;
    m_options.IsShowVecObjectInfoDlg = showInfo;
    m_options.IsReplaceColorOfSelectedVecObject = replaceColor;
    return true;
}

std::string CHiddenFunctionsDlgModel::DefaultHistogramName() const
{
    std::string base;
    // Without a data file the base stays empty and the name is just ".hst".
    if (m_doc.m_pDataFile) m_doc.m_pDataFile->MakeOutputBaseName(base, m_options.SaveFileNameFormat);
    return WithHistogramExtension(base);
}

std::string CHiddenFunctionsDlgModel::DefaultHistogramPath() const
{
    std::string folder = m_options.OpenDataFolder;
    // The '/' is added only to a non-empty folder, so an empty folder gives a bare name.
    if (!folder.empty() && folder.back() != '/') folder += '/';
    return folder + DefaultHistogramName();
}

int CHiddenFunctionsDlgModel::SaveHistogram(const std::string& path, std::string& message)
{
    // The typed levels are stored before counting, and stay stored even when the count or the
    // write fails.
    if (!TakeOver(message)) return 1;
    std::vector<std::uint32_t> counts;
    const double low = m_options.HFSaveHistLowLevel, high = m_options.HFSaveHistHighLevel;
    // HFSaveHistWidth is the class count, held to its range inside ComputeHistogram.
    switch (ComputeHistogram(m_doc.m_pDataFile, low, high, m_options.HFSaveHistWidth, counts)) {
    case HISTOGRAM_OK: break;
    // No message here: without a data file the command is disabled.
    case HISTOGRAM_NO_DATA_FILE: return 1;
    case HISTOGRAM_EQUAL_LEVELS: message = pelisk::StringResource(196); return 1;
    default: message = LevelRangeMessage(); return 1;
    }
    std::string error;
    if (WriteHistogramFile(counts, low, high, WithHistogramExtension(path), &error) != 0) {
        // The chosen path gets ".hst" if it lacks it ("out" is written as "out.hst"); the message
        // shows the path as given when no error text came back.
        message = pelisk::FormatStringResource(197, {error.empty() ? path : error});
        return 1;
    }
    return 0;
}

void CHiddenFunctionsDlgModel::LoadCompanions()
{
    if (!HaveDataFile()) return;
    // The old speed companion is released before the load replaces the pointer.
    ReleaseWindSpeedFile(m_doc.m_pWindSpeedFile);
    if (LoadCompanionInto(m_doc.m_pDataFile, speedFile, m_doc.m_pWindSpeedFile)) {
        std::string ignored;
        // A level text that does not parse makes TakeOver store nothing here, the file names
        // included, and no message is shown.
        TakeOver(ignored);
        // Arrows are built only after a speed file loaded.
        BuildWindArrows(m_doc.m_pDataFile, m_doc.m_pWindSpeedFile);
    }
    if (LoadCompanionInto(m_doc.m_pDataFile, albedoFile, m_doc.m_pCloudAlbedoFile)) {
        std::string ignored;
        TakeOver(ignored);
    }
}

bool CHiddenFunctionsDlgModel::Apply(std::string& message)
{
    if (!TakeOver(message)) return false;
    // The colour number is stored only when the other values were taken over.
    m_options.SelectedVecObjectColorNum = colorNum;
    return true;
}
