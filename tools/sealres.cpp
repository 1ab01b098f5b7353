// Seals a resource library after it is linked: appends the trailer that the program checks before it
// maps the library (platform/LibrarySeal.h). Usage: sealres <library>...
#include <cstdio>
#include <string>

#include "platform/LibrarySeal.h"

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: sealres <library>...\n");
        return 2;
    }
    for (int i = 1; i < argc; ++i) {
        std::string error;
        if (!pelisk::SealLibraryFile(argv[i], &error)) {
            std::fprintf(stderr, "sealres: %s\n", error.c_str());
            return 1;
        }
    }
    return 0;
}
