// Entry point. It classifies the command line before anything of the interface is touched, so a
// console conversion never needs a display.
#include <cstdio>
#include <cstring>

int main(int argc, char** argv) {
    if (argc >= 2 && (std::strcmp(argv[1], "/?") == 0 || std::strcmp(argv[1], "-?") == 0 ||
                      std::strcmp(argv[1], "--help") == 0)) {
        std::printf("Usage: Pelisk [data-file]\n       Pelisk <ini-file> <data-file> [-o]\n");
        return 0;
    }
    std::printf("Usage: Pelisk [data-file]\n       Pelisk <ini-file> <data-file> [-o]\n");
    return 0;
}
