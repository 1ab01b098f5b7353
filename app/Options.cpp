/*
 * Binds every setting of the program to a member variable of COptionsTable through a list of
 * items, each holding a section, a value name, a type, a default and a pointer to its member.
 * Register builds that list in one fixed order, and the load functions walk it, reading each item
 * from either the profile store or an initialisation file as m_bUseRegistry selects. Saving always
 * goes to the profile store and ends with a flush. Copies are made by registering a fresh list for
 * the new object and copying values item by item, which relies on both tables sharing Register's
 * order. The closing helpers turn stored combo-box indexes into a scale, a font name and a font
 * size.
 */
#include "app/Options.h"

#include "platform/Folders.h"
#include "platform/IniFile.h"
#include "platform/ProfileStore.h"

using pelisk::CInitFile;
using pelisk::CProfileStore;

namespace {

// Text buffers of the initialisation-file reads: a double's text is cut to 63 characters, a string to 255.
constexpr std::size_t kDoubleTextBuffer = 64;
// GetString is given these sizes, which limit how many characters of a stored text are kept.
constexpr std::size_t kStringBuffer = 256;

// A folder followed by a separator; no folder part when the folder cannot be named.
std::string WithSeparator(const std::string& folder)
{
    // An empty folder gives no prefix at all, so "Samples/" stays relative. Example: "/home/a"
    // becomes "/home/a/" and "/home/a/" is kept as it is.
    if (folder.empty()) return {};
    return folder.back() == '/' ? folder : folder + "/";
}

}  // namespace

// The variable of each registration is named by its value name.
#define OPT_INT(section, var, def) AddInt(section, #var, &var, def)
// Each macro turns the variable name into text, so OPT_INT(viewer, CodePageNum, 1251) stores
// "CodePageNum" bound to &CodePageNum.
#define OPT_DOUBLE(section, var, def) AddDouble(section, #var, &var, def)
#define OPT_STRING(section, var, def) AddString(section, #var, &var, def)

// Register only binds the items to the members; the values come from SetDefaults or a load.
COptionsTable::COptionsTable() { Register(); }

COptionsTable::COptionsTable(const COptionsTable& other)
{
    // Register runs before the values are copied so the items point at this object's members.
    // Copying the other table's item list would leave pointers into the other table.
    Register();
    CopyValuesFrom(other);
}

COptionsTable& COptionsTable::operator=(const COptionsTable& other)
{
    // The table keeps its own item list, whose pointers already refer to this object, and takes
    // only the values.
    if (this != &other) CopyValuesFrom(other);
    return *this;
}

void COptionsTable::CopyValuesFrom(const COptionsTable& other)
{
    m_strIniPath = other.m_strIniPath;
    m_bUseRegistry = other.m_bUseRegistry;
    // Items are paired by position, which matches because every table is built by the same
    // Register. Defaults are copied as well as values, and an item of an unknown type copies its
    // defaults only.
    for (std::size_t i = 0; i < m_Items.size() && i < other.m_Items.size(); ++i) {
        COptionItem& mine = m_Items[i];
        const COptionItem& theirs = other.m_Items[i];
        mine.m_nDefault = theirs.m_nDefault;
        mine.m_dDefault = theirs.m_dDefault;
        mine.m_strDefault = theirs.m_strDefault;
        switch (mine.m_nType) {
        case OPTION_INT: mine.Int() = theirs.Int(); break;
        case OPTION_DOUBLE: mine.Double() = theirs.Double(); break;
        case OPTION_STRING: mine.String() = theirs.String(); break;
        }
    }
}

void COptionsTable::AddInt(const char* section, std::string name, std::int32_t* value, std::int32_t nDefault)
{
    COptionItem item;
    item.m_strSection = section;
    item.m_strName = std::move(name);
    item.m_nType = OPTION_INT;
    // The item keeps a raw pointer to the member, so it stays valid only while the table lives at
    // this address.
    item.m_pValue = value;
    item.m_nDefault = nDefault;
    m_Items.push_back(std::move(item));
}

void COptionsTable::AddDouble(const char* section, std::string name, double* value, double dDefault)
{
    COptionItem item;
    item.m_strSection = section;
    item.m_strName = std::move(name);
    item.m_nType = OPTION_DOUBLE;
    item.m_pValue = value;
    item.m_dDefault = dDefault;
    m_Items.push_back(std::move(item));
}

void COptionsTable::AddString(const char* section, std::string name, std::string* value, std::string strDefault)
{
    COptionItem item;
    item.m_strSection = section;
    item.m_strName = std::move(name);
    item.m_nType = OPTION_STRING;
    item.m_pValue = value;
    item.m_strDefault = std::move(strDefault);
    m_Items.push_back(std::move(item));
}

void COptionsTable::Register()
{
    // Each call starts a fresh list, and the table defaults to the profile store. Reserving
    // kOptionCount only avoids reallocations; registering more items still works.
    m_Items.clear();
    m_Items.reserve(kOptionCount);
    m_bUseRegistry = 1;

    // The default folders are worked out once, at registration: "Samples/" under the current
    // folder, and the documents folder.
    const std::string samplesFolder = WithSeparator(pelisk::CurrentFolder()) + "Samples/";
    const std::string documentsFolder = WithSeparator(pelisk::DocumentsFolder());
    // The built-in "B-W LINEAR" table has no file.
    const std::string paletteName = "B-W LINEAR";
    const std::string paletteFile;

    const char* viewer = "ViewerOptions";
    OPT_INT(viewer, CodePageNum, 1251);
    OPT_INT(viewer, ScreenShotMode, 0);

    const char* palette = "PaletteOptions";
    OPT_INT(palette, LowBound, 0);
    OPT_INT(palette, HighBound, 239);

    const char* open = "OpenOptions";
    OPT_INT(open, OpenExtensionIndex, 1);
    OPT_INT(open, OpenVectorExtensionIndex, 1);
    OPT_STRING(open, OpenDataFolder, samplesFolder);
    OPT_STRING(open, OpenVectorFolder, samplesFolder);
    OPT_DOUBLE(open, OpenLowLevelValue, 5.0);
    OPT_DOUBLE(open, OpenHighLevelValue, 80.0);
    OPT_INT(open, OpenLevelUnits, 2);
    OPT_INT(open, OpenEqType, 0);
    OPT_INT(open, OpenIsApplyScaleLonLat, 0);
    OPT_DOUBLE(open, OpenScale, 1.0);
    OPT_DOUBLE(open, OpenLon, 131.93);
    OPT_DOUBLE(open, OpenLat, 43.1);

    const char* save = "SaveOptions";
    OPT_INT(save, SaveExtensionIndex, 1);
    OPT_INT(save, SaveFileNameFormat, 0);
    OPT_INT(save, SaveScaleIndex, 2);
    OPT_INT(save, SavePutCitiesEnable, 1);
    OPT_INT(save, SavePutShowCitiesRU, 1);
    OPT_INT(save, SavePutShowCitiesJP, 1);
    OPT_INT(save, SavePutShowCitiesCN, 1);
    OPT_INT(save, SavePutShowCitiesKR, 1);
    OPT_INT(save, SavePutShowCitiesKP, 1);
    OPT_INT(save, SavePutCoast, 1);
    OPT_INT(save, SaveCoastWidth, 1);
    OPT_INT(save, SavePutGrid, 1);
    OPT_INT(save, SaveGridWidth, 1);
    OPT_DOUBLE(save, SaveGridStep, 1.0);
    OPT_INT(save, SaveGridPutDrawings, 1);
    OPT_INT(save, SaveGridFontIndex, 1);
    OPT_INT(save, SaveGridFontSize, 0);
    OPT_INT(save, SavePutColorBar, 1);
    OPT_INT(save, SaveColorBarRightOfImage, 1);
    OPT_INT(save, SaveColorBarFontIndex, 1);
    OPT_INT(save, SaveColorBarFontSizeIndex, 0);
    OPT_INT(save, BatchSaveFolderType, 0);

    // This setting is kept in a section of its own, "OpenSaveOptions", not in "SaveOptions".
    OPT_STRING("OpenSaveOptions", SpecificStartFolderStr, documentsFolder);

    OPT_INT(save, BatchJpegQuality, 80);
    OPT_INT(save, BatchSaveFileNameFormat, 0);
    OPT_INT(save, BatchScaleIndex, 2);
    OPT_INT(save, BatchPutCitiesEnable, 1);
    OPT_INT(save, BatchPutShowCitiesRU, 1);
    OPT_INT(save, BatchPutShowCitiesJP, 1);
    OPT_INT(save, BatchPutShowCitiesCN, 1);
    OPT_INT(save, BatchPutShowCitiesKR, 1);
    OPT_INT(save, BatchPutShowCitiesKP, 1);
    OPT_INT(save, BatchPutCoast, 1);
    OPT_INT(save, BatchCoastWidth, 1);
    OPT_INT(save, BatchPutGrid, 1);
    OPT_INT(save, BatchGridWidth, 1);
    OPT_DOUBLE(save, BatchGridStep, 1.0);
    OPT_INT(save, BatchGridPutDrawings, 1);
    OPT_INT(save, BatchGridFontIndex, 1);
    OPT_INT(save, BatchGridFontSize, 0);
    OPT_INT(save, BatchColorBarFontIndex, 1);
    OPT_INT(save, BatchColorBarFontSizeIndex, 0);
    OPT_INT(save, BatchPutColorBar, 1);
    OPT_INT(save, BatchColorBarRightOfImage, 1);
    OPT_DOUBLE(save, BatchLowLevelValue, 5.0);
    OPT_DOUBLE(save, BatchHighLevelValue, 80.0);
    OPT_INT(save, BatchLevelUnits, 2);
    OPT_INT(save, BatchEqType, 0);
    OPT_INT(save, BatchBMP_checked, 0);
    OPT_INT(save, BatchGIF_checked, 0);
    OPT_INT(save, BatchPCX_checked, 0);
    OPT_INT(save, BatchPNG_checked, 0);
    OPT_INT(save, BatchTIF_checked, 0);
    OPT_INT(save, BatchTGA_checked, 0);
    OPT_INT(save, BatchJPG_checked, 0);
    // The ASC box has a value of its own, so it never shares its stored state with the JPG box.
    OPT_INT(save, BatchASC_checked, 0);

    const char* convert = "ConvertOptions";
    OPT_INT(convert, ConvertJpegQuality, 80);
    OPT_INT(convert, ConvertSaveFileNameFormat, 0);
    OPT_INT(convert, ConvertScaleIndex, 2);
    OPT_INT(convert, ConvertPutCitiesEnable, 1);
    OPT_INT(convert, ConvertPutCitiesRU, 1);
    OPT_INT(convert, ConvertPutCitiesJP, 1);
    OPT_INT(convert, ConvertPutCitiesCN, 1);
    OPT_INT(convert, ConvertPutCitiesKR, 1);
    OPT_INT(convert, ConvertPutCitiesKP, 1);
    OPT_INT(convert, ConvertPutCoast, 1);
    OPT_INT(convert, ConvertCoastWidth, 1);
    OPT_STRING(convert, ConvertIDLPalName, "B-W LINEAR");
    OPT_INT(convert, ConvertPutGrid, 1);
    OPT_INT(convert, ConvertGridWidth, 1);
    OPT_DOUBLE(convert, ConvertGridStep, 1.0);
    OPT_INT(convert, ConvertGridPutDrawings, 1);
    OPT_INT(convert, ConvertGridFontIndex, 1);
    OPT_INT(convert, ConvertGridFontSize, 0);
    OPT_INT(convert, ConvertColorBarFontIndex, 1);
    OPT_INT(convert, ConvertColorBarFontSizeIndex, 0);
    OPT_INT(convert, ConvertPutColorBar, 1);
    OPT_INT(convert, ConvertColorBarRightOfImage, 1);
    OPT_INT(convert, ConvertPutColorBarONLY, 0);
    OPT_DOUBLE(convert, ConvertLowLevelValue, 5.0);
    OPT_DOUBLE(convert, ConvertHighLevelValue, 80.0);
    OPT_INT(convert, ConvertLevelUnits, 2);
    OPT_INT(convert, ConvertEqType, 0);
    OPT_INT(convert, ConvertBMP_checked, 0);
    OPT_INT(convert, ConvertGIF_checked, 0);
    OPT_INT(convert, ConvertPCX_checked, 0);
    OPT_INT(convert, ConvertPNG_checked, 0);
    OPT_INT(convert, ConvertTIF_checked, 0);
    OPT_INT(convert, ConvertTGA_checked, 0);
    OPT_INT(convert, ConvertJPG_checked, 0);
    OPT_INT(convert, ConvertASC_checked, 0);

    OPT_INT(viewer, ArmMode, 0);
    OPT_INT(viewer, CenterViewMode, 1);
    OPT_INT(viewer, FitImageWhenOpenMode, 1);

    const char* pal = "Palette";
    OPT_STRING(pal, PaletteName, paletteName);
    OPT_STRING(pal, PaletteFileName, paletteFile);
    OPT_INT(pal, PaletteIsIDL, 1);
    OPT_STRING(pal, PaletteFolder, "");

    const char* view = "ViewShow";
    OPT_INT(view, ViewShowPixelValue, 1);
    OPT_INT(view, ViewShowScale, 1);
    OPT_INT(view, ViewShowRasterCoord, 1);
    OPT_INT(view, ViewShowGeoCoord, 1);
    OPT_INT(view, ViewShowCoastline, 1);
    OPT_INT(view, ViewShowCoastLineResolutionID, 0);
    OPT_INT(view, ViewShowCoastLineReserveColorNum, 14);
    OPT_INT(view, ViewShowCoordinateScale, 1);
    OPT_INT(view, ViewShowCoordinateScaleID, 3);
    OPT_INT(view, ViewShowCoordinateScaleReserveColorNum, 14);
    OPT_INT(view, ViewShowOldProjMaskReservedColorNum, 9);
    OPT_INT(view, ViewShowTimingErrorPixelReservedColorNum, 10);
    OPT_INT(view, ViewShowOutOfProjPixelReservedColorNum, 11);
    OPT_INT(view, ViewShowCalibrDeletedPixelReservedColorNum, 12);
    OPT_INT(view, ViewShowMultichDeletedReservedColorNum, 2);
    OPT_INT(view, ViewShowDistillDeletedReservedColorNum, 15);
    OPT_INT(view, ViewShowLandMaskReservedColorNum, 8);
    OPT_INT(view, ViewShowSeaMaskReservedColorNum, 13);
    OPT_INT(view, ViewShowMODISMaskReservedColorNum, 8);
    OPT_INT(view, ViewShowCitiesAll, 1);
    OPT_INT(view, ViewShowCitiesRU, 1);
    OPT_INT(view, ViewShowCitiesJP, 1);
    OPT_INT(view, ViewShowCitiesCN, 1);
    OPT_INT(view, ViewShowCitiesKR, 1);
    OPT_INT(view, ViewShowCitiesKP, 1);
    OPT_INT(view, ViewShowCitiesRUReservedColorNum, 10);
    OPT_INT(view, ViewShowCitiesJPReservedColorNum, 10);
    OPT_INT(view, ViewShowCitiesCNReservedColorNum, 10);
    OPT_INT(view, ViewShowCitiesKRReservedColorNum, 10);
    OPT_INT(view, ViewShowCitiesKPReservedColorNum, 10);
    OPT_INT(view, ViewShowEnableVecFile, 1);
    OPT_INT(view, ViewShowForceVecColor, 1);
    // Rows are numbered from 1 in the value names and from 0 in the arrays. Row 1 stores
    // "ViewShowVecFile_1" into ViewShowVecFile[0].
    for (int row = 1; row <= kVecRows; ++row) {
        const std::string n = std::to_string(row);
        AddInt(view, "ViewShowVecFile_" + n, &ViewShowVecFile[row - 1], 1);
        AddInt(view, "ViewShowVecFileReservedColorNum_" + n, &ViewShowVecFileReservedColorNum[row - 1], 10);
        AddString(view, "ViewShowVecFileName_" + n, &ViewShowVecFileName[row - 1], "");
    }
    OPT_INT(view, ViewShowDrawVectorsFromUnsignificantPixels, 1);
    OPT_INT(view, ViewShowGeoCoordType, 1);

    const char* hidden = "HiddenFunctions";
    OPT_DOUBLE(hidden, HFSaveHistLowLevel, 0.0);
    OPT_DOUBLE(hidden, HFSaveHistHighLevel, 100.0);
    OPT_INT(hidden, HFSaveHistWidth, 10000);
    OPT_INT(hidden, HFSaveHistHeight, 7000);

    OPT_INT(open, OpenSpeedForWindAngle, 1);
    OPT_INT(open, OpenCloudAlbedoForWindAngle, 1);
    OPT_INT(open, OpenForceLoadCH4VECForWindAngle, 1);
    OPT_INT(open, OpenForceLoadAIRSBINForWindAngle, 1);

    OPT_INT(hidden, IsShowVecObjectInfoDlg, 1);
    OPT_INT(hidden, IsCopyDistanceDlgParamsInBuf, 0);
    OPT_INT(hidden, IsCopyVecObjectInfoInBuf, 0);
    OPT_INT(hidden, IsReplaceColorOfSelectedVecObject, 1);
    OPT_INT(hidden, SelectedVecObjectColorNum, 11);
}

#undef OPT_INT
#undef OPT_DOUBLE
#undef OPT_STRING

// A linear search that returns the first item whose name IniNamesEqual accepts, or null when none
// does.
const COptionItem* COptionsTable::FindItem(std::string_view name) const
{
    for (const COptionItem& item : m_Items)
        if (pelisk::IniNamesEqual(item.m_strName, name)) return &item;
    return nullptr;
}

// Every item's member is reset to its registered default. Members not registered keep their
// values.
void COptionsTable::SetDefaults()
{
    for (const COptionItem& item : m_Items) {
        switch (item.m_nType) {
        case OPTION_INT: item.Int() = item.m_nDefault; break;
        case OPTION_DOUBLE: item.Double() = item.m_dDefault; break;
        case OPTION_STRING: item.String() = item.m_strDefault; break;
        }
    }
}

// ---------------------------------------------------------------------------------------------------

double ReadDoubleOption(std::string_view section, std::string_view name, double dDefault, const COptionsTable& table,
                        const CProfileStore* store, const CInitFile* ini)
{
    // The default is passed as text so a missing value reads back as the default. A missing
    // source, an empty text or text that does not parse also gives the default.
    const std::string defaultText = pelisk::FormatIniDouble(dDefault);
    std::string text;
    if (table.m_bUseRegistry) {
        if (!store) return dDefault;
        text = store->GetProfileString(section, name, defaultText);
    } else {
        if (!ini) return dDefault;
        // Text from the file is cut to 63 characters before it is parsed.
        text = ini->GetString(section, name, defaultText, kDoubleTextBuffer);
    }
    if (text.empty()) return dDefault;
    return pelisk::ParseIniDouble(text).value_or(dDefault);
}

std::string ReadStringOption(std::string_view section, std::string_view name, std::string_view strDefault,
                             const COptionsTable& table, const CProfileStore* store, const CInitFile* ini)
{
    // In store mode, a missing store gives the default; the store's text is not cut.
    if (table.m_bUseRegistry)
        return store ? store->GetProfileString(section, name, strDefault) : std::string(strDefault);
    // Only a text from the file is cut to the buffer; a default folder longer than that stays whole.
    if (!ini || !ini->Has(section, name)) return std::string(strDefault);
    return ini->GetString(section, name, strDefault, kStringBuffer);
}

namespace {

// Each item is read by its type from the source m_bUseRegistry selects, and a null source gives
// the item's default.
void LoadItems(COptionsTable& table, const CProfileStore* store, const CInitFile* ini)
{
    for (const COptionItem& item : table.m_Items) {
        switch (item.m_nType) {
        case OPTION_INT:
            if (table.m_bUseRegistry)
                item.Int() =
                    store ? store->GetProfileInt(item.m_strSection, item.m_strName, item.m_nDefault) : item.m_nDefault;
            else
                item.Int() = ini ? ini->GetInt(item.m_strSection, item.m_strName, item.m_nDefault) : item.m_nDefault;
            break;
        case OPTION_DOUBLE:
            item.Double() = ReadDoubleOption(item.m_strSection, item.m_strName, item.m_dDefault, table, store, ini);
            break;
        case OPTION_STRING:
            item.String() = ReadStringOption(item.m_strSection, item.m_strName, item.m_strDefault, table, store, ini);
            break;
        }
    }
}

}  // namespace

void LoadAllOptions(COptionsTable& table, const CProfileStore& store)
{
    // Loading from the store also switches the table to store mode.
    table.m_strIniPath = store.Path();
    table.m_bUseRegistry = 1;
    LoadItems(table, &store, nullptr);
}

void LoadAllOptions(COptionsTable& table, const CInitFile& ini, const std::string& iniPath)
{
    table.m_strIniPath = iniPath;
    // The mode is turned off only while the file is read and restored afterwards, so loading from
    // a file leaves the table's mode as it was.
    const std::uint8_t useRegistry = table.m_bUseRegistry;
    table.m_bUseRegistry = 0;
    LoadItems(table, nullptr, &ini);
    table.m_bUseRegistry = useRegistry ? 1 : 0;
}

void LoadAllOptions(COptionsTable& table, const std::string& iniPath)
{
    CInitFile ini;
    ini.Load(iniPath);  // a file that cannot be read gives every setting its default
    LoadAllOptions(table, ini, iniPath);
}

bool SaveAllOptions(COptionsTable& table, CProfileStore& store, std::string* error)
{
    // Every item is written even after a failed write. Flush runs only when all writes succeeded,
    // and each failure sets the error text when one is asked for.
    table.m_strIniPath = store.Path();
    bool ok = true;
    for (const COptionItem& item : table.m_Items) {
        switch (item.m_nType) {
        case OPTION_INT: ok &= store.WriteProfileInt(item.m_strSection, item.m_strName, item.Int()); break;
        case OPTION_DOUBLE:
            // Doubles are written with FormatIniDouble, the same text form that ReadDoubleOption
            // parses.
            ok &= store.WriteProfileString(item.m_strSection, item.m_strName, pelisk::FormatIniDouble(item.Double()));
            break;
        case OPTION_STRING: {
            // A zero byte cannot be stored; the text ends there, as a C text would.
            const std::string& s = item.String();
            ok &= store.WriteProfileString(item.m_strSection, item.m_strName,
                                           std::string_view(s).substr(0, s.find('\0')));
            break;
        }
        }
    }
    if (!ok) {
        if (error) *error = "a setting could not be put into the store";
        return false;
    }
    return store.Flush(error);
}

// ---------------------------------------------------------------------------------------------------

double ScaleFromIndex(std::int32_t index)
{
    // Index 2 and any unknown index give 1.0. Example: the default SaveScaleIndex of 2 gives 1.0,
    // and index 0 gives 0.25.
    switch (index) {
    case 0: return 0.25;
    case 1: return 0.5;
    case 3: return 2.0;
    case 4: return 3.0;
    case 5: return 4.0;
    default: return 1.0;
    }
}

std::string FontNameFromIndex(std::int32_t index)
{
    // Index 0 and 1 name their fonts, and any other index gives Courier New. The default font
    // index of 1 gives Arial Cyr.
    switch (index) {
    case 0: return "Times New Roman";
    case 1: return "Arial Cyr";
    default: return "Courier New";
    }
}

std::int32_t FontSizeFromIndex(std::int32_t index)
{
    // Index 0 gives 0 and index 1 gives 12. A negative index or one past the table also gives 12.
    static const std::int32_t kSizes[] = {0, 12, 14, 16, 18, 20, 22, 24, 26, 28, 36, 48, 72};
    if (index < 0 || index >= static_cast<std::int32_t>(sizeof kSizes / sizeof kSizes[0])) return 12;
    return kSizes[index];
}
