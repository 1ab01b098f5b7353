// GIF encoder: header, extensions, image blocks and the three compressors (LZW, run-length, literal).
#include "raster/CodecGif.h"

#include <algorithm>
#include <cstring>

#include "raster/Codecs.h"

namespace {

constexpr char kWriteError[] = "Write Error in GIF file";

constexpr std::uint32_t kMasks[17] = {0x0000, 0x0001, 0x0003, 0x0007, 0x000F, 0x001F, 0x003F, 0x007F, 0x00FF,
                                      0x01FF, 0x03FF, 0x07FF, 0x0FFF, 0x1FFF, 0x3FFF, 0x7FFF, 0xFFFF};

// Integer square root by Newton's steps from a power of two above it; only a starting point for Cost.
unsigned ISqrt(unsigned x)
{
    if (x < 2) return x;
    unsigned r = 1;
    for (unsigned v = x; v; v >>= 2) r <<= 1;
    for (;;) {
        const unsigned v = (x / r + r) / 2;
        if (v == r || v == r + 1) return r;
        r = v;
    }
}

// Codes needed to send `count` pixels of one colour from an empty table whose runs grow by one pixel per
// code (1 + 2 + ... + m per round of m codes).
unsigned Cost(unsigned count, unsigned maxCodes)
{
    unsigned cost = 0;
    const unsigned perRound = maxCodes * (maxCodes + 1) / 2;
    while (count >= perRound) {
        cost += maxCodes;
        count -= perRound;
    }
    if (count > 0) {
        unsigned k = ISqrt(count);
        while (k * (k + 1) >= 2 * count) --k;
        while (k * (k + 1) < 2 * count) ++k;
        cost += k;
    }
    return cost;
}

bool PalettesEqual(const CRaster& a, const CRaster& b)
{
    if (a.GetPaletteEntryCount() != b.GetPaletteEntryCount()) return false;
    const RasterQuad* pa = a.GetPalette();
    const RasterQuad* pb = b.GetPalette();
    for (std::uint32_t i = 0; i < a.GetPaletteEntryCount(); ++i)
        if ((pa[i] & 0xFFFFFF) != (pb[i] & 0xFFFFFF)) return false;
    return true;
}

}  // namespace

CRasterGIF::CRasterGIF()
    : CRaster(kFormatGif),
      m_readBuffer(16384),
      m_decoderStack(4096),
      m_suffix(4096),
      m_prefix(4096),
      m_hashTable(kHashSize),
      m_codeTable(kHashSize),
      m_blockBuffer(257),
      m_packet(256)
{
    SetGifDisposal(0);
}

CRasterGIF::~CRasterGIF() = default;

void CRasterGIF::PutByte(CStream* file, std::uint8_t byte)
{
    if (!file->PutByte(byte)) m_writeFailed = true;
}

void CRasterGIF::PutWord(CStream* file, std::uint32_t value)
{
    PutByte(file, std::uint8_t(value));
    PutByte(file, std::uint8_t(value >> 8));
}

void CRasterGIF::PutBytes(CStream* file, const void* bytes, std::size_t count)
{
    if (count > 0 && file->Write(bytes, 1, count) != count) m_writeFailed = true;
}

void CRasterGIF::PutPaletteTable(CStream* file)
{
    const std::uint32_t entries = GetPaletteEntryCount();
    const RasterQuad* palette = GetPalette();
    std::uint8_t table[256 * 3];
    for (std::uint32_t i = 0; i < entries && i < 256; ++i) {
        table[i * 3 + 0] = QuadRed(palette[i]);
        table[i * 3 + 1] = QuadGreen(palette[i]);
        table[i * 3 + 2] = QuadBlue(palette[i]);
    }
    PutBytes(file, table, std::size_t(std::min<std::uint32_t>(entries, 256)) * 3);
}

void CRasterGIF::CheckStream(CStream* file)
{
    if (!file->Flush() || file->HasError()) m_writeFailed = true;
}

bool CRasterGIF::WriteTrailer(CStream* file)
{
    PutByte(file, 0x3B);
    CheckStream(file);
    if (m_writeFailed) {
        SetLastErrorText(kWriteError);
        return false;
    }
    return true;
}

bool CRasterGIF::CheckFits(const CRaster& image, std::int32_t x, std::int32_t y)
{
    if (image.GetWidth() > kMaxDimension || image.GetHeight() > kMaxDimension || x < 0 || y < 0 ||
        std::uint32_t(x) > kMaxDimension || std::uint32_t(y) > kMaxDimension) {
        SetLastErrorText("Image too large for GIF: width, height and position are limited to 65535 pixels");
        return false;
    }
    return true;
}

bool CRasterGIF::Encode(CStream* file)
{
    if (CheckEncodeTarget(file)) return false;
    m_writeFailed = false;
    if (GetBitsPerPixel() > 8) {
        if (!CheckFits(*this, 0, 0)) return false;
        return EncodeTiles(file);
    }
    if (m_info.frameCount > 1 && m_ppFrames) return EncodeFrames(file, m_ppFrames, m_info.frameCount, false, false);
    if (!CheckFits(*this, m_info.xOffset, m_info.yOffset)) return false;

    WriteHeader(file);
    WriteControlExtension(file);
    WriteComment(file);
    WriteImage(file, false);
    return WriteTrailer(file);
}

void CRasterGIF::WriteHeader(CStream* file)
{
    PutBytes(file, "GIF89a", 6);
    PutWord(file, GetWidth());
    PutWord(file, GetHeight());
    if (IsIndexed()) {
        const std::uint32_t bpp = GetBitsPerPixel();
        PutByte(file, std::uint8_t(0x80 | (((bpp - 1) & 3) << 5) | (bpp - 1)));
    } else {
        PutByte(file, 0x11);
    }
    PutByte(file, 0);  // background colour index
    PutByte(file, 0);  // pixel aspect ratio
    if (IsIndexed()) PutPaletteTable(file);
}

void CRasterGIF::WriteControlExtension(CStream* file)
{
    const std::int32_t background = GetBackgroundIndex();
    m_controlBlock[0] = std::uint8_t((background != -1 ? 1 : 0) | ((GetGifDisposal() & 7) << 2));
    m_controlBlock[1] = std::uint8_t(m_info.frameDelay);
    m_controlBlock[2] = std::uint8_t(m_info.frameDelay >> 8);
    m_controlBlock[3] = background != -1 ? std::uint8_t(background) : 0xFF;
    const std::uint8_t head[3] = {0x21, 0xF9, 0x04};
    PutBytes(file, head, 3);
    PutBytes(file, m_controlBlock, 4);
    PutByte(file, 0);
}

void CRasterGIF::WriteComment(CStream* file)
{
    const std::size_t length = strnlen(m_comment, sizeof m_comment);
    if (length == 0) return;
    const std::size_t n = std::min<std::size_t>(length, 255);
    PutByte(file, 0x21);
    PutByte(file, 0xFE);
    PutByte(file, std::uint8_t(n));
    PutBytes(file, m_comment, n);
    PutByte(file, 0);
}

void CRasterGIF::WriteLoopExtension(CStream* file)
{
    const std::uint8_t head[3] = {0x21, 0xFF, 0x0B};
    PutBytes(file, head, 3);
    PutBytes(file, "NETSCAPE2.0", 11);
    PutByte(file, 0x03);
    PutByte(file, 0x01);
    PutWord(file, m_loopCount);
    PutByte(file, 0);
}

int CRasterGIF::NextPixel()
{
    if (m_pixelsLeft <= 0) return -1;
    --m_pixelsLeft;
    int value;
    switch (m_curBpp) {
    case 8: value = m_curRow[m_curX]; break;
    case 4: value = (m_curX & 1) ? (m_curRow[m_curX >> 1] & 0x0F) : (m_curRow[m_curX >> 1] >> 4); break;
    case 1: value = (m_curRow[m_curX >> 3] >> (7 - (m_curX & 7))) & 1; break;
    default: value = 0; break;
    }
    if (++m_curX == m_curWidth) {
        m_curX = 0;
        --m_curY;
        m_curRow = m_curY >= 0 ? GetRowPointer(std::uint32_t(m_curY)) : nullptr;
    }
    return value;
}

void CRasterGIF::WriteImage(CStream* file, bool localColorTable)
{
    const std::uint32_t width = GetWidth();
    const std::uint32_t height = GetHeight();
    m_curX = 0;
    m_curY = std::int32_t(height) - 1;
    m_pixelsLeft = std::int64_t(width) * height;
    m_curRow = GetRowPointer(height - 1);
    m_curWidth = std::int32_t(width);
    m_curBpp = GetBitsPerPixel();

    PutByte(file, 0x2C);
    PutWord(file, std::uint32_t(m_info.xOffset));
    PutWord(file, std::uint32_t(m_info.yOffset));
    PutWord(file, width);
    PutWord(file, height);
    const std::uint32_t bpp = GetBitsPerPixel();
    if (localColorTable) {
        PutByte(file, std::uint8_t(0x80 | (bpp - 1)));
        PutPaletteTable(file);
    } else {
        PutByte(file, 0x00);
    }
    const int codeSize = std::max<int>(int(bpp), 2);
    PutByte(file, std::uint8_t(codeSize));

    m_file = file;
    switch (GetCodecOption(kFormatGif)) {
    case kOptionLiteral: PackLiteral(codeSize + 1); break;
    case kOptionRuns: PackRuns(codeSize + 1); break;
    default: PackLzw(codeSize + 1); break;
    }
    PutByte(file, 0x00);
}

// --- code output of the LZW and literal compressors

void CRasterGIF::FlushPacket()
{
    if (m_packetCount > 0) {
        PutByte(m_file, std::uint8_t(m_packetCount));
        PutBytes(m_file, m_packet.data(), std::size_t(m_packetCount));
        m_packetCount = 0;
    }
}

void CRasterGIF::CharOut(std::uint8_t byte)
{
    m_packet[std::size_t(m_packetCount++)] = byte;
    if (m_packetCount >= 254) FlushPacket();
}

void CRasterGIF::OutputCode(int code)
{
    m_curAccum &= kMasks[m_curBits];
    if (m_curBits > 0)
        m_curAccum |= std::uint32_t(code) << m_curBits;
    else
        m_curAccum = std::uint32_t(code);
    m_curBits += m_nBits;
    while (m_curBits >= 8) {
        CharOut(std::uint8_t(m_curAccum & 0xFF));
        m_curAccum >>= 8;
        m_curBits -= 8;
    }
    // The table grows one code ahead of a decoder's, so the width steps up once the next free code no
    // longer fits; after a clear it falls back to the initial width.
    if (m_freeEnt > m_maxCode || m_clearFlag) {
        if (m_clearFlag) {
            m_nBits = m_initBits;
            m_maxCode = (1 << m_nBits) - 1;
            m_clearFlag = 0;
        } else {
            ++m_nBits;
            m_maxCode = m_nBits == 12 ? kMaxCodes : (1 << m_nBits) - 1;
        }
    }
    if (code == m_eofCode) {
        while (m_curBits > 0) {
            CharOut(std::uint8_t(m_curAccum & 0xFF));
            m_curAccum >>= 8;
            m_curBits -= 8;
        }
        m_curBits = 0;
        FlushPacket();
        CheckStream(m_file);
    }
}

void CRasterGIF::ClearHash() { std::fill(m_hashTable.begin(), m_hashTable.end(), -1); }

void CRasterGIF::StartCodes(int initBits)
{
    m_initBits = initBits;
    m_clearFlag = 0;
    m_nBits = initBits;
    m_maxCode = (1 << m_nBits) - 1;
    m_clearCode = 1 << (initBits - 1);
    m_eofCode = m_clearCode + 1;
    m_freeEnt = m_clearCode + 2;
    m_curAccum = 0;
    m_curBits = 0;
    m_packetCount = 0;
}

void CRasterGIF::PackLzw(int initBits)
{
    StartCodes(initBits);

    int ent = NextPixel();
    constexpr int kHashShift = 4;
    ClearHash();
    OutputCode(m_clearCode);

    std::int32_t* const hash = m_hashTable.data();
    std::uint16_t* const codes = m_codeTable.data();
    int c;
    while ((c = NextPixel()) != -1) {
        const std::int32_t key = (std::int32_t(c) << 12) + ent;
        int i = (c << kHashShift) ^ ent;
        if (hash[i] == key) {
            ent = codes[i];
            continue;
        }
        if (hash[i] >= 0) {
            const int step = i == 0 ? 1 : kHashSize - i;
            bool found = false;
            do {
                if ((i -= step) < 0) i += kHashSize;
                if (hash[i] == key) {
                    ent = codes[i];
                    found = true;
                    break;
                }
            } while (hash[i] > 0);
            if (found) continue;
        }
        OutputCode(ent);
        ent = c;
        if (m_freeEnt < kMaxCodes) {
            codes[i] = std::uint16_t(m_freeEnt++);
            hash[i] = key;
        } else {
            ClearHash();
            m_freeEnt = m_clearCode + 2;
            m_clearFlag = 1;
            OutputCode(m_clearCode);
        }
    }
    OutputCode(ent);
    OutputCode(m_eofCode);
}

void CRasterGIF::PackLiteral(int initBits)
{
    StartCodes(initBits);

    // Every pixel is its own code; the free code still advances as a decoder's table does, so that the
    // code width and the clears stay in step with it.
    OutputCode(m_clearCode);
    int c;
    while ((c = NextPixel()) != -1) {
        OutputCode(c);
        if (m_freeEnt < kMaxCodes) {
            ++m_freeEnt;
        } else {
            m_freeEnt = m_clearCode + 2;
            m_clearFlag = 1;
            OutputCode(m_clearCode);
        }
    }
    OutputCode(m_eofCode);
}

// --- run-length compressor: sends runs of one colour as codes that a decoder's table builds up as runs of
// growing length, without keeping a string table here.

namespace {

struct RunPacker {
    CStream* file;
    bool failed = false;

    int runPixel = -2;
    unsigned runCount = 0;
    int baseCode = 0;
    int tablePixel = 0;
    unsigned tableMax = 0;
    bool justCleared = true;
    int codeWidth = 0;
    int initWidth = 0;
    unsigned codesOut = 0;
    unsigned bumpPoint = 0;
    unsigned initBumpPoint = 0;
    unsigned clearPoint = 0;
    unsigned initClearPoint = 0;
    unsigned maxCodes = 0;
    int clearCode = 0;
    int endCode = 0;
    std::uint32_t accum = 0;
    int bits = 0;
    std::uint8_t block[256] = {};
    std::size_t fill = 0;

    void WriteBlock()
    {
        if (fill == 0) return;
        if (!file->PutByte(std::uint8_t(fill)) || file->Write(block, 1, fill) != fill) failed = true;
        fill = 0;
    }
    void PutBlockByte(std::uint8_t b)
    {
        block[fill++] = b;
        if (fill >= 255) WriteBlock();
    }
    void PutBits(int value)
    {
        accum |= std::uint32_t(value) << bits;
        bits += codeWidth;
        while (bits >= 8) {
            PutBlockByte(std::uint8_t(accum & 0xFF));
            accum >>= 8;
            bits -= 8;
        }
    }
    void Reset()
    {
        codeWidth = initWidth;
        bumpPoint = initBumpPoint;
        clearPoint = initClearPoint;
        codesOut = 0;
        tableMax = 0;
        justCleared = true;
    }
    void Emit(int code)
    {
        justCleared = false;
        PutBits(code);
        ++codesOut;
        if (codesOut >= bumpPoint) {
            ++codeWidth;
            bumpPoint += 1u << (codeWidth - 1);
        }
        if (codesOut >= clearPoint) {
            PutBits(clearCode);
            Reset();
        }
    }
    void RestoreClearPoint()
    {
        clearPoint = initClearPoint;
        if (codesOut >= clearPoint) {
            PutBits(clearCode);
            Reset();
        }
    }
    void FlushFromClear(unsigned n)
    {
        clearPoint = maxCodes;
        tablePixel = runPixel;
        unsigned k = 1;
        while (n > 0) {
            if (k == 1) {
                tableMax = 1;
                Emit(runPixel);
                --n;
            } else if (n >= k) {
                tableMax = k;
                Emit(baseCode + int(k) - 2);
                n -= k;
            } else {
                ++tableMax;
                Emit(n == 1 ? runPixel : baseCode + int(n) - 2);
                n = 0;
            }
            k = codesOut == 0 ? 1 : k + 1;
        }
        RestoreClearPoint();
    }
    void FlushWithTable(unsigned n)
    {
        if (1 + Cost(n, maxCodes) < n) {
            PutBits(clearCode);
            Reset();
            FlushFromClear(n);
        } else {
            for (; n > 0; --n) Emit(runPixel);
        }
    }
    void FlushClearOrRepeat(unsigned n)
    {
        unsigned repeats = n / tableMax;
        unsigned leftover = n % tableMax;
        unsigned extra = leftover ? 1 : 0;
        if (codesOut + repeats + extra > maxCodes) {
            repeats = maxCodes - codesOut;
            leftover = n - repeats * tableMax;
            extra = 1 + Cost(leftover, maxCodes);
        }
        if (1 + Cost(n, maxCodes) < repeats + extra) {
            PutBits(clearCode);
            Reset();
            FlushFromClear(n);
            return;
        }
        clearPoint = maxCodes;
        for (; repeats > 0; --repeats) Emit(baseCode + int(tableMax) - 2);
        if (leftover) {
            if (justCleared)
                FlushFromClear(leftover);
            else if (leftover == 1)
                Emit(runPixel);
            else
                Emit(baseCode + int(leftover) - 2);
        }
        RestoreClearPoint();
    }
    void FlushRun()
    {
        if (runCount == 1) {
            Emit(runPixel);
        } else if (justCleared) {
            FlushFromClear(runCount);
        } else if (tableMax < 2 || tablePixel != runPixel) {
            FlushWithTable(runCount);
        } else {
            FlushClearOrRepeat(runCount);
        }
        runCount = 0;
    }
};

}  // namespace

void CRasterGIF::PackRuns(int initBits)
{
    RunPacker p{m_file};
    p.initWidth = initBits;
    p.clearCode = 1 << (initBits - 1);
    p.endCode = p.clearCode + 1;
    p.baseCode = p.endCode + 1;
    p.initBumpPoint = unsigned(p.clearCode) - 1;
    p.initClearPoint = initBits <= 3 ? 9 : unsigned(p.clearCode) - 2;
    p.maxCodes = 4093u - unsigned(p.clearCode);
    p.Reset();
    p.PutBits(p.clearCode);
    for (;;) {
        const int c = NextPixel();
        if (p.runCount > 0 && c != p.runPixel) p.FlushRun();
        if (c == -1) break;
        if (c == p.runPixel) {
            ++p.runCount;
        } else {
            p.runPixel = c;
            p.runCount = 1;
        }
    }
    p.PutBits(p.endCode);
    if (p.bits > 0) p.PutBlockByte(std::uint8_t(p.accum & 0xFF));
    p.WriteBlock();
    if (p.failed) m_writeFailed = true;
    CheckStream(m_file);
}

// --- true colour as tiles of up to 255 colours, each with its own colour table

bool CRasterGIF::EncodeTiles(CStream* file)
{
    constexpr std::uint32_t kTileWidth = 17;
    constexpr std::uint32_t kTileHeight = 15;
    const std::uint32_t width = GetWidth();
    const std::uint32_t height = GetHeight();

    WriteHeader(file);
    WriteComment(file);

    CRasterGIF tile;
    std::uint32_t tileW = 0;
    std::uint32_t tileH = 0;
    const bool transparent = GetBackgroundIndex() >= 0;
    const RasterQuad transparentColor = GetTransparentColor();
    for (std::uint32_t y = 0; y < height && !m_writeFailed; y += kTileHeight) {
        const std::uint32_t h = std::min(kTileHeight, height - y);
        for (std::uint32_t x = 0; x < width && !m_writeFailed; x += kTileWidth) {
            const std::uint32_t w = std::min(kTileWidth, width - x);
            if (w != tileW || h != tileH) {
                if (!tile.Create(w, h, 8, kFormatGif)) {
                    SetLastErrorText(tile.GetLastErrorText());
                    return false;
                }
                tileW = w;
                tileH = h;
            }
            RasterQuad* palette = tile.GetPalette();
            if (transparent) {
                tile.SetBackgroundIndex(0);
                palette[0] = transparentColor;
            }
            for (std::uint32_t j = 0; j < h; ++j) {
                const std::uint32_t sy = height - y - h + j;
                const std::uint8_t* src = GetRowPointer(sy);
                const std::uint8_t* alpha = m_pAlpha ? m_pAlpha + std::size_t(sy) * width : nullptr;
                std::uint8_t* dst = tile.GetRowPointer(j);
                for (std::uint32_t i = 0; i < w; ++i) {
                    const std::uint32_t k = j * kTileWidth + 1 + i;
                    const std::uint8_t* p = src + std::size_t(x + i) * 3;
                    palette[k] = MakeQuad(p[0], p[1], p[2], alpha ? alpha[x + i] : 0);
                    // The first entry of the same colour: an earlier pixel's, or entry 0 when the
                    // colour is the transparent one.
                    std::uint32_t index = 0;
                    while ((palette[index] & 0xFFFFFF) != (palette[k] & 0xFFFFFF)) ++index;
                    dst[i] = std::uint8_t(index);
                }
            }
            tile.SetFrameOffset(std::int32_t(x), std::int32_t(y));
            tile.m_writeFailed = false;
            tile.WriteControlExtension(file);
            tile.WriteImage(file, true);
            if (tile.m_writeFailed) m_writeFailed = true;
        }
    }
    return WriteTrailer(file);
}

// --- animations

bool CRasterGIF::EncodeFrames(CStream* file, CRaster** frames, std::int32_t count, bool localColorTables,
                              bool perFrameDisposal)
{
    if (!file) {
        SetLastErrorText("invalid file pointer");
        return false;
    }
    if (!frames || count <= 0 || !frames[0]) {
        SetLastErrorText("multipage GIF, no images!");
        return false;
    }
    for (std::int32_t i = 0; i < count; ++i) {
        const CRaster* frame = frames[i];
        if (!frame) {
            SetLastErrorText("Bad image pointer");
            return false;
        }
        if (!frame->IsValid()) {
            SetLastErrorText("Empty image");
            return false;
        }
        if (!frame->IsIndexed()) {
            SetLastErrorText(
                "CRasterGIF::Encode cannot create animated GIFs with a true color frame. Use DecreaseBpp before");
            return false;
        }
        if (!CheckFits(*frame, frame->GetInfo().xOffset, frame->GetInfo().yOffset)) return false;
    }
    m_writeFailed = false;
    {
        CRasterGIF first;
        first.ShareDataOf(frames[0]);
        first.WriteHeader(file);
        if (m_loopCount != 1) {
            first.m_loopCount = m_loopCount > 0 ? m_loopCount - 1 : 0;
            first.WriteLoopExtension(file);
        }
        if (first.m_writeFailed) m_writeFailed = true;
    }
    for (std::int32_t i = 0; i < count && !m_writeFailed; ++i) {
        CRasterGIF temp;
        temp.ShareDataOf(frames[i]);
        if (!perFrameDisposal) temp.m_info.gifDisposal = GetGifDisposal();
        temp.WriteControlExtension(file);
        if (i == 0) WriteComment(file);
        // A frame whose colours are not the global table's carries its own table, whatever the flag says,
        // so that no frame is shown in another frame's colours.
        const bool local = i > 0 && (localColorTables || !PalettesEqual(*frames[i], *frames[0]));
        temp.WriteImage(file, local);
        if (temp.m_writeFailed) m_writeFailed = true;
    }
    return WriteTrailer(file);
}

bool EncodeGif(CRaster& image, CStream& file) { return EncodeWithCodec<CRasterGIF>(image, file); }

const CodecRow kGifCodecRow = {
    kFormatGif, kFormatGif, "gif",
    [](const std::uint8_t* head, std::size_t size) { return StartsWith(head, size, "GIF8", 4); },
    IgnoringId<DecodeGif>, IgnoringId<EncodeGif>, true};
