#include "app/NOAAApp.h"

#include "app/AppVectorSets.h"

#include <sys/stat.h>

#include "platform/Folders.h"
#include "platform/Font.h"
#include "platform/IniFile.h"
#include "platform/MessageSink.h"
#include "satdata/DataFile.h"

namespace {

bool FileExists(const std::string& path)
{
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

std::string DataFileTextFromResources(int id) { return pelisk::StringResource(static_cast<std::uint32_t>(id)); }

}  // namespace

VEC_COLORS ReservedVecColors()
{
    VEC_COLORS colors;
    for (int n = 0; n < RESERVED_COLOR_COUNT; ++n) colors.reserved[static_cast<std::size_t>(n)] = GetReservedColor(n);
    // A colour number that names no reserved colour takes the objects' default colour.
    colors.outOfRange = GetReservedColor(14);
    return colors;
}

std::string CoastFileName(std::int32_t resolutionIndex)
{
    switch (resolutionIndex) {
    case 0: return "gshhs_f.coast";
    case 1: return "gshhs_h.coast";
    case 2: return "gshhs_i.coast";
    default: return {};
    }
}

CNOAAApp::CNOAAApp() : m_pVectorSets(std::make_unique<APP_VECTOR_SETS>()) {}

CNOAAApp::~CNOAAApp() = default;

CNOAAApp& TheApp()
{
    static CNOAAApp app;
    return app;
}

std::string CNOAAApp::DataFolderFile(std::string_view name) const
{
    std::string path = m_strDataFolder;
    path += '/';
    path += name;
    return path;
}

void CNOAAApp::LogMessage(std::string_view text) const
{
    // The console's sink is the log; otherwise the sink the process has (a box once the interface runs).
    pelisk::ShowMessage(text, pelisk::MessageIcon::Plain);
}

void CNOAAApp::LogStringResource(int id) const
{
    std::string text;
    if (!pelisk::LoadStringResource(static_cast<std::uint32_t>(id), text)) return;
    LogMessage(text);
}

void CNOAAApp::LogUsage() const { LogStringResource(IDS_USAGE); }

void CNOAAApp::InstallDataFileSettings() const
{
    const COptionsTable& o = m_Options;
    DATA_FILE_MASK_COLORS c;
    c.nTimingError = o.ViewShowTimingErrorPixelReservedColorNum;
    c.nOutOfProj = o.ViewShowOutOfProjPixelReservedColorNum;
    c.nCalibrDeleted = o.ViewShowCalibrDeletedPixelReservedColorNum;
    c.nMultichDeleted = o.ViewShowMultichDeletedReservedColorNum;
    c.nDistillDeleted = o.ViewShowDistillDeletedReservedColorNum;
    c.nLandMask = o.ViewShowLandMaskReservedColorNum;
    c.nSeaMask = o.ViewShowSeaMaskReservedColorNum;
    c.nMODISMask = o.ViewShowMODISMaskReservedColorNum;
    c.nOldProjMask = o.ViewShowOldProjMaskReservedColorNum;
    SetDataFileMaskColors(c);
    SetDataFileTextLookup(&DataFileTextFromResources);
}

int CNOAAApp::LoadCoastLineFile(std::int32_t resolutionIndex)
{
    // An index without a file name tries the program folder itself, which fails.
    const std::string path = m_strExeFolder + CoastFileName(resolutionIndex);
    if (m_CoastDatabase.Load(path.c_str()) == 0) return 0;
    LogStringResource(IDS_CANT_LOAD_COAST_FILE);
    return 1;
}

void CNOAAApp::ApplyInterfaceLanguage()
{
    if (m_Options.CodePageNum == CODE_PAGE_RUSSIAN) {
        // Loaded by absolute path: a bare name would never be looked for in the program folder.
        auto library = pelisk::CResourceLibrary::Load(m_strExeFolder + kRussianResourceLibrary);
        if (library) {
            m_pResourceLibrary = library;
            pelisk::UseResourceLibrary(std::move(library));
            m_strHelpFile = m_strExeFolder + kRussianHelpFile;
        } else {
            LogMessage(kCantLoadRussianResources);
            m_Options.CodePageNum = CODE_PAGE_ENGLISH;
            m_pResourceLibrary.reset();
            pelisk::UseBuiltInResources();
        }
    } else if (m_Options.CodePageNum == CODE_PAGE_ENGLISH) {
        m_pResourceLibrary.reset();
        pelisk::UseBuiltInResources();
    }
}

void CNOAAApp::InitInstanceCore()
{
    // Folders: the program's, then the data folder (created when missing; the program folder stands in
    // when it cannot be had).
    if (m_strExeFolder.empty()) m_strExeFolder = pelisk::ProgramFolder();
    if (!m_strExeFolder.empty() && m_strExeFolder.back() != '/') m_strExeFolder += '/';
    m_strDataFolder = pelisk::PrepareDataFolder();
    if (m_strDataFolder.empty()) m_strDataFolder = m_strExeFolder;
    // A data folder without a cities file gets the one shipped beside the program.
    const std::string cities = DataFolderFile(kCitiesFile);
    if (!FileExists(cities)) {
        std::string bytes;
        // Many conversions may start at once on a fresh data folder: the first copy stays, whole.
        if (pelisk::ReadIniFileBytes(m_strExeFolder + kCitiesFile, bytes)) pelisk::WriteFileIfAbsent(cities, bytes);
    }
    pelisk::InitFontConfig();

    // Settings from the per-user store.
    if (m_ProfileStore.Path().empty()) m_ProfileStore.SetPath(pelisk::DefaultProfileStorePath());
    m_ProfileStore.Load();
    LoadAllOptions(m_Options, m_ProfileStore);
    InstallDataFileSettings();

    // The last palette's colours; its name, file and kind from the settings.
    LoadPaletteFile(DataFolderFile(kLastUsedPaletteFile).c_str(), m_Palette);
    m_Palette.name = m_Options.PaletteName;
    m_Palette.file = m_Options.PaletteFileName;
    m_Palette.kind = static_cast<PALETTE_KIND>(m_Options.PaletteIsIDL);

    // Cities (a missing or bad file leaves the set empty, silently), then the enabled external files.
    const VEC_COLORS colors = ReservedVecColors();
    ReadVecFile(m_pVectorSets->cities, cities, colors);
    if (m_Options.ViewShowEnableVecFile) {
        for (int row = 0; row < COptionsTable::kVecRows; ++row) {
            const std::string& name = m_Options.ViewShowVecFileName[row];
            if (!m_Options.ViewShowVecFile[row] || name.empty()) continue;
            VECTOR_SET& set = m_pVectorSets->external[static_cast<std::size_t>(row)];
            if (ReadVecFile(set, name, colors) != 0) {
                LogMessage(pelisk::FormatStringResource(IDS_READ_VECTOR_FILE_ERROR, {name}));
                continue;
            }
            if (m_Options.ViewShowForceVecColor) {
                const std::uint32_t color = GetReservedColor(m_Options.ViewShowVecFileReservedColorNum[row]);
                if (color != RESERVED_COLOR_INVALID) {
                    for (auto& object : set.objects) object.color = color;
                }
            }
        }
    }

    ApplyInterfaceLanguage();
    // The console loads the coast file its initialisation file names right after the start; loading the
    // user's one first would only cost time (the whole-earth file is the default) and could report a
    // failure for a file the conversion never uses.
    if (!m_bConsoleMode) LoadCoastLineFile(m_Options.ViewShowCoastLineResolutionID);
}

bool CNOAAApp::ExitInstanceCore(std::string* error)
{
    // An initialisation file's settings belong to that file: written to the user's store they would
    // silently replace the user's own settings.
    if (m_bSettingsOfIniFile) return true;
    bool ok = true;
    if (SavePaletteFile(m_Palette, DataFolderFile(kLastUsedPaletteFile).c_str()) != PALETTE_FILE_OK) {
        if (error) *error = "the palette file " + DataFolderFile(kLastUsedPaletteFile) + " could not be written";
        ok = false;
    }
    m_Options.PaletteName = m_Palette.name;
    m_Options.PaletteFileName = m_Palette.file;
    m_Options.PaletteIsIDL = m_Palette.kind;
    std::string storeError;
    if (!SaveAllOptions(m_Options, m_ProfileStore, &storeError)) {
        if (error) *error = storeError;
        ok = false;
    }
    return ok;
}
