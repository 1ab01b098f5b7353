#pragma once
// Windows metafiles, read only: placeable and standard metafiles are played by libwmf into a picture at
// screen resolution; enhanced metafiles are recognised and sized, but have no player here.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "raster/Raster.h"
#include "raster/Stream.h"

class CRasterWMF : public CRaster {
public:
    CRasterWMF() : CRaster(kFormatWmf) {}

    bool Decode(CStream* file);
    bool Encode(CStream* file);

    // The 22-byte header in front of a placeable metafile.
    struct PlaceableHeader {
        std::int16_t left = 0, top = 0, right = 0, bottom = 0;
        std::uint16_t unitsPerInch = 0;
    };
    // The bounds of an enhanced metafile's header, in device units.
    struct EnhancedHeader {
        std::int32_t left = 0, top = 0, right = 0, bottom = 0;
    };

    // Whether `data` is a placeable metafile: key, checksum and units per inch (1 to 2540) right, followed
    // by a standard metafile header whose size the data hold.
    static bool ReadPlaceableMetafile(const std::uint8_t* data, std::size_t size, PlaceableHeader& header);
    // Whether `data` starts with a standard metafile header (type 1 or 2) whose size the data hold.
    static bool ReadStandardMetafile(const std::uint8_t* data, std::size_t size);
    // The bytes of the metafile at the stream's position, as far as its header announces.
    static bool ReadAnnouncedMetafile(CStream& file, std::vector<std::uint8_t>& bytes);
    // Whether `data` is an enhanced metafile: record type 1 and the " EMF" signature in a 108-byte header.
    static bool ReadEnhancedMetafile(const std::uint8_t* data, std::size_t size, EnhancedHeader& header);

    // The resolution pictures are rendered at (there is no screen to ask).
    static constexpr std::int32_t kScreenDpi = 96;
    // Largest width and height a metafile is rendered at.
    static constexpr std::uint32_t kMaxSide = 4000;
    // A metafile whose drawing needs more work than its decode budget holds fails with this text rather than
    // showing part of its picture.
    static constexpr const char* kTooMuchWorkText = "WMF needs more drawing than allowed";
    // A metafile whose playing needs memory the process cannot allocate fails with this text.
    static constexpr const char* kOutOfMemoryText = "WMF can't allocate memory";

private:
    bool DecodeMetafile(CStream& file);
};
