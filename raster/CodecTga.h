#pragma once
// Truevision TGA files: uncompressed writing of 8-bit paletted and 24-bit (32 with alpha) images; reading
// of colour-mapped, true-colour and grey files, uncompressed or run-length encoded.
#include <cstddef>
#include <cstdint>

#include "raster/Raster.h"
#include "raster/Stream.h"

// The 18-byte file header, fields in host order.
struct TgaHeader {
    std::uint8_t idLength = 0;
    std::uint8_t colorMapType = 0;
    std::uint8_t imageType = 0;
    std::uint16_t colorMapFirst = 0;
    std::uint16_t colorMapLength = 0;
    std::uint8_t colorMapEntrySize = 0;
    std::uint16_t xOrigin = 0;
    std::uint16_t yOrigin = 0;
    std::uint16_t width = 0;
    std::uint16_t height = 0;
    std::uint8_t pixelDepth = 0;
    std::uint8_t descriptor = 0;

    static constexpr std::size_t kSize = 18;
    void Store(std::uint8_t* bytes) const;
    void Load(const std::uint8_t* bytes);
};

// Bounded cursor over file bytes held in memory; every read fails rather than run past the end.
struct TgaReader {
    const std::uint8_t* data = nullptr;
    std::size_t size = 0;
    std::size_t pos = 0;

    std::size_t Left() const { return size - pos; }
};

class CRasterTGA : public CRaster {
public:
    CRasterTGA() : CRaster(kFormatTga) {}

    bool Encode(CStream* file);
    bool Decode(CStream* file);

    // Row readers of the decoder. Both deliver pixels in the file's own layout (pixel depth rounded up to
    // whole bytes) into `line`. The uncompressed reader reads `count` pixels and fails at the end of the
    // data. The compressed reader fills `width` pixels; a packet that runs past the row is carried into
    // the next row through the returned packet byte (255 = none), the file position of a run value being
    // moved back so that the next row reads it again. A truncated file gives false.
    static bool ExpandUncompressedLine(std::uint8_t* line, const TgaHeader& header, TgaReader& file,
                                       std::uint32_t count);
    static bool ExpandCompressedLine(std::uint8_t* line, const TgaHeader& header, TgaReader& file, std::uint32_t width,
                                     std::uint8_t& carried);

    // Largest width and height the header's 16-bit fields can hold.
    static constexpr std::uint32_t kMaxDimension = 0xFFFF;
};
