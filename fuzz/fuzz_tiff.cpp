// TIFF read path on arbitrary bytes: the image decoder through the dispatch, and libtiff itself reading
// through our stream adapter (directories, tags and pixels of small pages).
#include <tiffio.h>

#include <cstddef>
#include <cstdint>
#include <vector>

#include "fuzz/CodecFuzz.h"
#include "raster/CodecTiff.h"
#include "raster/ImageFormat.h"
#include "raster/Raster.h"
#include "raster/Stream.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    DivideFuzzSpending();
    if (size > (1u << 20)) return 0;
    std::vector<std::uint8_t> bytes(data, data + size);

    {
        CMemStream in(bytes.empty() ? nullptr : bytes.data(), std::int32_t(bytes.size()));
        CRaster probe;
        probe.SetStopFlag(-1);
        probe.Decode(&in, kFormatTiff);
        // Every input is decoded, however large its picture: the decoder's bounds must keep each one small,
        // and the run's memory limit is what finds one that does not.
        CMemStream again(bytes.empty() ? nullptr : bytes.data(), std::int32_t(bytes.size()));
        CRaster image;
        image.Decode(&again, kFormatTiff);
    }

    CMemStream stream(bytes.empty() ? nullptr : bytes.data(), std::int32_t(bytes.size()));
    TIFF* tif = OpenTiffOverCStream(&stream, "r");
    if (!tif) return 0;
    int directories = 0;
    do {
        std::uint32_t width = 0;
        std::uint32_t height = 0;
        TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &width);
        TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &height);
        if (width && height && std::uint64_t(width) * height <= (1u << 18)) {
            std::vector<std::uint32_t> pixels(std::size_t(width) * height);
            TIFFReadRGBAImageOriented(tif, width, height, pixels.data(), ORIENTATION_TOPLEFT, 0);
        }
    } while (++directories < 8 && TIFFReadDirectory(tif));
    TIFFClose(tif);
    return 0;
}
