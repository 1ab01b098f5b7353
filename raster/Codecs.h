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
// Codecs not linked in fall back to weak defaults that fail with "format not supported".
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
        return false;
    }
    return image.TakeOver(codec, true);
}

bool EncodeBmp(CRaster& image, CStream& file);
bool DecodeBmp(CRaster& image, CStream& file);

bool EncodeGif(CRaster& image, CStream& file);
bool DecodeGif(CRaster& image, CStream& file);

bool EncodeJpeg(CRaster& image, CStream& file);
bool DecodeJpeg(CRaster& image, CStream& file);

bool EncodePng(CRaster& image, CStream& file);
bool DecodePng(CRaster& image, CStream& file);

bool EncodeIco(CRaster& image, CStream& file, bool append, std::int32_t pageCount);  // dispatch: false, 0
bool DecodeIco(CRaster& image, CStream& file);

bool EncodeTiff(CRaster& image, CStream& file, bool append);  // dispatch: append false
bool DecodeTiff(CRaster& image, CStream& file);

bool EncodeTga(CRaster& image, CStream& file);
bool DecodeTga(CRaster& image, CStream& file);

bool EncodePcx(CRaster& image, CStream& file);
bool DecodePcx(CRaster& image, CStream& file);

bool EncodeWbmp(CRaster& image, CStream& file);
bool DecodeWbmp(CRaster& image, CStream& file);

bool EncodeWmf(CRaster& image, CStream& file);  // the format is decode-only: always false
bool DecodeWmf(CRaster& image, CStream& file);

// JPEG-2000 family (ids 11-15): the encoder writes the given id; the decoder detects the format itself.
bool EncodeJas(CRaster& image, CStream& file, ImageFormatId typeId);
bool DecodeJas(CRaster& image, CStream& file, ImageFormatId typeId);

bool EncodeSka(CRaster& image, CStream& file);
bool DecodeSka(CRaster& image, CStream& file);

bool EncodeRaw(CRaster& image, CStream& file);  // the format is decode-only: always false
bool DecodeRaw(CRaster& image, CStream& file);
