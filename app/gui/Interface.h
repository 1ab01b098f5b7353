#pragma once
// The program's interface: the window system's main loop with the main frame over the application core.
#include <string>
#include <string_view>
#include <vector>

#include "platform/MessageSink.h"

class CMainFrame;

// The interface's message box: centred on the main window and modal to it, whose toolbar is disabled
// while the box is up. The message sink of the interface.
pelisk::MessageAnswer ShowFrameMessageBox(std::string_view text, pelisk::MessageIcon icon, pelisk::MessageAnswer);

// The whole interface run from main(), for a command line that is not the console's (no argument, or one
// data file to open), or for the console's "-o" (argv[1] the data file): starts the window system, runs
// until the main window closes, saves the settings. Returns the process's exit code (1 when there is no
// display, or the window system or the view's resources cannot be had).
// With CNOAAApp::m_bSettingsOfIniFile set ("-o") the settings in force are used as they are and nothing is
// saved at exit.
int RunInterface(int argc, char** argv);

// The two halves of the run, for callers that drive the window system themselves (the smoke tests). After
// the window system started: the core's start-up, the main frame shown, the file of the arguments (the
// program name left out) opened once the frame shows at its final size. Null when the interface cannot start.
CMainFrame* StartInterface(const std::vector<std::string>& args, bool maximize);
// After the main frame has gone: the palette and every setting saved. False when the store could not be
// written (the reason is shown).
bool FinishInterface();
