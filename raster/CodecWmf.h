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
    // The work a metafile may cost, in pixels touched: what every drawing call of every play reaches of the
    // picture, each play's own picture (a flood fill needs the picture as it stands before it, and that
    // takes a play of the metafile up to it), each flood fill's search, each bitmap read, some pixels'
    // worth for each record played, and the library's searches of the blocks it holds. Twelve times the
    // largest picture: room for a play of it and ten records covering it whole, as hostile samples have and
    // still draw. The device fills 50 to 110 million pixels a second here (the fewer, the larger the
    // picture), so the most any metafile costs is 2 to 4 s; one that needs more fails with
    // `kTooMuchWorkText` rather than showing part of its picture.
    static constexpr double kWorkBudget = 12.0 * kMaxSide * kMaxSide;
    static constexpr const char* kTooMuchWorkText = "WMF needs more drawing than allowed";

    // The work budget of this decoder's next decodes (the fuzz harness sets a smaller one).
    void SetWorkBudget(double pixels) { m_workBudget = pixels; }

private:
    double m_workBudget = kWorkBudget;
};
