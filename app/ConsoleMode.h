#pragma once
// The console conversion: "Pelisk <ini-file> <data-file> [-o]" converts one data file with the settings of
// an initialisation file and writes its messages to "Pelisk.log" in the current directory; "Pelisk /?",
// "-?" or "--help" logs the usage text. Exit codes: 0 usage or success, 2 unknown kind or unreadable data
// file, 4 the conversion (or reading the initialisation file) failed, the log holding the message.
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

// The console mode after the start-up: settings from the initialisation file, the coast file of its
// resolution, the job from the ConvertOptions settings, kind detection, output name, palette, and the
// conversion. Every outcome is logged through the application's messages; returns the exit code. The
// settings of the user's store are put back before it returns, and nothing is saved.
int RunCommandLineMode(CNOAAApp& app, const std::vector<std::string>& args);

// The whole console run from main(): opens "Pelisk.log" (standard error takes the messages when it cannot
// be created), runs the start-up with its messages in the log, then RunCommandLineMode; closes the log.
int RunConsole(CNOAAApp& app, const std::vector<std::string>& args);
