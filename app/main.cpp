// Entry point. It classifies the command line before anything of the interface is touched, so a
// console conversion never needs a display.
#include <cstdio>
#include <string>
#include <vector>

#include "app/ConsoleMode.h"
#include "app/NOAAApp.h"

int main(int argc, char** argv)
{
    std::vector<std::string> args;
    for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
    if (!IsConsoleCommandLine(args)) {
        // No argument or one data file is the interface's, which this build does not have yet.
        std::fprintf(stderr,
                     "Pelisk: the program interface is not available in this build.\n"
                     "To convert a data file: Pelisk <ini-file> <data-file>\n");
        return 0;
    }
    return RunConsole(TheApp(), args);
}
