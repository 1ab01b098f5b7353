#pragma once
// The application object: the settings, the current palette, the coast database, the folders, the
// language's resource library, the vector sets read at start and the console flag. Its start-up runs every
// step that needs no window in a fixed order; the interface adds its own steps around them.
#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "app/Options.h"
#include "platform/ProfileStore.h"
#include "platform/Resources.h"
#include "render/Palette.h"
#include "satdata/Coast.h"

// The vector sets read at start (app/AppVectorSets.h). Kept out of this header: the vector-file header and
// the conversion records both name the countries NATION_RU ... NATION_KP.
struct APP_VECTOR_SETS;

// String-table ids the start-up and the console use.
constexpr int IDS_CANT_LOAD_COAST_FILE = 138;
constexpr int IDS_USAGE = 143;
constexpr int IDS_UNKNOWN_PALETTE_NAME = 135;
constexpr int IDS_READ_VECTOR_FILE_ERROR = 186;
// "%1 already exists. Do you want to replace it?": asked again when a save appends an extension to the
// typed name and that file exists (the file dialog only asked about the typed name).
constexpr int IDS_REPLACE_EXISTING_FILE = 200;
constexpr int IDS_BATCH_NOT_STARTED = 201;

// Code pages of the interface languages (CodePageNum).
constexpr std::int32_t CODE_PAGE_RUSSIAN = 1251;
constexpr std::int32_t CODE_PAGE_ENGLISH = 1252;

// Said when the Russian library does not load; the string table cannot give it, since it is that table.
inline constexpr char kCantLoadRussianResources[] = "Can't load Resource_rus.dll for localized version.";
inline constexpr char kRussianResourceLibrary[] = "Resource_rus.dll";
inline constexpr char kRussianHelpFile[] = "Pelisk_rus.chm";
inline constexpr char kLastUsedPaletteFile[] = "_lastUsed.pal";
inline constexpr char kCitiesFile[] = "_cities.vec";
inline constexpr char kApplicationName[] = "Pelisk";

// The coast file of a resolution index (0 full, 1 high, 2 intermediate); empty for any other index.
std::string CoastFileName(std::int32_t resolutionIndex);

class CNOAAApp {
public:
    CNOAAApp();
    ~CNOAAApp();
    CNOAAApp(const CNOAAApp&) = delete;
    CNOAAApp& operator=(const CNOAAApp&) = delete;

    COptionsTable m_Options;
    COLOR_PALETTE m_Palette;
    CCoastDatabase m_CoastDatabase;
    // Without a trailing separator (the program folder's own separator stays when it stands in).
    std::string m_strDataFolder;
    // Ends with a separator; holds the coast files, the resource libraries and the help file. Set before
    // the start to use another folder (the tests do), else the folder of the running program.
    std::string m_strExeFolder;
    // 1 once the console mode has begun: messages then go to the log.
    std::int32_t m_bConsoleMode = 0;
    // 1 when the settings in force are an initialisation file's, handed over by the console's "-o": the
    // interface then runs on them as they are, and its exit saves neither them nor the palette, so the
    // user's own store and "_lastUsed.pal" are left as they were.
    std::int32_t m_bSettingsOfIniFile = 0;
    // The per-user settings store; an empty path takes the default one under the XDG configuration folder.
    pelisk::CProfileStore m_ProfileStore;
    // "Pelisk", or the initialisation file while the console reads its settings.
    std::string m_strProfileName = kApplicationName;
    std::string m_strHelpFile;
    std::shared_ptr<pelisk::CResourceLibrary> m_pResourceLibrary;

    // The sets read at start: "_cities.vec" of the data folder and the ten external vector files.
    std::unique_ptr<APP_VECTOR_SETS> m_pVectorSets;

    std::string GetDataFolder() const { return m_strDataFolder; }

    // Every start-up step that needs no window, in this order: folders (program, data, "_cities.vec" put
    // into a data folder that has none), settings from the store, the palette of "_lastUsed.pal" with its
    // name, file and kind from the settings, the cities and the enabled external vector files, the language
    // (CodePageNum), the coast database (left to the console in console mode, which loads the one of its
    // initialisation file). Their failures are shown as messages and the start goes on.
    void InitInstanceCore();

    // The shutdown of the interface: the palette to "_lastUsed.pal", its name, file and kind into the
    // settings, every setting into the store. False (with the reason) when the store could not be written.
    // With m_bSettingsOfIniFile set nothing is written and the result is true.
    bool ExitInstanceCore(std::string* error = nullptr);

    // Loads the coast database from the program folder's file of the resolution index. 0 loaded; 1 failed,
    // after "Can't load coast line file." (the database is then empty).
    int LoadCoastLineFile(std::int32_t resolutionIndex);

    // The language of CodePageNum: 1251 the Russian library (falling back to English and 1252 with a
    // message when it does not load), 1252 the built-in English texts, any other value changes nothing.
    void ApplyInterfaceLanguage();

    // Hands the settings the data-file readers use (mask colours) and the string lookup to them.
    void InstallDataFileSettings() const;

    // Messages: a log line in console mode, else through the process's message sink.
    void LogMessage(std::string_view text) const;
    // The text of a string id in the current language; an id without text logs nothing.
    void LogStringResource(int id) const;
    void LogUsage() const;

    // Full paths of the data folder's files.
    std::string DataFolderFile(std::string_view name) const;
};

// The program's one application object.
CNOAAApp& TheApp();
