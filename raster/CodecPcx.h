#pragma once
// ZSoft PCX files, version 5, run-length encoded: writing of 1-, 4-, 8- and 24-bit images (32 with an
// alpha plane), reading of 1 to 4 planes of 1, 2, 4 or 8 bits.
#include <cstddef>
#include <cstdint>

#include "raster/Raster.h"
#include "raster/Stream.h"

// The 128-byte file header, fields in host order.
struct PcxHeader {
    std::uint8_t manufacturer = 0x0A;
    std::uint8_t version = 5;
    std::uint8_t encoding = 1;
    std::uint8_t bitsPerPixel = 0;  // per plane
    std::uint16_t xMin = 0;
    std::uint16_t yMin = 0;
    std::uint16_t xMax = 0;
    std::uint16_t yMax = 0;
    std::uint16_t hDpi = 0;
    std::uint16_t vDpi = 0;
    std::uint8_t colorMap[48] = {};  // 16 entries red, green, blue
    std::uint8_t reserved = 0;
    std::uint8_t planes = 0;
    std::uint16_t bytesPerLine = 0;  // per plane, even
    std::uint16_t paletteInfo = 0;
    std::uint16_t hScreenSize = 0;
    std::uint16_t vScreenSize = 0;

    static constexpr std::size_t kSize = 128;
    void Store(std::uint8_t* bytes) const;
    void Load(const std::uint8_t* bytes);
};

class CRasterPCX : public CRaster {
public:
    CRasterPCX() : CRaster(kFormatPcx) {}

    bool Encode(CStream* file);
    bool Decode(CStream* file);

    // Run-length state of one plane line of the 8- and 24-bit writer.
    struct PackState {
        std::uint8_t last = 0;
        std::uint32_t count = 0;
    };
    // End mark of a line: flushes the pending run; the odd-width form also writes the 0 pad byte.
    static constexpr int kEndOfLine = -1;
    static constexpr int kEndOfOddLine = -2;

    // Streaming run-length writer: appends the encoded bytes at `out` and returns the new end.
    static std::uint8_t* PCX_PackPixel(int value, PackState& state, std::uint8_t* out);
    // The same bytes as PCX_PackPixel of `count` values read `step` bytes apart followed by the end mark,
    // found a run at a time.
    static std::uint8_t* PCX_PackValues(const std::uint8_t* values, std::uint32_t count, std::size_t step,
                                        bool oddWidth, std::uint8_t* out);
    // Run-length encodes `length` bytes of one plane line (1- and 4-bit writer); returns the new end.
    static std::uint8_t* PCX_PackLine(const std::uint8_t* bytes, std::uint32_t length, std::uint8_t* out);
    // Bit `plane` of each of `count` pixel indexes, eight pixels per byte, most significant bit first.
    static void PCX_PixelsToPlaneBits(const std::uint8_t* pixels, std::uint32_t count, std::uint8_t* line,
                                      std::uint32_t plane);

    // Decoder line unpackers; `pixels` receives bytesPerLine * 8 / bitsPerPixel (single plane) or
    // bytesPerLine * 8 (planes) indexes. False with the last-error text for layouts they do not handle.
    bool PCX_PlanesToPixels(std::uint8_t* pixels, const std::uint8_t* planeLines, std::uint32_t bytesPerLine,
                            std::uint32_t planes, std::uint32_t bitsPerPixel);
    bool PCX_UnpackPixels(std::uint8_t* pixels, const std::uint8_t* line, std::uint32_t bytesPerLine,
                          std::uint32_t planes, std::uint32_t bitsPerPixel);

    // Encoded data is collected in a memory file and copied to the target in writes of at most this size,
    // which keeps the memory file's 32-bit size in range for the largest pictures.
    static constexpr std::int32_t kCopyChunk = 64 << 20;
};
