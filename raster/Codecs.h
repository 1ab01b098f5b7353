#pragma once
// Entry points of the codecs that CRaster::Encode and CRaster::Decode dispatch to, one pair per codec.
//
// Encoders: `image` is a codec object that shares the caller's data (CRaster::ShareDataOf), with the
// format's id as its type id. The encoder starts with CRaster::CheckEncodeTarget, writes the file, checks
// every write (the stream's close included), and returns false with a last-error text on any failure.
//
// Decoders: `image` is an empty codec object whose ImageInfo is a whole copy of the caller's (stop flag,
// frame number, codec options, flags, and the caller's type id too); a decoder sets its own id through
// CRaster::Create or, for the size probe, directly. On success it holds
// the decoded image (and frames), which the dispatch moves to the caller with CRaster::TakeOver. On failure
// it returns false with a last-error text; the dispatch restores the stream position and, for ICO, GIF and
// TIFF, passes the frame count back. With the stop flag -1 a decoder reads only the header, sets width,
// height and type id, creates no pixels and succeeds.
//
// Each codec's file also defines its row of the codec table (CodecTable.h).
#include "raster/CodecTable.h"
#include "raster/ImageFormat.h"
#include "raster/Raster.h"
#include "raster/Stream.h"

// The entry points of the codecs written as a CRaster subclass `Codec`: the codec runs on an object of
// its own that shares the image (encode) or takes a copy of its settings (decode), and its result and
// last-error text are carried back.
template <class Codec, class... Options>
bool EncodeWithCodec(CRaster& image, CStream& file, Options... options)
{
    Codec codec;
    codec.ShareDataOf(&image);
    if (codec.Encode(&file, options...)) return true;
    image.SetLastErrorText(codec.GetLastErrorText());
    return false;
}

template <class Codec>
bool DecodeWithCodec(CRaster& image, CStream& file)
{
    Codec codec;
    codec.CopyInfo(image);
    if (!codec.Decode(&file)) {
        image.SetLastErrorText(codec.GetLastErrorText());
        image.GetInfo().frameCount = codec.GetFrameCount();  // what the dispatch reports for multi-image files
        return false;
    }
    return image.TakeOver(codec, true);
}

// A two-argument entry point in the table's form (the row's id is not needed).
template <bool (*Entry)(CRaster&, CStream&)>
bool IgnoringId(CRaster& image, CStream& file, ImageFormatId)
{
    return Entry(image, file);
}

// Whether `head` (of `size` bytes) starts with the `n` bytes of `signature`.
inline bool StartsWith(const std::uint8_t* head, std::size_t size, const char* signature, std::size_t n)
{
    if (size < n) return false;
    for (std::size_t i = 0; i < n; ++i)
        if (head[i] != static_cast<std::uint8_t>(signature[i])) return false;
    return true;
}

// The rows of the codec table, one a codec file.
extern const CodecRow kBmpCodecRow, kJpegCodecRow, kIcoCodecRow, kGifCodecRow, kPngCodecRow, kTiffCodecRow,
    kTgaCodecRow, kPcxCodecRow, kWbmpCodecRow, kWmfCodecRow, kJp2CodecRow, kJpcCodecRow, kPgxCodecRow, kPnmCodecRow,
    kRasCodecRow, kSkaCodecRow, kRawCodecRow;

bool EncodeBmp(CRaster& image, CStream& file);
bool DecodeBmp(CRaster& image, CStream& file);

bool EncodeGif(CRaster& image, CStream& file);
bool DecodeGif(CRaster& image, CStream& file);

bool EncodeJpeg(CRaster& image, CStream& file);
bool DecodeJpeg(CRaster& image, CStream& file);

bool EncodePng(CRaster& image, CStream& file);
bool DecodePng(CRaster& image, CStream& file);

bool EncodeTiff(CRaster& image, CStream& file, bool append);  // table: append false
bool DecodeTiff(CRaster& image, CStream& file);

bool EncodeTga(CRaster& image, CStream& file);
bool DecodeTga(CRaster& image, CStream& file);

bool EncodeIco(CRaster& image, CStream& file);
bool DecodeIco(CRaster& image, CStream& file);

bool EncodeWbmp(CRaster& image, CStream& file);
bool DecodeWbmp(CRaster& image, CStream& file);

bool EncodeSka(CRaster& image, CStream& file);
bool DecodeSka(CRaster& image, CStream& file);

bool EncodeRaw(CRaster& image, CStream& file);

bool EncodeWmf(CRaster& image, CStream& file);
bool DecodeWmf(CRaster& image, CStream& file);

bool EncodePcx(CRaster& image, CStream& file);
bool DecodePcx(CRaster& image, CStream& file);
