#pragma once
// JPEG (JFIF) files through libjpeg-turbo: 8-bit grey and 24-bit colour writing, reading of grey, colour
// and CMYK files with optional scaling, grey output and colour quantisation.
#include <cstdint>
#include <memory>

#include "raster/ExifData.h"
#include "raster/Raster.h"
#include "raster/Stream.h"

// Bits of the JPEG codec option word (CodecOptionIndex(kFormatJpeg)).
enum : std::uint32_t {
    kJpegForceBaseline = 0x0001,      // encoder: baseline quantisation tables
    kJpegArithmetic = 0x0002,         // encoder: arithmetic coding
    kJpegGreyOutput = 0x0004,         // encoder: write a grey file
    kJpegOptimize = 0x0008,           // encoder: optimised Huffman tables
    kJpegProgressive = 0x0010,        // encoder: simple progression
    kJpegSmoothing = 0x0040,          // encoder: smoothing factor = the codec's smoothing value
    kJpegDecodeGrey = 0x0080,         // decoder: grey output
    kJpegQuantize = 0x0100,           // decoder: quantise to "quality" colours
    kJpegDither = 0x0200,             // decoder: dither mode = the codec's dither-mode value
    kJpegOnePassQuantize = 0x0400,    // decoder: no two-pass quantisation
    kJpegNoFancyUpsampling = 0x0800,  // decoder: plain upsampling
    kJpegSampling2x1 = 0x1000,        // encoder: luminance sampled 2 x 1
    kJpegSampling1x1 = 0x2000,        // encoder: luminance sampled 1 x 1 (wins over 2 x 1)
};

class CRasterJPG : public CRaster {
public:
    CRasterJPG();
    ~CRasterJPG() override;

    bool Encode(CStream* file);
    bool Decode(CStream* file);
    // Reads the file's EXIF block into the image's EXIF summary, keeping the stream position; true when
    // one was read. The summary's thumbnail pointer is cleared (its size kept): it would point into the
    // sections, which live only as long as this codec object.
    bool ReadExif(CStream* file);

    std::unique_ptr<ExifData> m_exif;

    std::int32_t m_smoothing = 0;  // 0-100, used with kJpegSmoothing
    std::int32_t m_ditherMode;     // libjpeg J_DITHER_MODE, used with kJpegDither; Floyd-Steinberg by default
};
