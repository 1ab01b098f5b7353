// Entry point. It classifies the command line before anything of the interface is touched, so a
// console conversion never needs a display.
#include <signal.h>

#include <cstdio>
#include <string>
#include <vector>

#include "app/ConsoleMode.h"
#include "app/NOAAApp.h"
#ifdef PELISK_HAVE_GUI
#include "app/gui/Interface.h"
#endif

int main(int argc, char** argv)
{
    // A write beyond the file-size limit fails with EFBIG and is reported like a full disk, instead of the
    // signal ending the process with nothing said.
    ::signal(SIGXFSZ, SIG_IGN);
    std::vector<std::string> args;
    for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
    if (!IsConsoleCommandLine(args)) {
#ifdef PELISK_HAVE_GUI
        return RunInterface(argc, argv);
#else
        std::fprintf(stderr,
                     "Pelisk: this build has no interface.\n"
                     "To convert a data file: Pelisk <ini-file> <data-file>\n");
        return 0;
#endif
    }
    CONSOLE_OUTCOME outcome = StartConsole(TheApp(), args);
    if (!outcome.openInInterface) return outcome.exitCode;
        // "-o": the data file takes the first argument's place and the interface opens it with the settings
        // the console left in force.
#ifdef PELISK_HAVE_GUI
    char programName[] = "Pelisk";
    char* interfaceArgv[] = {argc > 0 ? argv[0] : programName, outcome.dataFile.data(), nullptr};
    return RunInterface(2, interfaceArgv);
#else
    std::fprintf(stderr, "Pelisk: this build has no interface; \"%s\" was not opened.\n", outcome.dataFile.c_str());
    return 1;
#endif
}
