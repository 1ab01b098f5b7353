// GIF encoder (header, extensions, image blocks and the three compressors: LZW, run-length, literal) and
// decoder.
#include "raster/CodecGif.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>
#include <utility>

#include "raster/Codecs.h"
#include "raster/DecodeBudget.h"
#include "raster/StreamBytes.h"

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

// --- decoder

namespace {

constexpr int kExtensionIntroducer = 0x21;
constexpr int kImageSeparator = 0x2C;
constexpr int kTrailer = 0x3B;

std::uint32_t Le16(const std::uint8_t* p) { return p[0] | std::uint32_t(p[1]) << 8; }

struct ImageDescriptor {
    std::uint32_t left = 0;
    std::uint32_t top = 0;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint8_t flags = 0;

    bool HasLocalTable() const { return (flags & 0x80) != 0; }
    std::uint32_t LocalColorCount() const { return 2u << (flags & 7); }
    bool Interlaced() const { return (flags & 0x40) != 0; }
    bool Fits(std::uint32_t screenWidth, std::uint32_t screenHeight) const
    {
        return width > 0 && height > 0 && left + width <= screenWidth && top + height <= screenHeight;
    }
    bool Covers(std::uint32_t screenWidth, std::uint32_t screenHeight) const
    {
        return left == 0 && top == 0 && width == screenWidth && height == screenHeight;
    }
};

bool ReadDescriptor(CStream* file, ImageDescriptor& d)
{
    std::uint8_t b[9];
    if (file->Read(b, 1, sizeof b) != sizeof b) return false;
    d.left = Le16(b);
    d.top = Le16(b + 2);
    d.width = Le16(b + 4);
    d.height = Le16(b + 6);
    d.flags = b[8];
    return true;
}

// The walk over the blocks in steps of about a nanosecond: a byte met between blocks; a sub-block passed over
// by its length, or an image's descriptor and colour table (a few reads of the stream).
constexpr std::uint64_t kByteSteps = 8;
constexpr std::uint64_t kSubBlockSteps = 64;

bool ChargeWalk(CDecodeBudget* budget, std::uint64_t steps, bool& refused)
{
    if (!budget || budget->ChargeWork(steps)) return true;
    refused = true;
    return false;
}

// The next block introducer (extension, image or trailer), -1 at the end of the file. Bytes that are none
// of them are passed over; after such a byte only one that follows a zero byte (the end of a sub-block
// chain) is taken as an introducer, so that stray data is not read as blocks.
int NextIntroducer(CStream* file, CDecodeBudget* budget, bool& refused)
{
    // Stray bytes are charged by the thousand, ahead of reading them.
    constexpr std::uint32_t kStrayBatch = 1024;
    int previous = 0;
    bool lost = false;
    std::uint32_t paid = 1;
    if (!ChargeWalk(budget, kByteSteps, refused)) return -1;
    for (;; --paid) {
        if (paid == 0) {
            if (!ChargeWalk(budget, kByteSteps * kStrayBatch, refused)) return -1;
            paid = kStrayBatch;
        }
        const int c = file->GetByte();
        if (c < 0) return -1;
        if ((!lost || previous == 0) && (c == kExtensionIntroducer || c == kImageSeparator || c == kTrailer)) return c;
        lost = true;
        previous = c;
    }
}

// Passes over `count` bytes (at most 768) by reading them: a seek throws a file stream's buffer away, to be
// read again for the next few bytes, which costs hundreds of nanoseconds.
bool PassOver(CStream* file, std::size_t count)
{
    std::uint8_t bytes[256 * 3];
    return file->Read(bytes, 1, count) == count;
}

// Passes over a chain of sub-blocks up to and including its zero-length block; the bytes they hold.
std::uint64_t SkipSubBlocks(CStream* file, CDecodeBudget* budget, bool& refused)
{
    std::uint64_t bytes = 0;
    for (;;) {
        if (!ChargeWalk(budget, kSubBlockSteps, refused)) return bytes;
        const int n = file->GetByte();
        if (n <= 0 || !PassOver(file, std::size_t(n))) return bytes;
        bytes += std::uint64_t(n);
    }
}

// Passes over an image that is not decoded: its local table, code size and data.
void SkipImage(CStream* file, const ImageDescriptor& d, CDecodeBudget* budget, bool& refused)
{
    if (d.HasLocalTable() && !PassOver(file, d.LocalColorCount() * 3)) return;
    if (file->GetByte() < 0) return;
    SkipSubBlocks(file, budget, refused);
}

// Reads blocks (extensions included) up to the next image that fits the screen, its descriptor in `d`;
// false at the trailer, at the end of the file, after a failed extension or when the budget refuses the walk.
// Images that do not fit are passed over. A screen of 0 x 0 takes the first image's size.
bool NextImage(CRasterGIF& codec, CStream* file, std::uint32_t& screenWidth, std::uint32_t& screenHeight,
               ImageDescriptor& d, CDecodeBudget* budget, bool& refused)
{
    for (;;) {
        const int c = NextIntroducer(file, budget, refused);
        if (c < 0 || c == kTrailer) return false;
        if (c == kExtensionIntroducer) {
            if (!codec.ReadExtension(file)) return false;
            continue;
        }
        if (!ChargeWalk(budget, kSubBlockSteps, refused) || !ReadDescriptor(file, d)) return false;
        if (screenWidth == 0 && screenHeight == 0) {
            screenWidth = d.width;
            screenHeight = d.height;
        }
        if (d.Fits(screenWidth, screenHeight)) return true;
        SkipImage(file, d, budget, refused);
        if (refused) return false;
    }
}

// The bytes of a picture's block at `bpp` bits: header, palette and rows of whole 32-bit words.
std::uint64_t BlockBytes(std::uint32_t width, std::uint32_t height, std::uint32_t bpp)
{
    const std::uint64_t stride = (std::uint64_t(width) * bpp + 31) / 32 * 4;
    return 40 + (bpp <= 8 ? std::uint64_t(4) << bpp : 0) + stride * height;
}

// The decode's work in steps of about a nanosecond, besides the decoding of pixels, which its table's rate pays:
// for each pixel of an image's rectangle that its data do not reach, painted (pixel by pixel below 8 bits), and
// for each pixel a disposal undoes; for each pixel of the screen when it is deepened, pixel by pixel. Making and
// clearing the screen costs a step a byte, and so does copying it for a frame kept.
constexpr std::uint64_t kPaintSteps = 8;
// Reading a byte of an image's data into codes, whether they decode pixels or not (a clear code decodes none);
// setting the decoder and the row target up for an image, and filling the read-ahead buffer and giving it back
// (a read and a seek of a file stream, a few microseconds).
constexpr std::uint64_t kCodedByteSteps = 8;
constexpr std::uint64_t kImageSteps = 8192;
constexpr std::uint64_t kDeepenSteps = 16;
// What the row target keeps for each row of an image: the spans painted (two at most), and its painted length.
constexpr std::uint64_t kRowRecordBytes = 128;

// The first byte and the number of bytes of a stored row that hold pixels [x, x + count) at `bpp` bits.
std::pair<std::size_t, std::size_t> ByteSpan(std::uint32_t bpp, std::uint32_t x, std::uint32_t count)
{
    const std::uint64_t first = std::uint64_t(x) * bpp / 8;
    const std::uint64_t end = ((std::uint64_t(x) + count) * bpp + 7) / 8;
    return {std::size_t(first), std::size_t(end - first)};
}

}  // namespace

// Where an image's rows go: painted straight into the screen at the image's place as each is decoded, and
// once the data end, the part of the rectangle they did not reach with index 0, the value of a frame made
// before its data are read; so an image costs its rectangle, which the decode bounds by the file's size, and
// never the screen. The pixels painted are kept as spans, so that the image's disposal undoes exactly its
// rectangle: back to the background (2), or back to the bytes it covered, kept while painting (3).
struct CRasterGIF::RowTarget {
    struct Span {
        std::uint32_t storedRow;
        std::uint32_t x;
        std::uint32_t count;
        std::size_t kept;  // where the bytes it covered start in `under`
    };

    CRaster* screen = nullptr;
    std::uint32_t left = 0;
    std::uint32_t top = 0;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::int32_t transparent = -1;
    RasterQuad colours[256] = {};  // the image's palette, painted on a true-colour screen
    bool interlaced = false;
    std::int32_t row = 0;  // next row from the top
    std::int32_t step = 8;
    std::int32_t pass = 0;
    bool keepUnder = false;
    std::vector<Span> spans;
    std::vector<std::uint8_t> under;
    std::vector<std::uint32_t> painted;  // pixels painted in each row from the top
    std::uint64_t decoded = 0;           // pixels the data painted

    void Start(const ImageDescriptor& d, std::int32_t transparentIndex, const RasterQuad* palette, bool keep)
    {
        left = d.left;
        top = d.top;
        width = d.width;
        height = d.height;
        transparent = transparentIndex;
        std::memcpy(colours, palette, sizeof colours);
        interlaced = d.Interlaced();
        row = 0;
        step = 8;
        pass = 0;
        keepUnder = keep;
        spans.clear();
        under.clear();
        painted.assign(height, 0);
        decoded = 0;
    }

    // Paints `count` pixels of the row `rowFromTop`, from the image's column `from`.
    void Paint(const std::uint8_t* line, std::uint32_t count, std::uint32_t rowFromTop, std::uint32_t from = 0)
    {
        if (count == 0) return;
        const std::uint32_t stored = screen->GetHeight() - 1 - (top + rowFromTop);
        std::uint8_t* bytes = screen->GetRowPointer(stored);
        const std::uint32_t bpp = screen->GetBitsPerPixel();
        spans.push_back(Span{stored, left + from, count, under.size()});
        painted[rowFromTop] = from + count;
        if (keepUnder) {
            const auto [first, n] = ByteSpan(bpp, left + from, count);
            under.insert(under.end(), bytes + first, bytes + first + n);
        }
        for (std::uint32_t i = 0; i < count; ++i) {
            const std::uint8_t index = line[i];
            if (index == transparent) continue;
            const std::uint32_t x = left + from + i;
            if (bpp == 8) {
                bytes[x] = index;
            } else if (bpp == 24) {
                std::uint8_t* p = bytes + 3 * std::size_t(x);
                p[0] = QuadBlue(colours[index]);
                p[1] = QuadGreen(colours[index]);
                p[2] = QuadRed(colours[index]);
            } else {
                screen->SetPixelIndexFast(std::int32_t(x), std::int32_t(stored), index);
            }
        }
    }

    // After the data: what they did not reach of the rectangle is index 0.
    void PaintRest()
    {
        const std::vector<std::uint8_t> zeros(width, 0);
        for (std::uint32_t r = 0; r < height; ++r)
            if (painted[r] < width) Paint(zeros.data(), width - painted[r], r, painted[r]);
    }

    // Undoes what the image painted, by its disposal method; the screen has its depth of then. Last span
    // first: two spans of a row may share a byte at 1 and 4 bits, and the later one kept it as the earlier
    // one left it.
    void Dispose(std::uint8_t disposal, std::uint8_t backgroundIndex, RasterQuad backgroundColour)
    {
        const std::uint32_t bpp = screen->GetBitsPerPixel();
        for (auto span = spans.rbegin(); span != spans.rend(); ++span) {
            std::uint8_t* bytes = screen->GetRowPointer(span->storedRow);
            if (disposal == 3 && keepUnder) {
                const auto [first, n] = ByteSpan(bpp, span->x, span->count);
                std::memcpy(bytes + first, under.data() + span->kept, n);
            } else if (disposal == 2) {
                for (std::uint32_t x = span->x; x < span->x + span->count; ++x) {
                    if (bpp == 24)
                        screen->SetPixelColorFast(std::int32_t(x), std::int32_t(span->storedRow), backgroundColour);
                    else
                        screen->SetPixelIndexFast(std::int32_t(x), std::int32_t(span->storedRow), backgroundIndex);
                }
            }
        }
        spans.clear();
        under.clear();
    }
};

bool CRasterGIF::ReadExtension(CStream* file)
{
    const int label = file->GetByte();
    if (label < 0) return false;
    if (label == 0xF9) {
        const int size = file->GetByte();
        if (size != 4 || file->Read(m_controlBlock, 1, 4) != 4) return false;
        m_info.backgroundIndex = (m_controlBlock[0] & 1) ? m_controlBlock[3] : -1;
        m_info.frameDelay = Le16(m_controlBlock + 1);
        m_info.gifDisposal = std::uint8_t((m_controlBlock[0] >> 2) & 7);
    } else if (label == 0xFE) {
        const int n = file->GetByte();
        if (n < 0 || file->Read(m_comment, 1, std::size_t(n)) != std::size_t(n)) return false;
        m_comment[n] = '\0';  // a sub-block holds at most 255 bytes
    } else if (label == 0xFF) {
        std::uint8_t identifier[11];
        if (file->GetByte() != 11 || file->Read(identifier, 1, sizeof identifier) != sizeof identifier) return false;
        const int n = file->GetByte();
        if (n < 0 || file->Read(m_blockBuffer.data(), 1, std::size_t(n)) != std::size_t(n)) return false;
        if (n > 2) m_loopCount = Le16(m_blockBuffer.data() + 1);
    }
    bool refused = false;
    SkipSubBlocks(file, m_budget, refused);
    m_walkRefused = m_walkRefused || refused;
    return !refused;
}

int CRasterGIF::ReadDataByte(CStream* file)
{
    if (m_readPos >= m_readFill) {
        m_readFill = std::int32_t(file->Read(m_readBuffer.data(), 1, m_readBuffer.size()));
        m_readPos = 0;
        if (m_readFill <= 0) return -1;
    }
    return m_readBuffer[std::size_t(m_readPos++)];
}

int CRasterGIF::ReadCode(CStream* file)
{
    while (m_decBitsLeft < m_decCodeSize) {
        if (m_blockCount == 0) {
            if (m_decDataEnded) return m_decEndCode;
            const int n = ReadDataByte(file);
            if (n < 0) return -1;
            if (n == 0) {
                m_decDataEnded = true;
                return m_decEndCode;
            }
            for (int i = 0; i < n; ++i) {
                const int b = ReadDataByte(file);
                if (b < 0) return -1;
                m_blockBuffer[std::size_t(i)] = std::uint8_t(b);
            }
            m_blockCount = n;
            m_blockPointer = m_blockBuffer.data();
        }
        m_decBitAccum |= std::uint32_t(*m_blockPointer++) << m_decBitsLeft;
        m_decBitsLeft = std::int16_t(m_decBitsLeft + 8);
        --m_blockCount;
    }
    const int code = int(m_decBitAccum & ((1u << m_decCodeSize) - 1));
    m_decBitAccum >>= m_decCodeSize;
    m_decBitsLeft = std::int16_t(m_decBitsLeft - m_decCodeSize);
    return code;
}

int CRasterGIF::StoreRow(RowTarget& target, const std::uint8_t* line, std::int32_t length)
{
    const auto height = std::int32_t(target.height);
    std::int32_t row;
    if (!target.interlaced) {
        if (target.row >= height) return -1;
        row = target.row++;
    } else {
        // Rows after the last pass have no place in the image: the decoding ends.
        if (target.pass > 3) return -1;
        row = target.row;
        target.row += target.step;
        static constexpr std::int32_t kPassStart[] = {4, 2, 1};
        static constexpr std::int32_t kPassStep[] = {8, 4, 2};
        while (target.row >= height && target.pass <= 3) {
            if (++target.pass > 3) break;
            target.row = kPassStart[target.pass - 1];
            target.step = kPassStep[target.pass - 1];
        }
    }
    const std::uint32_t count = std::min(std::uint32_t(length), target.width);
    target.Paint(line, count, std::uint32_t(row));
    target.decoded += count;
    return 0;
}

int CRasterGIF::UnpackLzw(CStream* file, RowTarget* target, std::int32_t lineWidth, std::int32_t* badCodes)
{
    m_decDataEnded = false;
    if (lineWidth <= 0) return -5;
    const int size = ReadDataByte(file);
    if (size < 0) return size;
    if (size < 2 || size > 9) return -20;

    const int clear = 1 << size;
    m_decCodeSize = std::int16_t(size + 1);
    m_decClearCode = std::int16_t(clear);
    m_decEndCode = std::int16_t(clear + 1);
    m_decFirstFree = std::int16_t(clear + 2);
    m_decNextFree = m_decFirstFree;
    m_decTableLimit = std::int16_t(1 << (size + 1));
    m_blockCount = 0;
    m_decBitsLeft = 0;
    m_decBitAccum = 0;
    std::fill(m_decoderStack.begin(), m_decoderStack.end(), 0);
    std::fill(m_suffix.begin(), m_suffix.end(), 0);
    std::fill(m_prefix.begin(), m_prefix.end(), 0);

    std::vector<std::uint8_t> line;
    try {
        line.resize(std::size_t(lineWidth) + 1);
    } catch (const std::bad_alloc&) {
        return -10;
    }
    std::int32_t filled = 0;
    auto put = [&](std::uint8_t pixel) {
        line[std::size_t(filled++)] = pixel;
        if (filled < lineWidth) return 0;
        filled = 0;
        return target ? StoreRow(*target, line.data(), lineWidth) : 0;
    };

    std::uint8_t* const stack = m_decoderStack.data();
    const int stackLimit = int(m_decoderStack.size()) - 2;
    int oldCode = -1;
    int firstPixel = 0;
    for (;;) {
        int code = ReadCode(file);
        if (code < 0 || code == m_decEndCode) break;
        if (code == clear) {
            m_decCodeSize = std::int16_t(size + 1);
            m_decNextFree = m_decFirstFree;
            m_decTableLimit = std::int16_t(1 << (size + 1));
            do code = ReadCode(file);
            while (code == clear);
            if (code < 0 || code == m_decEndCode) break;
            oldCode = -1;
        }
        if (oldCode < 0) {
            // The first code after a clear (or of data that starts without one) is a pixel of its own.
            if (code >= m_decNextFree) code = 0;
            oldCode = firstPixel = code;
            if (put(std::uint8_t(code)) < 0) break;
            continue;
        }
        int sp = 0;
        int current = code;
        if (code >= m_decNextFree) {
            // Only the next free code may be used before it is defined; a code beyond it is damage,
            // decoded as that next code so the table stays consistent.
            if (code > m_decNextFree) ++*badCodes;
            current = m_decNextFree;
            stack[sp++] = std::uint8_t(firstPixel);
            code = oldCode;
        }
        while (code >= m_decFirstFree && sp < stackLimit) {
            stack[sp++] = m_suffix[std::size_t(code)];
            code = m_prefix[std::size_t(code)];
        }
        if (code >= m_decFirstFree) {
            ++*badCodes;
            break;
        }
        stack[sp++] = std::uint8_t(code);
        firstPixel = code;
        if (m_decNextFree < m_decTableLimit) {
            m_suffix[std::size_t(m_decNextFree)] = std::uint8_t(firstPixel);
            m_prefix[std::size_t(m_decNextFree)] = std::uint16_t(oldCode);
            ++m_decNextFree;
        }
        if (m_decNextFree >= m_decTableLimit && m_decCodeSize < 12) {
            m_decTableLimit = std::int16_t(m_decTableLimit * 2);
            ++m_decCodeSize;
        }
        oldCode = current;
        int stored = 0;
        while (sp > 0 && stored >= 0) stored = put(stack[--sp]);
        if (stored < 0) break;
    }
    if (target && filled > 0) StoreRow(*target, line.data(), filled);
    return 0;
}

std::int32_t CRasterGIF::CountImages(CStream* file, CDecodeBudget& budget, std::uint32_t& screenWidth,
                                     std::uint32_t& screenHeight, std::vector<ImageBlocks>& images)
{
    const std::int32_t start = file->Tell();
    CDecodeBudget* const held = std::exchange(m_budget, &budget);
    m_walkRefused = false;
    ImageDescriptor d;
    while (NextImage(*this, file, screenWidth, screenHeight, d, &budget, m_walkRefused)) {
        images.push_back(ImageBlocks{d.width, d.height, 0});
        if (d.HasLocalTable() && !PassOver(file, d.LocalColorCount() * 3)) break;
        if (file->GetByte() < 0) break;  // the code size
        images.back().dataBytes = SkipSubBlocks(file, &budget, m_walkRefused);
    }
    m_budget = held;
    file->Seek(start, 0);
    return m_walkRefused ? -1 : std::int32_t(images.size());
}

void CRasterGIF::FinishImageData(CStream* file)
{
    // The decoder reads whole sub-blocks, so what it read ahead ends at a sub-block's length byte (or past the
    // end of the data): given back, the rest is passed over by the lengths, as the count did.
    if (m_readFill > m_readPos) file->Seek(-(m_readFill - m_readPos), 1);
    m_readPos = m_readFill = 0;
    if (!m_decDataEnded) SkipSubBlocks(file, m_budget, m_walkRefused);
}

bool CRasterGIF::Cancelled()
{
    SetLastErrorText("Cancelled");
    return false;
}

bool CRasterGIF::Decode(CStream* file)
{
    try {
        return DecodeImages(file);
    } catch (const std::bad_alloc&) {
        SetLastErrorText("CRasterGIF can't allocate memory");
        return false;
    }
}

bool CRasterGIF::DecodeImages(CStream* file)
{
    if (!file) return false;
    std::uint8_t header[13];
    if (file->Read(header, 1, sizeof header) != sizeof header || std::memcmp(header, "GIF8", 4) != 0) return false;
    std::uint32_t screenWidth = Le16(header + 6);
    std::uint32_t screenHeight = Le16(header + 8);
    if (m_info.stopFlag == -1) {
        m_header.biWidth = std::int32_t(screenWidth);
        m_header.biHeight = std::int32_t(screenHeight);
        SetImageType(kFormatGif);
        return true;
    }

    const std::uint32_t globalCount = 2u << (header[10] & 7);
    const bool hasGlobal = (header[10] & 0x80) != 0;
    std::uint8_t globalTable[256 * 3] = {};
    if (hasGlobal && file->Read(globalTable, 3, globalCount) != globalCount) return false;

    m_info.backgroundIndex = -1;
    m_info.gifDisposal = 0;
    m_info.frameDelay = 0;
    std::memset(m_controlBlock, 0, sizeof m_controlBlock);
    // One budget for the whole decode, from the walk that counts the images on. Beyond its allowance, work and
    // memory are paid for by what each image's data decode, once they are decoded.
    CDecodeBudget budget;
    struct BudgetGuard {
        CDecodeBudget*& held;
        ~BudgetGuard() { held = nullptr; }
    } budgetGuard{m_budget};
    m_budget = &budget;
    std::vector<ImageBlocks> images;
    const std::int32_t count = CountImages(file, budget, screenWidth, screenHeight, images);
    if (count < 0) {
        SetLastErrorText(kPictureBeyondDataText);
        return false;
    }
    m_info.frameCount = count;
    if (m_info.frameNumber < 0 || m_info.frameNumber >= count) return false;
    m_info.backgroundIndex = -1;
    m_info.gifDisposal = 0;
    m_info.frameDelay = 0;

    const bool composite =
        !hasGlobal && count > 1 && images[0].width != screenWidth && images[0].height != screenHeight;
    if (composite) m_info.frameNumber = count - 1;
    const bool allFrames = m_info.decodeAllFrames && !composite;
    const std::uint64_t kept = allFrames ? std::uint64_t(count) : 0;
    const std::size_t decoded = allFrames ? std::size_t(count) : std::size_t(m_info.frameNumber) + 1;

    // Each rectangle decoded is painted whole, where its data do not reach as index 0; what no data can reach
    // even at LZW's greatest ratio is left to the allowance, charged before the screen is made, so that images
    // without the data to fill them are refused at once. The decode then pays for what it decodes; the screen
    // and the frames kept, which no data describe, are charged as they are made, and the frames before that
    // against the most the data could pay for.
    std::vector<std::uint64_t> unreachable(decoded, 0);
    std::uint64_t reachable = 0;
    std::uint64_t coded = 0;
    std::uint64_t unpainted = 0;
    // In every-frame mode the decode's output is also the copy of the screen kept for each image (at most a byte
    // a pixel while the screen keeps a palette).
    const std::uint64_t copyBytes = allFrames ? BlockBytes(screenWidth, screenHeight, 8) : 0;
    std::uint64_t output = 0;
    for (std::size_t i = 0; i < decoded; ++i) {
        const std::uint64_t area = std::uint64_t(images[i].width) * images[i].height;
        const std::uint64_t reach =
            std::min(area, SaturatingProduct(images[i].dataBytes, DecodedBytesPerCodedByte(CodingScheme::kLzw)));
        unreachable[i] = area - reach;
        unpainted = SaturatingSum(unpainted, unreachable[i]);
        output = SaturatingSum(output, SaturatingSum(reach, copyBytes));
        coded = SaturatingSum(coded, images[i].dataBytes);
    }
    reachable = std::min(output, SaturatingProduct(coded, DecodedBytesPerCodedByte(CodingScheme::kLzw)));
    if (!budget.ChargeWork(SaturatingProduct(unpainted, kPaintSteps))) {
        SetLastErrorText(kPictureBeyondDataText);
        return false;
    }
    CDecodeBudget most = budget;
    most.PayDecoded(reachable, coded, CodingScheme::kLzw);
    const std::uint64_t screenPixels = std::uint64_t(screenWidth) * screenHeight;

    // The one picture of the decode: the screen as shown after each image (true colour in composite mode).
    CRaster screen;
    screen.CopyInfo(*this);
    auto failed = [this](const CRaster& image) {
        SetLastErrorText(image.GetLastErrorText()[0] ? image.GetLastErrorText() : "CRasterGIF can't allocate memory");
        return false;
    };
    auto unpaid = [this] {
        SetLastErrorText(kPictureBeyondDataText);
        return false;
    };
    auto tooManyFrames = [this] {
        SetLastErrorText(kTooManyFramesText);
        return false;
    };
    // The screen made afresh at `depth` (the old one goes first), or deepened to it (the old one lives until the
    // new one is filled). The first screen, when it is left as made (all index 0), may be made beyond what the
    // budget holds: its block is zeroed by the system as its pages are first touched, which only the first
    // image's decoded rows do before the screen is charged, once they have paid.
    std::uint64_t owed = 0;
    auto make = [&](std::uint32_t depth, bool untouched) {
        const std::uint64_t bytes = BlockBytes(screenWidth, screenHeight, depth);
        budget.ReleaseMemory(screen.IsValid() ? BlockBytes(screenWidth, screenHeight, screen.GetBitsPerPixel()) : 0);
        if (untouched && !budget.AffordsMemory(bytes))
            owed = bytes;
        else if (!budget.ChargeWork(bytes) || !budget.ChargeMemory(bytes))
            return unpaid();
        return screen.Create(screenWidth, screenHeight, depth, kFormatGif) != nullptr || failed(screen);
    };
    auto deepen = [&](std::uint32_t depth) {
        const std::uint64_t before = BlockBytes(screenWidth, screenHeight, screen.GetBitsPerPixel());
        if (!budget.ChargeWork(SaturatingProduct(screenPixels, kDeepenSteps)) ||
            !budget.ChargeMemory(BlockBytes(screenWidth, screenHeight, depth)))
            return unpaid();
        if (!screen.RaiseBitDepth(depth)) return failed(screen);
        budget.ReleaseMemory(before);
        return true;
    };
    if (composite && !make(24, false)) return false;
    std::vector<CRaster*> frames;
    struct FrameListGuard {
        std::vector<CRaster*>& list;
        ~FrameListGuard()
        {
            for (CRaster* f : list) delete f;
        }
    } guard{frames};
    if (allFrames) frames.assign(std::size_t(count), nullptr);

    RowTarget target;
    target.screen = &screen;
    std::uint64_t targetBytes = 0;    // what the target holds for the last image
    std::int32_t remembered = -1;     // background index when the first image was read
    RasterQuad backgroundColour = 0;  // its colour
    std::uint8_t lastDisposal = 0;
    std::uint64_t lastArea = 0;
    RasterQuad lastPalette[256] = {};
    CDecodedPayments payments(CodingScheme::kLzw);
    std::int32_t index = 0;
    for (;;) {
        if (m_info.stopFlag > 0) return Cancelled();
        ImageDescriptor d;
        if (!NextImage(*this, file, screenWidth, screenHeight, d, &budget, m_walkRefused)) {
            if (m_walkRefused) return unpaid();
            break;
        }
        const std::uint64_t area = std::uint64_t(d.width) * d.height;
        std::uint8_t localTable[256 * 3];
        const std::uint8_t* table = hasGlobal ? globalTable : nullptr;
        std::uint32_t colors = hasGlobal ? globalCount : 0;
        if (d.HasLocalTable()) {
            colors = d.LocalColorCount();
            if (file->Read(localTable, 3, colors) != colors) break;
            table = localTable;
        }
        const std::uint32_t depth = colors <= 2 && colors > 0 ? 1 : colors <= 16 && colors > 0 ? 4 : 8;
        const std::uint32_t entries = 1u << depth;
        RasterQuad palette[256] = {};
        if (table)
            for (std::uint32_t i = 0; i < colors; ++i)
                palette[i] = MakeQuad(table[i * 3 + 2], table[i * 3 + 1], table[i * 3]);
        if (m_info.backgroundIndex >= 0)
            for (std::uint32_t i = colors; i < entries; ++i) palette[i] = MakeQuad(255, 255, 255);

        if (!composite && index == 0) {
            const std::uint64_t screenBytes = BlockBytes(screenWidth, screenHeight, depth);
            if (!most.AffordsMemory(SaturatingProduct(screenBytes, SaturatingSum(kept, 1))))
                return most.AffordsMemory(screenBytes) ? tooManyFrames() : unpaid();
            const std::uint8_t fill = std::uint8_t(std::max(m_info.backgroundIndex, 0));
            if (!make(depth, fill == 0)) return false;
            screen.SetPaletteEntries(palette, entries);
            if (fill != 0) screen.FillBits(fill);
            remembered = m_info.backgroundIndex;
            backgroundColour = palette[std::max(remembered, 0)] & 0xFFFFFFu;
        } else if (!composite) {
            // What the previous image asked to be done with it, on the screen as it painted it.
            if (lastDisposal == 2 || lastDisposal == 3) {
                if (!budget.ChargeWork(SaturatingProduct(lastArea, kPaintSteps))) return unpaid();
                target.Dispose(lastDisposal, std::uint8_t(std::max(remembered, 0)), backgroundColour);
            }
            bool sameColours = screen.IsIndexed();
            for (std::uint32_t i = 0; sameColours && i < std::min(entries, screen.GetPaletteEntryCount()); ++i)
                sameColours = ((palette[i] ^ screen.GetPaletteColor(i)) & 0xFFFFFFu) == 0;
            // An image of other colours that leaves nothing earlier visible (it covers the screen and has no
            // transparent index: where its data do not reach, it is index 0) starts the picture afresh in its own
            // palette; one that leaves earlier pixels visible turns the picture to true colour, so that they keep
            // their colours.
            const bool replaces =
                d.Covers(screenWidth, screenHeight) && m_info.backgroundIndex < 0 && m_info.gifDisposal != 3;
            if (!sameColours && replaces) {
                if (!make(depth, false)) return false;
                screen.SetPaletteEntries(palette, entries);
            } else if (sameColours) {
                if (depth > screen.GetBitsPerPixel() && !deepen(depth)) return false;
                screen.SetPaletteEntries(palette, std::min(entries, screen.GetPaletteEntryCount()));
            } else if (screen.IsIndexed() && !deepen(24)) {
                return false;
            }
        }

        // The image's row records, and with disposal 3 the bytes it covers, for as long as it is the last one.
        const bool keep = !composite && m_info.gifDisposal == 3;
        budget.ReleaseMemory(targetBytes);
        targetBytes = SaturatingSum(SaturatingProduct(d.height, kRowRecordBytes), d.width);
        if (keep)
            targetBytes = SaturatingSum(
                targetBytes,
                SaturatingProduct(d.height, (std::uint64_t(d.width) * screen.GetBitsPerPixel() + 7) / 8 + 1));
        if (!budget.ChargeMemory(targetBytes)) return unpaid();
        target.Start(d, composite ? -1 : m_info.backgroundIndex, palette, keep);
        // The data are read once, as far as the rectangle takes them (the decoding stops when it is full), then
        // passed over. Decoding and painting a pixel cost what the pixel pays, charged once it has paid; what
        // the data do not reach is painted at the allowance's cost, beyond what was charged for it at the start.
        if (!budget.ChargeWork(
                SaturatingSum(kImageSteps, SaturatingProduct(images[std::size_t(index)].dataBytes, kCodedByteSteps))))
            return unpaid();
        m_readPos = m_readFill = 0;
        const std::int32_t dataStart = file->Tell();
        std::int32_t badCodes = 0;
        UnpackLzw(file, &target, std::int32_t(d.width), &badCodes);
        if (m_info.stopFlag > 0) return Cancelled();
        const std::int32_t dataEnd = file->Tell() - (m_readFill - m_readPos);
        // A frame kept is the decode's output as much as the pixels painted. An animation's later images are
        // often a few bytes that change a few pixels, so the frames they keep are paid out of all the data
        // decoded so far, within what those bytes can stand for, never out of data not yet decoded.
        const std::uint64_t frameBytes =
            allFrames ? BlockBytes(screenWidth, screenHeight, screen.GetBitsPerPixel()) : 0;
        payments.Pay(budget, SaturatingSum(target.decoded, frameBytes),
                     std::uint64_t(std::max(dataEnd - dataStart, 0)));
        const std::uint64_t rest = area - std::min(target.decoded, area);
        if (!budget.ChargeWork(SaturatingProduct(target.decoded, StepsPerDecodedByte(CodingScheme::kLzw))) ||
            (rest > unreachable[std::size_t(index)] &&
             !budget.ChargeWork(SaturatingProduct(rest - unreachable[std::size_t(index)], kPaintSteps))))
            return unpaid();
        if (owed != 0) {
            const std::uint64_t bytes = std::exchange(owed, 0);
            if (!budget.ChargeWork(bytes) || !budget.ChargeMemory(bytes)) return unpaid();
        }
        target.PaintRest();
        FinishImageData(file);
        if (m_walkRefused) return unpaid();
        std::memcpy(lastPalette, palette, sizeof lastPalette);
        lastArea = area;

        if (!composite) {
            screen.m_info.backgroundIndex = remembered;
            screen.m_info.frameDelay = m_info.frameDelay;
            screen.m_info.gifDisposal = m_info.gifDisposal;
            if (allFrames) {
                const std::uint64_t block = BlockBytes(screenWidth, screenHeight, screen.GetBitsPerPixel());
                if (!budget.ChargeWork(block) || !budget.ChargeMemory(block)) return tooManyFrames();
                auto* copy = new (std::nothrow) CRaster(screen, true, false, true);
                if (!copy || !copy->IsValid()) {
                    delete copy;
                    SetLastErrorText("CRasterGIF can't allocate memory");
                    return false;
                }
                copy->m_info.decodeAllFrames = false;
                frames[std::size_t(index)] = copy;
            }
        }
        lastDisposal = m_info.gifDisposal;
        if (index == m_info.frameNumber && !allFrames) break;
        if (++index >= count) break;
    }

    if (!screen.IsValid()) {
        SetLastErrorText("No image in GIF file");
        return false;
    }
    if (composite) {
        screen.m_info.backgroundIndex = -1;
        if ((m_controlBlock[0] & 1) && m_info.backgroundIndex >= 0) {
            screen.m_info.backgroundColor = lastPalette[m_info.backgroundIndex] & 0xFFFFFFu;
            screen.m_info.backgroundIndex = 0;
        }
    }
    screen.m_info.frameCount = count;
    screen.m_info.frameNumber = m_info.frameNumber;
    screen.m_info.stopFlag = 0;
    if (!TakeOver(screen, false)) return false;
    if (allFrames) {
        auto** list = static_cast<CRaster**>(std::calloc(std::size_t(count), sizeof(CRaster*)));
        if (!list) {
            FreeImageData();
            SetLastErrorText("CRasterGIF can't allocate memory");
            return false;
        }
        for (std::size_t i = 0; i < frames.size(); ++i) list[i] = std::exchange(frames[i], nullptr);
        SetFrames(list, count);
    }
    return true;
}

bool DecodeGif(CRaster& image, CStream& file) { return DecodeWithCodec<CRasterGIF>(image, file); }

bool EncodeGif(CRaster& image, CStream& file) { return EncodeWithCodec<CRasterGIF>(image, file); }

const CodecRow kGifCodecRow = {
    kFormatGif,
    kFormatGif,
    "gif",
    [](const std::uint8_t* head, std::size_t size) { return StartsWith(head, size, "GIF8", 4); },
    IgnoringId<DecodeGif>,
    IgnoringId<EncodeGif>,
    true};
