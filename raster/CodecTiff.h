#pragma once
// TIFF files through libtiff: the adapter that lets libtiff read and write a CStream, the encoder (one page
// per call, or several pages into one file) and the decoder (one page per call).
#include <cstdint>

#include "raster/Raster.h"
#include "raster/Stream.h"

typedef struct tiff TIFF;

// Opens a libtiff handle over `file` with the libtiff mode text. The stream is the handle's client data
// (TIFFClientdata); offsets beyond the stream's 32-bit range fail. Closing the handle leaves the stream
// open. libtiff's warnings and errors on this handle are dropped. Null when libtiff refuses.
TIFF* OpenTiffOverCStream(CStream* file, const char* mode);

class CRasterTIF : public CRaster {
public:
    CRasterTIF() : CRaster(kFormatTiff) {}
    ~CRasterTIF() override;

    // Writes this image as one page. With `append` the handle stays open after the page's directory and
    // the next call adds a page to the same file; without it (and no earlier pages) the file is complete.
    bool Encode(CStream* file, bool append);
    // Writes the tags and rows of this image as the handle's current directory.
    bool WritePage(TIFF* tif, bool multipage, std::int32_t pageNumber, std::int32_t pageCount);
    // Reads the page ImageInfo::frameNumber (the frame count becomes the number of pages). The size probe
    // (stop flag -1) succeeds with the text "output dimensions returned".
    bool Decode(CStream* file);

    TIFF* m_pTiff = nullptr;
    std::uint8_t m_multipage = 0;
    std::int32_t m_pageCount = 0;

private:
    bool Fail(const char* text);
    // The decode on its own handle; null on success, else the last-error text.
    const char* DecodePage(CStream* file);
    // Turns and mirrors the stored rows into the picture the orientation tag describes; false when a step
    // fails (no room for the turned picture).
    bool ApplyOrientation(std::uint16_t orientation);
    // The end of a decode: null when the picture could be oriented, else the text to fail with.
    const char* Oriented(std::uint16_t orientation);
    static constexpr char kDimensionsReturned[] = "output dimensions returned";
};
