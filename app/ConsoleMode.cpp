#include "app/ConsoleMode.h"

#include <unistd.h>

#include <cstdio>
#include <exception>
#include <memory>
#include <new>

#include "app/JobSettings.h"
#include "app/NOAAApp.h"
#include "app/Options.h"
#include "platform/IniFile.h"
#include "platform/InputFile.h"
#include "platform/MessageSink.h"
#include "platform/Resources.h"
#include "render/ConvertDataFile.h"
#include "render/ConvertParams.h"
#include "satdata/DataFile.h"

namespace {

// Fixed texts of the console that the string table does not hold.
constexpr char kCantReadIniFile[] = "Can't read ini-file \"%1\".";

bool IsOpenSwitch(const std::string& arg) { return arg == "-o" || arg == "-O"; }

// The console's log, open from the start of a console run; with "-o" it stays open for the life of the
// process, so it is kept here rather than on a stack frame.
std::FILE* g_pLogFile = nullptr;
std::shared_ptr<pelisk::CLogMessageSink> g_pLogSink;

// The folder part of a path with its trailing separator; empty for a bare name.
std::string FolderOf(const std::string& path)
{
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

}  // namespace

bool IsHelpSwitch(const std::string& arg) { return arg == "/?" || arg == "-?" || arg == "--help"; }

bool IsConsoleCommandLine(const std::vector<std::string>& args)
{
    if (args.empty()) return false;
    if (args.size() == 1 && !IsHelpSwitch(args[0])) return false;
    return true;
}

CONSOLE_OUTCOME RunCommandLineMode(CNOAAApp& app, const std::vector<std::string>& args)
{
    app.m_bConsoleMode = 1;
    // The common ending: the user's settings back in force, nothing saved.
    const std::string rememberedProfile = app.m_strProfileName;
    auto finish = [&](int code) {
        app.m_strProfileName = rememberedProfile;
        app.m_bSettingsOfIniFile = 0;
        LoadAllOptions(app.m_Options, app.m_ProfileStore);
        app.InstallDataFileSettings();
        CONSOLE_OUTCOME outcome;
        outcome.exitCode = code;
        return outcome;
    };

    // Settings of the initialisation file; a value it lacks takes its default.
    const std::string& iniPath = args.at(0);
    app.m_strProfileName = iniPath;
    pelisk::CInitFile ini;
    const bool iniRead = ini.Load(iniPath);
    LoadAllOptions(app.m_Options, ini, iniPath);
    app.InstallDataFileSettings();

    if (IsHelpSwitch(iniPath)) {
        app.LogUsage();
        return finish(CONSOLE_EXIT_OK);
    }
    // Without its settings the run would convert nothing and say nothing: name the file and fail.
    if (!iniRead) {
        app.LogMessage(pelisk::FormatInserts(kCantReadIniFile, {iniPath}));
        return finish(CONSOLE_EXIT_FAILED);
    }
    if (args.size() < 2) {
        app.LogUsage();
        return finish(CONSOLE_EXIT_FAILED);
    }

    app.LoadCoastLineFile(app.m_Options.ViewShowCoastLineResolutionID);
    const CONVERT_FILE_PARAMS job =
        MakeConvertFileParams(JobSettingsFromGroup(app.m_Options, JOB_SETTINGS_GROUP::Convert, app.m_Palette));

    const std::string& dataPath = args[1];
    const DATA_FILE_KIND kind = DetectDataFileKind(dataPath.c_str());
    if (kind == DATA_KIND_UNKNOWN) {
        app.LogStringResource(DATA_FILE_UNKNOWN_KIND_STRING_ID);
        return finish(CONSOLE_EXIT_UNKNOWN_KIND);
    }
    // A header that cannot be read gives no name: the conversion then reports the read error itself.
    std::string name;
    OutputBaseNameFromHeader(kind, dataPath, app.m_Options.ConvertSaveFileNameFormat, name);
    const std::string outputBase = FolderOf(dataPath) + name;

    if (FindIdlPalette(app.m_Palette, app.m_Options.ConvertIDLPalName.c_str()) != 0)
        app.LogMessage(pelisk::FormatStringResource(IDS_UNKNOWN_PALETTE_NAME, {app.m_Options.ConvertIDLPalName}));

    if (args.size() >= 3 && IsOpenSwitch(args[2])) {
        // The settings, coast file and palette stay as they are now: the interface opens the file with them.
        app.m_bSettingsOfIniFile = 1;
        CONSOLE_OUTCOME outcome;
        outcome.openInInterface = true;
        outcome.dataFile = dataPath;
        return outcome;
    }

    // Nothing after the conversion draws a coast line: the database may go once it is projected.
    const int result = ConvertDataFile(dataPath, outputBase, job, app.m_CoastDatabase, &app.m_CoastDatabase);
    if (result != 0) {
        // The message's own line stays exactly the string table's text: scripts match it. The file and the
        // system's reason, when there are any, follow on a line of their own.
        app.LogStringResource(result);
        const std::string reason = ConvertResultReason(result);
        if (!reason.empty()) app.LogMessage(reason);
        return finish(CONSOLE_EXIT_FAILED);
    }
    return finish(CONSOLE_EXIT_OK);
}

namespace {

bool LogWritesFailed() { return g_pLogSink && g_pLogSink->Failed(); }

void CloseConsoleLog()
{
    pelisk::SetMessageSink(nullptr);
    if (!g_pLogFile) return;
    const bool flushed = std::fflush(g_pLogFile) == 0;
    const bool closed = std::fclose(g_pLogFile) == 0;
    g_pLogFile = nullptr;
    if (!flushed || !closed || LogWritesFailed()) std::fprintf(stderr, "Pelisk: writing %s failed.\n", kConsoleLogFile);
    g_pLogSink.reset();
}

// "Pelisk.log" created anew; null when it cannot be, or when something other than a regular file has its
// name (a named pipe would hold the run until someone read it).
std::FILE* CreateLogFile()
{
    const int fd = pelisk::OpenRegularFileForWriting(kConsoleLogFile);
    if (fd < 0) return nullptr;
    std::FILE* log = ::ftruncate(fd, 0) == 0 ? ::fdopen(fd, "w") : nullptr;
    if (!log) ::close(fd);
    return log;
}

// Creates "Pelisk.log" anew in the current directory and sends the messages there (to standard error when it
// cannot be created, as when a write to it fails).
void OpenConsoleLog()
{
    // A log an earlier "-o" left open in this process (only a test runs the console twice) is done with.
    if (g_pLogFile) CloseConsoleLog();
    g_pLogFile = CreateLogFile();
    if (g_pLogFile) {
        g_pLogSink = std::make_shared<pelisk::CLogMessageSink>(g_pLogFile);
        pelisk::SetMessageSink(g_pLogSink);
    } else {
        std::fprintf(stderr, "Pelisk: can't create %s in the current directory; messages follow here.\n",
                     kConsoleLogFile);
        pelisk::SetMessageSink(std::make_shared<pelisk::CStderrMessageSink>());
    }
}

}  // namespace

CONSOLE_OUTCOME StartConsole(CNOAAApp& app, const std::vector<std::string>& args)
{
    OpenConsoleLog();
    // From here every message of the start-up goes to the log too: nobody could answer a box.
    app.m_bConsoleMode = 1;
    CONSOLE_OUTCOME outcome;
    try {
        app.InitInstanceCore();
        outcome = RunCommandLineMode(app, args);
    } catch (const std::bad_alloc&) {
        // Nothing may leave the console run unreported: memory that a file's sizes asked for and that
        // could not be had is the image that could not be created.
        app.LogStringResource(DataFileResultStringId(DATA_FILE_NO_MEMORY));
        outcome = CONSOLE_OUTCOME{};
        outcome.exitCode = CONSOLE_EXIT_FAILED;
    } catch (const std::exception& e) {
        app.LogMessage(e.what());
        outcome = CONSOLE_OUTCOME{};
        outcome.exitCode = CONSOLE_EXIT_FAILED;
    }
    if (!outcome.openInInterface) {
        CloseConsoleLog();
        return outcome;
    }
    // The interface shows its messages in boxes; the log stays open, as it is, until the process ends.
    if (g_pLogFile && (std::fflush(g_pLogFile) != 0 || LogWritesFailed()))
        std::fprintf(stderr, "Pelisk: writing %s failed.\n", kConsoleLogFile);
    pelisk::SetMessageSink(nullptr);
    return outcome;
}

int RunConsole(CNOAAApp& app, const std::vector<std::string>& args) { return StartConsole(app, args).exitCode; }
