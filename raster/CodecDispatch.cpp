// CRaster::Encode / Decode: pick the codec for a format id, run it on a codec object, carry back its result.
//
// This file's name sorts before every codec file with a weak default (see WeakCodecStubs.cpp): the linker
// must meet the dispatch's references before it reaches the defaults, or a real codec would never be linked.
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>

#include "raster/Codecs.h"

bool CRaster::CheckEncodeTarget(const CStream* file)
{
    if (!file) {
        SetLastErrorText("null file handler");
        return true;
    }
    if (!m_pDib) {
        SetLastErrorText("null image!!!");
        return true;
    }
    return false;
}

namespace {

bool HasEncoder(ImageFormatId id)
{
    switch (id) {
    case kFormatBmp:
    case kFormatGif:
    case kFormatJpeg:
    case kFormatPng:
    case kFormatIco:
    case kFormatTiff:
    case kFormatTga:
    case kFormatPcx:
    case kFormatWbmp:
    case kFormatWmf:
    case kFormatJp2:
    case kFormatJpc:
    case kFormatPgx:
    case kFormatPnm:
    case kFormatRas:
    case kFormatSka:
    case kFormatRaw: return true;
    default: return false;
    }
}

// Every format with a codec has a decoder; WMF and camera raw have decoders only (their encoders refuse).
bool HasDecoder(ImageFormatId id) { return HasEncoder(id); }

bool RunEncoder(ImageFormatId id, CRaster& codec, CStream& file)
{
    switch (id) {
    case kFormatBmp: return EncodeBmp(codec, file);
    case kFormatGif: return EncodeGif(codec, file);
    case kFormatJpeg: return EncodeJpeg(codec, file);
    case kFormatPng: return EncodePng(codec, file);
    case kFormatIco: return EncodeIco(codec, file, false, 0);
    case kFormatTiff: return EncodeTiff(codec, file, false);
    case kFormatTga: return EncodeTga(codec, file);
    case kFormatPcx: return EncodePcx(codec, file);
    case kFormatWbmp: return EncodeWbmp(codec, file);
    case kFormatWmf: return EncodeWmf(codec, file);
    case kFormatJp2:
    case kFormatJpc:
    case kFormatPgx:
    case kFormatPnm:
    case kFormatRas: return EncodeJas(codec, file, id);
    case kFormatSka: return EncodeSka(codec, file);
    case kFormatRaw: return EncodeRaw(codec, file);
    default: return false;
    }
}

bool RunDecoder(ImageFormatId id, CRaster& codec, CStream& file)
{
    switch (id) {
    case kFormatBmp: return DecodeBmp(codec, file);
    case kFormatGif: return DecodeGif(codec, file);
    case kFormatJpeg: return DecodeJpeg(codec, file);
    case kFormatPng: return DecodePng(codec, file);
    case kFormatIco: return DecodeIco(codec, file);
    case kFormatTiff: return DecodeTiff(codec, file);
    case kFormatTga: return DecodeTga(codec, file);
    case kFormatPcx: return DecodePcx(codec, file);
    case kFormatWbmp: return DecodeWbmp(codec, file);
    case kFormatWmf: return DecodeWmf(codec, file);
    case kFormatJp2:
    case kFormatJpc:
    case kFormatPgx:
    case kFormatPnm:
    case kFormatRas: return DecodeJas(codec, file, id);
    case kFormatSka: return DecodeSka(codec, file);
    case kFormatRaw: return DecodeRaw(codec, file);
    default: return false;
    }
}

// The JPEG-2000 family's codec object carries id 0 and finds the format itself.
ImageFormatId CodecObjectId(ImageFormatId id) { return (id >= kFormatJp2 && id <= kFormatRas) ? kFormatNone : id; }

}  // namespace

bool CRaster::Encode(CStream* file, ImageFormatId typeId)
{
    if (!HasEncoder(typeId)) {
        SetLastErrorText("Encode: Unknown format");
        return false;
    }
    std::unique_ptr<CRaster> codec(new (std::nothrow) CRaster(CodecObjectId(typeId)));
    if (!codec) return false;
    if (!file) {
        SetLastErrorText("null file handler");
        return false;
    }
    codec->ShareDataOf(this);
    codec->m_info.typeId = CodecObjectId(typeId);
    if (RunEncoder(typeId, *codec, *file)) return true;
    SetLastErrorText(codec->GetLastErrorText());
    return false;
}

bool CRaster::Decode(CStream* file, ImageFormatId typeId)
{
    if (!file) {
        SetLastErrorText("null file handler");
        return false;
    }
    const std::int32_t start = file->Tell();
    auto tryDecoder = [&](ImageFormatId id) -> bool {
        std::unique_ptr<CRaster> codec(new (std::nothrow) CRaster(CodecObjectId(id)));
        if (!codec) return false;
        codec->CopyInfo(*this);
        codec->m_info.dataOwner = nullptr;  // the decoded image belongs to the codec, then to this image
        codec->m_info.firstRow = nullptr;
        if (RunDecoder(id, *codec, *file)) {
            return TakeOver(*codec, true);
        }
        if (id == kFormatIco || id == kFormatGif || id == kFormatTiff) m_info.frameCount = codec->GetFrameCount();
        SetLastErrorText(codec->GetLastErrorText());
        file->Seek(start, 0);
        return false;
    };
    if (typeId != kFormatNone) {
        if (HasDecoder(typeId)) return tryDecoder(typeId);
        SetLastErrorText("Decode: Unknown or wrong format");
        return false;
    }
    static constexpr ImageFormatId kOrder[] = {kFormatBmp,  kFormatJpeg, kFormatIco, kFormatGif,  kFormatPng,
                                               kFormatTiff, kFormatTga,  kFormatPcx, kFormatWbmp, kFormatWmf,
                                               kFormatJp2,  kFormatSka,  kFormatRaw};
    for (ImageFormatId id : kOrder)
        if (tryDecoder(id)) return true;
    SetLastErrorText("Decode: Unknown or wrong format");
    return false;
}

bool CRaster::EncodeToStream(std::FILE* stream, ImageFormatId typeId)
{
    CStdioStream file(stream);
    return Encode(stream ? &file : nullptr, typeId);
}

bool CRaster::DecodeFromStream(std::FILE* stream, ImageFormatId typeId)
{
    CStdioStream file(stream);
    return Decode(stream ? &file : nullptr, typeId);
}

bool CRaster::SaveToPath(const char* path, ImageFormatId typeId)
{
    if (!path) return false;
    std::FILE* stream = std::fopen(path, "wb");
    if (!stream) return false;
    bool ok = EncodeToStream(stream, typeId);
    // Data still buffered is written only by the close: its failure is a failed save.
    if (std::fclose(stream) != 0 && ok) {
        SetLastErrorText("error writing the file");
        ok = false;
    }
    return ok;
}

bool CRaster::LoadFromPath(const char* path, ImageFormatId typeId)
{
    if (!path) return false;
    if (CodecOptionIndex(typeId) != 0) {
        std::FILE* stream = std::fopen(path, "rb");
        if (!stream) return false;
        const bool ok = DecodeFromStream(stream, typeId);
        std::fclose(stream);
        if (ok) return true;
    }
    char kept[sizeof m_info.lastError];
    std::memcpy(kept, m_info.lastError, sizeof kept);
    std::FILE* stream = std::fopen(path, "rb");
    if (!stream) return false;
    const bool ok = DecodeFromStream(stream, kFormatNone);
    std::fclose(stream);
    if (!ok && typeId != kFormatNone) std::memcpy(m_info.lastError, kept, sizeof kept);
    return ok;
}
