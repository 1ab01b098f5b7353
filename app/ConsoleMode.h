#pragma once
// The console conversion: "Pelisk <ini-file> <data-file>" converts one data file with the settings of an
// initialisation file and writes its messages to "Pelisk.log" in the current directory; "Pelisk /?", "-?" or
// "--help" logs the usage text. Exit codes: 0 usage or success, 2 unknown kind or unreadable data file, 4 the
// conversion (or reading the initialisation file) failed, the log holding the message.
// A third argument "-o" (or "-O") converts nothing: the interface starts with the initialisation file's
// settings in force and opens the data file.
#include <string>
#include <vector>

class CNOAAApp;

inline constexpr char kConsoleLogFile[] = "Pelisk.log";

enum CONSOLE_EXIT_CODE : int {
    CONSOLE_EXIT_OK = 0,
    CONSOLE_EXIT_UNKNOWN_KIND = 2,
    CONSOLE_EXIT_FAILED = 4,
};

// "/?", "-?" or "--help", compared exactly (case-sensitive).
bool IsHelpSwitch(const std::string& arg);

// True when the arguments (the program name left out) ask for the console: two or more arguments, or one
// help switch. No argument, or one argument that is not a help switch, is the interface's.
bool IsConsoleCommandLine(const std::vector<std::string>& args);

// How a console run ends: with an exit code, or ("-o" on a data file of a known kind) by handing the data
// file to the interface.
struct CONSOLE_OUTCOME {
    int exitCode = CONSOLE_EXIT_OK;
    bool openInInterface = false;
    std::string dataFile;  // the file the interface opens; empty otherwise
};

// The console mode after the start-up: settings from the initialisation file, the coast file of its
// resolution, the job from the ConvertOptions settings, kind detection, output name, palette, and the
// conversion. Every outcome is logged through the application's messages. Except for "-o", the settings of
// the user's store are put back before it returns, and nothing is saved. With "-o" the initialisation file's
// settings, its coast file and the palette stay in force, the profile name keeps naming the initialisation
// file and app.m_bSettingsOfIniFile is set, so that the interface neither reloads nor saves settings.
CONSOLE_OUTCOME RunCommandLineMode(CNOAAApp& app, const std::vector<std::string>& args);

// The whole console run from main(): opens "Pelisk.log" (standard error takes the messages when it cannot
// be created), runs the start-up with its messages in the log, then RunCommandLineMode. The log is closed,
// except when the outcome opens the interface: then it stays open for the rest of the process (nothing more
// is written to it) and the process's message sink is given back.
CONSOLE_OUTCOME StartConsole(CNOAAApp& app, const std::vector<std::string>& args);

// StartConsole for callers that want only the exit code ("-o" reads as CONSOLE_EXIT_OK).
int RunConsole(CNOAAApp& app, const std::vector<std::string>& args);
