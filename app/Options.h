#pragma once
// The program's settings: 191 named values, each with its section, value name, type and default, kept
// in the per-user settings store and read from an initialisation file by the console conversion.
// Everything else in the program reads and writes the variables below directly, by their value names.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace pelisk {
class CProfileStore;
class CInitFile;
}  // namespace pelisk

enum OPTION_TYPE : std::int32_t {
    OPTION_INT = 0,
    OPTION_DOUBLE = 2,
    OPTION_STRING = 3,
};

// One registration. m_pValue points at the variable inside the table that owns the item.
struct COptionItem {
    std::string m_strSection;
    std::string m_strName;
    OPTION_TYPE m_nType = OPTION_INT;
    void* m_pValue = nullptr;
    std::int32_t m_nDefault = 0;
    double m_dDefault = 0.0;
    std::string m_strDefault;

    std::int32_t& Int() const { return *static_cast<std::int32_t*>(m_pValue); }
    double& Double() const { return *static_cast<double*>(m_pValue); }
    std::string& String() const { return *static_cast<std::string*>(m_pValue); }
};

class COptionsTable {
public:
    static constexpr int kOptionCount = 191;
    static constexpr int kVecRows = 10;

    // Builds the registrations. The variables hold zero or empty text until the first load, which gives
    // every missing value its default.
    COptionsTable();
    // A copy has its own registrations pointing at its own variables.
    COptionsTable(const COptionsTable& other);
    COptionsTable& operator=(const COptionsTable& other);

    std::vector<COptionItem> m_Items;
    std::string m_strIniPath;         // the store's or the initialisation file's path of the last load/save
    std::uint8_t m_bUseRegistry = 1;  // 1: the settings store, 0: the initialisation file

    // The registration of a value name (compared as the store compares names), or null.
    const COptionItem* FindItem(std::string_view name) const;
    // Every variable := its default.
    void SetDefaults();

    // ViewerOptions
    std::int32_t CodePageNum = 0;
    std::int32_t ScreenShotMode = 0;
    std::int32_t ArmMode = 0;
    std::int32_t CenterViewMode = 0;
    std::int32_t FitImageWhenOpenMode = 0;

    // PaletteOptions
    std::int32_t LowBound = 0;
    std::int32_t HighBound = 0;

    // OpenOptions
    std::int32_t OpenExtensionIndex = 0;
    std::int32_t OpenVectorExtensionIndex = 0;
    std::string OpenDataFolder;
    std::string OpenVectorFolder;
    double OpenLowLevelValue = 0;
    double OpenHighLevelValue = 0;
    std::int32_t OpenLevelUnits = 0;
    std::int32_t OpenEqType = 0;
    std::int32_t OpenIsApplyScaleLonLat = 0;
    double OpenScale = 0;
    double OpenLon = 0;
    double OpenLat = 0;
    std::int32_t OpenSpeedForWindAngle = 0;
    std::int32_t OpenCloudAlbedoForWindAngle = 0;
    std::int32_t OpenForceLoadCH4VECForWindAngle = 0;
    std::int32_t OpenForceLoadAIRSBINForWindAngle = 0;

    // SaveOptions: Save As Image
    std::int32_t SaveExtensionIndex = 0;
    std::int32_t SaveFileNameFormat = 0;
    std::int32_t SaveScaleIndex = 0;
    std::int32_t SavePutCitiesEnable = 0;
    std::int32_t SavePutShowCitiesRU = 0;
    std::int32_t SavePutShowCitiesJP = 0;
    std::int32_t SavePutShowCitiesCN = 0;
    std::int32_t SavePutShowCitiesKR = 0;
    std::int32_t SavePutShowCitiesKP = 0;
    std::int32_t SavePutCoast = 0;
    std::int32_t SaveCoastWidth = 0;
    std::int32_t SavePutGrid = 0;
    std::int32_t SaveGridWidth = 0;
    double SaveGridStep = 0;
    std::int32_t SaveGridPutDrawings = 0;
    std::int32_t SaveGridFontIndex = 0;
    std::int32_t SaveGridFontSize = 0;
    std::int32_t SavePutColorBar = 0;
    std::int32_t SaveColorBarRightOfImage = 0;
    std::int32_t SaveColorBarFontIndex = 0;
    std::int32_t SaveColorBarFontSizeIndex = 0;

    // SaveOptions: batch
    std::int32_t BatchSaveFolderType = 0;
    std::int32_t BatchJpegQuality = 0;
    std::int32_t BatchSaveFileNameFormat = 0;
    std::int32_t BatchScaleIndex = 0;
    std::int32_t BatchPutCitiesEnable = 0;
    std::int32_t BatchPutShowCitiesRU = 0;
    std::int32_t BatchPutShowCitiesJP = 0;
    std::int32_t BatchPutShowCitiesCN = 0;
    std::int32_t BatchPutShowCitiesKR = 0;
    std::int32_t BatchPutShowCitiesKP = 0;
    std::int32_t BatchPutCoast = 0;
    std::int32_t BatchCoastWidth = 0;
    std::int32_t BatchPutGrid = 0;
    std::int32_t BatchGridWidth = 0;
    double BatchGridStep = 0;
    std::int32_t BatchGridPutDrawings = 0;
    std::int32_t BatchGridFontIndex = 0;
    std::int32_t BatchGridFontSize = 0;
    std::int32_t BatchColorBarFontIndex = 0;
    std::int32_t BatchColorBarFontSizeIndex = 0;
    std::int32_t BatchPutColorBar = 0;
    std::int32_t BatchColorBarRightOfImage = 0;
    double BatchLowLevelValue = 0;
    double BatchHighLevelValue = 0;
    std::int32_t BatchLevelUnits = 0;
    std::int32_t BatchEqType = 0;
    std::int32_t BatchBMP_checked = 0;
    std::int32_t BatchGIF_checked = 0;
    std::int32_t BatchPCX_checked = 0;
    std::int32_t BatchPNG_checked = 0;
    std::int32_t BatchTIF_checked = 0;
    std::int32_t BatchTGA_checked = 0;
    std::int32_t BatchJPG_checked = 0;
    std::int32_t BatchASC_checked = 0;

    // OpenSaveOptions
    std::string SpecificStartFolderStr;

    // ConvertOptions
    std::int32_t ConvertJpegQuality = 0;
    std::int32_t ConvertSaveFileNameFormat = 0;
    std::int32_t ConvertScaleIndex = 0;
    std::int32_t ConvertPutCitiesEnable = 0;
    std::int32_t ConvertPutCitiesRU = 0;
    std::int32_t ConvertPutCitiesJP = 0;
    std::int32_t ConvertPutCitiesCN = 0;
    std::int32_t ConvertPutCitiesKR = 0;
    std::int32_t ConvertPutCitiesKP = 0;
    std::int32_t ConvertPutCoast = 0;
    std::int32_t ConvertCoastWidth = 0;
    std::string ConvertIDLPalName;
    std::int32_t ConvertPutGrid = 0;
    std::int32_t ConvertGridWidth = 0;
    double ConvertGridStep = 0;
    std::int32_t ConvertGridPutDrawings = 0;
    std::int32_t ConvertGridFontIndex = 0;
    std::int32_t ConvertGridFontSize = 0;
    std::int32_t ConvertColorBarFontIndex = 0;
    std::int32_t ConvertColorBarFontSizeIndex = 0;
    std::int32_t ConvertPutColorBar = 0;
    std::int32_t ConvertColorBarRightOfImage = 0;
    std::int32_t ConvertPutColorBarONLY = 0;
    double ConvertLowLevelValue = 0;
    double ConvertHighLevelValue = 0;
    std::int32_t ConvertLevelUnits = 0;
    std::int32_t ConvertEqType = 0;
    std::int32_t ConvertBMP_checked = 0;
    std::int32_t ConvertGIF_checked = 0;
    std::int32_t ConvertPCX_checked = 0;
    std::int32_t ConvertPNG_checked = 0;
    std::int32_t ConvertTIF_checked = 0;
    std::int32_t ConvertTGA_checked = 0;
    std::int32_t ConvertJPG_checked = 0;
    std::int32_t ConvertASC_checked = 0;

    // Palette
    std::string PaletteName;
    std::string PaletteFileName;
    std::int32_t PaletteIsIDL = 0;
    std::string PaletteFolder;

    // ViewShow
    std::int32_t ViewShowPixelValue = 0;
    std::int32_t ViewShowScale = 0;
    std::int32_t ViewShowRasterCoord = 0;
    std::int32_t ViewShowGeoCoord = 0;
    std::int32_t ViewShowCoastline = 0;
    std::int32_t ViewShowCoastLineResolutionID = 0;
    std::int32_t ViewShowCoastLineReserveColorNum = 0;
    std::int32_t ViewShowCoordinateScale = 0;
    std::int32_t ViewShowCoordinateScaleID = 0;
    std::int32_t ViewShowCoordinateScaleReserveColorNum = 0;
    std::int32_t ViewShowOldProjMaskReservedColorNum = 0;
    std::int32_t ViewShowTimingErrorPixelReservedColorNum = 0;
    std::int32_t ViewShowOutOfProjPixelReservedColorNum = 0;
    std::int32_t ViewShowCalibrDeletedPixelReservedColorNum = 0;
    std::int32_t ViewShowMultichDeletedReservedColorNum = 0;
    std::int32_t ViewShowDistillDeletedReservedColorNum = 0;
    std::int32_t ViewShowLandMaskReservedColorNum = 0;
    std::int32_t ViewShowSeaMaskReservedColorNum = 0;
    std::int32_t ViewShowMODISMaskReservedColorNum = 0;
    std::int32_t ViewShowCitiesAll = 0;
    std::int32_t ViewShowCitiesRU = 0;
    std::int32_t ViewShowCitiesJP = 0;
    std::int32_t ViewShowCitiesCN = 0;
    std::int32_t ViewShowCitiesKR = 0;
    std::int32_t ViewShowCitiesKP = 0;
    std::int32_t ViewShowCitiesRUReservedColorNum = 0;
    std::int32_t ViewShowCitiesJPReservedColorNum = 0;
    std::int32_t ViewShowCitiesCNReservedColorNum = 0;
    std::int32_t ViewShowCitiesKRReservedColorNum = 0;
    std::int32_t ViewShowCitiesKPReservedColorNum = 0;
    std::int32_t ViewShowEnableVecFile = 0;
    std::int32_t ViewShowForceVecColor = 0;
    // Rows 1-10 of the external vector files are elements 0-9.
    std::int32_t ViewShowVecFile[kVecRows] = {};
    std::int32_t ViewShowVecFileReservedColorNum[kVecRows] = {};
    std::string ViewShowVecFileName[kVecRows];
    std::int32_t ViewShowDrawVectorsFromUnsignificantPixels = 0;
    std::int32_t ViewShowGeoCoordType = 0;

    // HiddenFunctions
    double HFSaveHistLowLevel = 0;
    double HFSaveHistHighLevel = 0;
    std::int32_t HFSaveHistWidth = 0;
    std::int32_t HFSaveHistHeight = 0;
    std::int32_t IsShowVecObjectInfoDlg = 0;
    std::int32_t IsCopyDistanceDlgParamsInBuf = 0;
    std::int32_t IsCopyVecObjectInfoInBuf = 0;
    std::int32_t IsReplaceColorOfSelectedVecObject = 0;
    std::int32_t SelectedVecObjectColorNum = 0;

private:
    void Register();
    void AddInt(const char* section, std::string name, std::int32_t* value, std::int32_t nDefault);
    void AddDouble(const char* section, std::string name, double* value, double dDefault);
    void AddString(const char* section, std::string name, std::string* value, std::string strDefault);
    void CopyValuesFrom(const COptionsTable& other);
};

// Fills every variable from the settings store: a missing or malformed value takes its default, never the
// value the variable held before. m_strIniPath := the store's path, m_bUseRegistry := 1.
void LoadAllOptions(COptionsTable& table, const pelisk::CProfileStore& store);
// Fills every variable from an initialisation file (the console mode); a file that does not exist or
// cannot be read gives every setting its default. m_strIniPath := iniPath; m_bUseRegistry stays 1 after.
void LoadAllOptions(COptionsTable& table, const std::string& iniPath);
// The same from an initialisation file already read.
void LoadAllOptions(COptionsTable& table, const pelisk::CInitFile& ini, const std::string& iniPath);

// Puts every variable into the store and writes the store's file. False (with the reason) when the file
// could not be written; the file on disk is then the previous one.
bool SaveAllOptions(COptionsTable& table, pelisk::CProfileStore& store, std::string* error = nullptr);

// The per-type readers used by the loads. From the store when table.m_bUseRegistry is 1, else from ini.
double ReadDoubleOption(std::string_view section, std::string_view name, double dDefault, const COptionsTable& table,
                        const pelisk::CProfileStore* store, const pelisk::CInitFile* ini);
std::string ReadStringOption(std::string_view section, std::string_view name, std::string_view strDefault,
                             const COptionsTable& table, const pelisk::CProfileStore* store,
                             const pelisk::CInitFile* ini);

// Index conversions of the index-valued settings.
double ScaleFromIndex(std::int32_t index);           // SaveScaleIndex, BatchScaleIndex, ConvertScaleIndex
std::string FontNameFromIndex(std::int32_t index);   // the *GridFontIndex and *ColorBarFontIndex settings
std::int32_t FontSizeFromIndex(std::int32_t index);  // *GridFontSize, *ColorBarFontSizeIndex; 0 = automatic
