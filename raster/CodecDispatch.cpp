// CRaster::Encode / Decode: find the codec of a format id in the codec table, run it on a codec object, carry
// back its result.
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>

#include "platform/InputFile.h"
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

bool CRaster::Encode(CStream* file, ImageFormatId typeId)
{
    const CodecRow* row = FindCodec(typeId);
    if (!row || !row->encode) {
        SetLastErrorText("Encode: Unknown format");
        return false;
    }
    std::unique_ptr<CRaster> codec(new (std::nothrow) CRaster(row->objectId));
    if (!codec) return false;
    if (!file) {
        SetLastErrorText("null file handler");
        return false;
    }
    codec->ShareDataOf(this);
    codec->m_info.typeId = row->objectId;
    if (row->encode(*codec, *file, typeId)) return true;
    SetLastErrorText(codec->GetLastErrorText());
    return false;
}

namespace {

// CRaster::Decode, where the automatic pass passes over `skip`: a codec that has just failed on the same bytes,
// asked as it would be here, which would only fail again.
bool DecodeSkipping(CRaster& image, CStream* file, ImageFormatId typeId, const CodecRow* skip)
{
    if (!file) {
        image.SetLastErrorText("null file handler");
        return false;
    }
    const std::int32_t start = file->Tell();
    // `asked`: the id the decoder is run with, the row's own or none in the automatic pass.
    auto tryDecoder = [&](const CodecRow& row, ImageFormatId asked) -> bool {
        std::unique_ptr<CRaster> codec(new (std::nothrow) CRaster(row.objectId));
        if (!codec) return false;
        codec->CopyInfo(image);
        codec->m_info.dataOwner = nullptr;  // the decoded image belongs to the codec, then to this image
        codec->m_info.firstRow = nullptr;
        // How many frames is the file's to tell: one with a single image must not keep an earlier file's count.
        codec->m_info.frameCount = 0;
        // The codec's own text only: a success must not carry the message of a decoder tried before it.
        codec->SetLastErrorText(nullptr);
        if (row.decode(*codec, *file, asked)) return image.TakeOver(*codec, true);
        if (row.reportsFrameCount) image.GetInfo().frameCount = codec->GetFrameCount();
        image.SetLastErrorText(codec->GetLastErrorText());
        file->Seek(start, 0);
        return false;
    };
    if (typeId != kFormatNone) {
        const CodecRow* row = FindCodec(typeId);
        if (row && row->decode) return tryDecoder(*row, row->id);
        image.SetLastErrorText("Decode: Unknown or wrong format");
        return false;
    }
    // Automatic detection: only the codecs whose probe accepts the first bytes get to decode.
    std::uint8_t head[kCodecProbeBytes];
    const std::size_t size = file->Read(head, 1, sizeof head);
    file->Seek(start, 0);
    for (const CodecRow* row : MatchingCodecs(head, size))
        if (row != skip && tryDecoder(*row, kFormatNone)) return true;
    image.SetLastErrorText("Decode: Unknown or wrong format");
    return false;
}

}  // namespace

bool CRaster::Decode(CStream* file, ImageFormatId typeId) { return DecodeSkipping(*this, file, typeId, nullptr); }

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
    // Only a regular file: a named pipe or a device put in a picture's place is refused at once, not waited on.
    if (CodecOptionIndex(typeId) != 0) {
        std::FILE* stream = pelisk::OpenRegularFileStream(path);
        if (!stream) return false;
        const bool ok = DecodeFromStream(stream, typeId);
        std::fclose(stream);
        if (ok) return true;
    }
    char kept[sizeof m_info.lastError];
    std::memcpy(kept, m_info.lastError, sizeof kept);
    std::FILE* stream = pelisk::OpenRegularFileStream(path);
    if (!stream) return false;
    // The codec asked for by the id has failed on these bytes already: run again in this pass it would fail again
    // (camera raw is only stricter here), and a file that spends a decode's whole budget would cost two. The
    // JPEG-2000 family finds its format itself in this pass, so that an id that named the wrong member is mended.
    const CodecRow* tried = CodecOptionIndex(typeId) != 0 ? FindCodec(typeId) : nullptr;
    if (tried && tried->objectId == kFormatNone) tried = nullptr;
    CStdioStream file(stream);
    const bool ok = DecodeSkipping(*this, &file, kFormatNone, tried);
    std::fclose(stream);
    if (!ok && typeId != kFormatNone) std::memcpy(m_info.lastError, kept, sizeof kept);
    return ok;
}
