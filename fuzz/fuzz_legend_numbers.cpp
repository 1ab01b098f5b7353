// Numbers read out of a vector object's legend text (the object information that is copied to the
// clipboard): arbitrary text must scan to its end without reading outside it or looping.
#include <cstddef>
#include <cstdint>
#include <string>

#include "app/MainFrameModel.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    int position = 0;
    double number = 0;
    // Each call moves forward or ends the scan, so the text's length bounds the number of calls.
    for (std::size_t calls = 0; calls <= text.size() + 1; ++calls) {
        const int before = position;
        const int result = ParseNextNumber(text, position, number);
        if (result != 0) break;
        if (position < before) __builtin_trap();
        ++position;
    }
    return 0;
}
