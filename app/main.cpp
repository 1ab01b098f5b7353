// Entry point. It classifies the command line before anything of the interface is touched, so a
// console conversion never needs a display.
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
    return RunConsole(TheApp(), args);
}
