#pragma once
// CRaster: the library's in-memory raster, one packed device-independent bitmap (header, palette, bottom-up
// rows) in a single block, plus its information record, optional alpha and selection planes and frames.
// Operations report failure by returning false or null with a text in the last-error field; they never
// print, show or throw.
#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "raster/ExifSummary.h"
#include "raster/ImageFormat.h"

class CStream;
class CRaster;

// The 40-byte bitmap information header, little-endian in the block and in files.
struct BITMAPINFOHEADER {
    std::uint32_t biSize;
    std::int32_t biWidth;
    std::int32_t biHeight;
    std::uint16_t biPlanes;
    std::uint16_t biBitCount;
    std::uint32_t biCompression;
    std::uint32_t biSizeImage;
    std::int32_t biXPelsPerMeter;
    std::int32_t biYPelsPerMeter;
    std::uint32_t biClrUsed;
    std::uint32_t biClrImportant;
};
static_assert(sizeof(BITMAPINFOHEADER) == 40);

// Colours are passed as "quads": blue in the low byte, then green, red, and the fourth (alpha) byte on top.
using RasterQuad = std::uint32_t;
constexpr RasterQuad MakeQuad(std::uint8_t blue, std::uint8_t green, std::uint8_t red, std::uint8_t fourth = 0)
{
    return RasterQuad(blue) | (RasterQuad(green) << 8) | (RasterQuad(red) << 16) | (RasterQuad(fourth) << 24);
}
constexpr std::uint8_t QuadBlue(RasterQuad q) { return std::uint8_t(q); }
constexpr std::uint8_t QuadGreen(RasterQuad q) { return std::uint8_t(q >> 8); }
constexpr std::uint8_t QuadRed(RasterQuad q) { return std::uint8_t(q >> 16); }
constexpr std::uint8_t QuadFourth(RasterQuad q) { return std::uint8_t(q >> 24); }

// COLORREF: red in the low byte. Returns the quad with red and blue exchanged, fourth byte 0.
RasterQuad ColorRefToQuad(std::uint32_t colorRef);
// grey(first) - grey(second), grey = (red*306 + green*601 + blue*117) >> 10.
int ComparePaletteBrightness(RasterQuad first, RasterQuad second);

// Selection box in stored coordinates: left <= x < right, bottom <= stored row < top.
struct SelectionBox {
    std::int32_t left;
    std::int32_t top;
    std::int32_t right;
    std::int32_t bottom;
};

struct ImageInfo {
    std::uint32_t rowStride;
    std::uint8_t* firstRow;    // stored row 0 inside the block
    const CRaster* dataOwner;  // set while the image only shares another image's data
    ImageFormatId typeId;
    char lastError[256];
    std::int32_t progress;
    std::int32_t stopFlag;         // 0 run; other values stop long loops; -1 asks decoders for the size only
    std::int32_t backgroundIndex;  // transparent palette index, -1 none
    RasterQuad backgroundColor;    // transparent colour of a true-colour image
    float quality;                 // 0-100 for JPEG, JPEG-in-TIFF, JPEG-2000
    std::uint8_t jpegScale;
    std::int32_t frameNumber;
    std::int32_t frameCount;
    std::uint32_t frameDelay;
    std::int32_t xDpi;
    std::int32_t yDpi;
    SelectionBox selectionBox;
    bool paletteAlpha;  // palette fourth bytes carry alpha
    std::int32_t xOffset;
    std::int32_t yOffset;
    std::uint32_t codecOptions[kCodecOptionSlots];
    std::uint8_t gifDisposal;
    bool decodeAllFrames;
    ExifSummary exif;
};

// A view of an 8-bit index raster handed over by the platform layer's drawing canvas, imported by
// CRaster::ImportBitmapHandle in place of a platform bitmap handle.
// raster/CanvasView.h makes one from a platform CIndexCanvas.
struct IndexBitmapView {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    const std::uint8_t* topRow = nullptr;  // first byte of the picture's top row
    std::int64_t stride = 0;               // bytes from one row to the next row down (negative for bottom-up)
    RasterQuad palette[256] = {};          // quads; fourth bytes are ignored
    std::uint32_t paletteCount = 0;        // entries of `palette` in use
};

class CRaster {
public:
    explicit CRaster(ImageFormatId typeId = kFormatNone);
    CRaster(std::uint32_t width, std::uint32_t height, std::uint32_t bitsPerPixel, ImageFormatId typeId);
    CRaster(const CRaster& source, bool copyPixels, bool copySelection, bool copyAlpha);
    virtual ~CRaster();
    CRaster(const CRaster&) = delete;
    CRaster& operator=(const CRaster&) = delete;

    // --- lifetime
    void InitDefaults(ImageFormatId typeId);
    std::uint8_t* Create(std::uint32_t width, std::uint32_t height, std::uint32_t bitsPerPixel, ImageFormatId typeId);
    bool CreateFromPixelBuffer(const std::uint8_t* buffer, std::uint32_t width, std::uint32_t height,
                               std::uint32_t bitsPerPixel, std::uint32_t bufferStride, bool flip);
    bool FreeImageData();
    bool FreeFrames();
    bool IsValid() const { return m_pDib != nullptr; }

    // --- copying and moving
    void CopyInfo(const CRaster& source);
    void CopyFrom(const CRaster& source, bool copyPixels, bool copySelection, bool copyAlpha);
    bool TakeOver(CRaster& source, bool takeFrames);
    void ShareDataOf(const CRaster* source);
    bool IsSharing() const { return m_info.dataOwner != nullptr; }

    // --- header and record
    std::uint32_t GetWidth() const { return std::uint32_t(m_header.biWidth); }
    std::uint32_t GetHeight() const { return std::uint32_t(m_header.biHeight); }
    std::uint16_t GetBitsPerPixel() const { return m_header.biBitCount; }
    std::uint32_t GetRowStride() const { return m_info.rowStride; }
    std::uint32_t GetPaletteEntryCount() const { return m_header.biClrUsed; }
    std::uint32_t GetPaletteByteSize() const { return m_header.biClrUsed * 4; }
    bool IsIndexed() const { return m_header.biClrUsed != 0; }
    std::uint8_t* GetPackedDib() const { return m_pDib; }
    std::uint64_t GetPackedDibSize() const;
    std::uint8_t* GetRowPointer(std::uint32_t row) const;
    const BITMAPINFOHEADER& GetHeader() const { return m_header; }
    ImageInfo& GetInfo() { return m_info; }
    const ImageInfo& GetInfo() const { return m_info; }
    ImageFormatId GetImageType() const { return m_info.typeId; }
    bool SetImageType(ImageFormatId typeId);
    std::int32_t GetHorizontalDpi() const { return m_info.xDpi; }
    std::int32_t GetVerticalDpi() const { return m_info.yDpi; }
    void SetHorizontalDpi(std::int32_t dpi);
    void SetVerticalDpi(std::int32_t dpi);
    std::uint8_t GetJpegQuality() const;
    void SetJpegQuality(std::uint8_t quality);
    std::uint8_t GetJpegDecodeScale() const { return m_info.jpegScale; }
    std::int32_t GetFrameCount() const { return m_info.frameCount; }
    void SetStopFlag(std::int32_t value) { m_info.stopFlag = value; }
    void SetFrameOffset(std::int32_t x, std::int32_t y);
    std::uint8_t GetGifDisposal() const { return m_info.gifDisposal; }
    void SetGifDisposal(std::uint8_t disposal) { m_info.gifDisposal = disposal; }
    void SetDecodeAllFrames(bool all) { m_info.decodeAllFrames = all; }
    std::uint32_t GetCodecOption(ImageFormatId typeId = kFormatNone) const;
    bool SetCodecOption(std::uint32_t value, ImageFormatId typeId = kFormatNone);
    const char* GetLastErrorText() const { return m_info.lastError; }
    // Copies at most 255 characters; a null text clears.
    void SetLastErrorText(const char* text);
    std::int32_t GetBackgroundIndex() const { return m_info.backgroundIndex; }
    void SetBackgroundIndex(std::int32_t index);
    void SetBackgroundColor(RasterQuad color);
    bool HasBackgroundIndex() const { return m_info.backgroundIndex >= 0; }
    RasterQuad GetTransparentColor() const;

    // --- byte order (files are little-endian)
    static std::uint16_t LittleEndian16(std::uint16_t value);
    static std::uint32_t LittleEndian32(std::uint32_t value);
    static void LittleEndianHeader(BITMAPINFOHEADER& header);

    // --- files and codec dispatch
    bool CheckEncodeTarget(const CStream* file);  // true = cannot encode (message set)
    bool Encode(CStream* file, ImageFormatId typeId);
    bool Decode(CStream* file, ImageFormatId typeId);
    bool EncodeToStream(std::FILE* stream, ImageFormatId typeId);
    bool DecodeFromStream(std::FILE* stream, ImageFormatId typeId);
    bool SaveToPath(const char* path, ImageFormatId typeId);
    bool LoadFromPath(const char* path, ImageFormatId typeId);

    // --- bitmap import, bit depth, transforms
    bool ImportBitmapHandle(const IndexBitmapView* bitmap, bool keepAlpha = false);
    static bool BitmapHasAlpha(const IndexBitmapView* bitmap);
    bool RaiseBitDepth(std::uint32_t bitsPerPixel);
    bool FlipRows(bool flipSelection = true, bool flipAlpha = true);
    bool MirrorColumns(bool mirrorSelection = true, bool mirrorAlpha = true);
    bool TurnCounterClockwise(CRaster* target = nullptr);
    bool TurnClockwise(CRaster* target = nullptr);
    bool InvertColors();
    // Expands 16- or 32-bit bitfield pixels into this 24-bit image, last row and pixel first, so the
    // source may be this image's own pixel data. Source rows: 16 bits ((width+1)/2)*4 bytes, 32 bits width*4.
    bool UnpackBitfieldPixels(const std::uint8_t* source, std::uint32_t redMask, std::uint32_t greenMask,
                              std::uint32_t blueMask, std::uint32_t bits);

    // --- alpha plane (width*height bytes, stored row order, 255 opaque)
    bool HasAlpha() const { return m_pAlpha != nullptr; }
    bool CreateAlpha();
    void DeleteAlpha();
    void InvertAlpha();
    bool CopyAlphaFrom(const CRaster& source);
    void SetAlpha(std::int32_t x, std::int32_t y, std::uint8_t value);
    std::uint8_t GetAlpha(std::int32_t x, std::int32_t y) const;
    std::uint8_t GetAlphaFast(std::int32_t x, std::int32_t y) const
    {
        return m_pAlpha[std::size_t(y) * GetWidth() + std::size_t(x)];
    }
    std::uint8_t* GetAlphaPointer(std::int32_t x, std::int32_t y) const;
    std::uint8_t* GetAlphaPlane() const { return m_pAlpha; }
    bool HasPaletteAlpha() const;
    // Stored row `y` of a 24-bit image with an alpha plane as blue, green, red, alpha (width * 4 bytes).
    void GetRowWithAlpha(std::uint32_t y, std::uint8_t* bgra) const;
    bool FlipAlpha();
    bool MirrorAlpha();

    // --- selection plane
    bool HasSelection() const { return m_pSelection != nullptr; }
    bool CreateSelection();
    bool DeleteSelection();
    bool IsSelected(std::int32_t x, std::int32_t y) const;
    void SetSelectionValue(std::int32_t x, std::int32_t y, std::uint8_t value);
    std::uint8_t GetSelectionValueFast(std::int32_t x, std::int32_t y) const
    {
        return m_pSelection[std::size_t(y) * GetWidth() + std::size_t(x)];
    }
    std::uint8_t* GetSelectionPlane() const { return m_pSelection; }
    bool CopySelectionFrom(const CRaster& source);
    bool FlipSelection();
    bool MirrorSelection();

    // --- palette
    RasterQuad* GetPalette() const;
    RasterQuad GetPaletteColor(std::uint32_t index) const;
    bool GetPaletteRgb(std::uint32_t index, std::uint8_t* red, std::uint8_t* green, std::uint8_t* blue) const;
    void SetPaletteColor(std::uint32_t index, std::uint8_t red, std::uint8_t green, std::uint8_t blue,
                         std::uint8_t fourth = 0);
    void SetPaletteEntry(std::uint32_t index, RasterQuad color);
    void SetPaletteEntries(const RasterQuad* colors, std::uint32_t count);
    void SetPaletteFromTriples(const std::uint8_t* rgbTriples, std::uint32_t count);
    void SetPaletteChannels(std::uint32_t count, const std::uint8_t* red, const std::uint8_t* green,
                            const std::uint8_t* blue);
    void SetGreyPalette();
    bool IsGreyScale() const;
    void SwapPaletteIndices(std::uint8_t index1, std::uint8_t index2);
    std::uint8_t FindClosestPaletteIndex(RasterQuad color) const;
    std::uint32_t GetImportantColorCount() const { return m_header.biClrImportant; }
    void SetImportantColorCount(std::uint32_t count);

    // --- pixels (x, stored row y; y = 0 is the bottom of the picture)
    bool IsInside(std::int32_t x, std::int32_t y) const;
    std::uint8_t GetPixelIndex(std::int32_t x, std::int32_t y) const;
    std::uint8_t GetPixelIndexFast(std::int32_t x, std::int32_t y) const;
    void SetPixelIndex(std::int32_t x, std::int32_t y, std::uint8_t index);
    void SetPixelIndexFast(std::int32_t x, std::int32_t y, std::uint8_t index);
    RasterQuad GetPixelColor(std::int32_t x, std::int32_t y, bool withAlpha = true) const;
    RasterQuad GetPixelColorFast(std::int32_t x, std::int32_t y, bool withAlpha = true) const;
    void SetPixelColor(std::int32_t x, std::int32_t y, RasterQuad color, bool setAlpha = false);
    void SetPixelColorFast(std::int32_t x, std::int32_t y, RasterQuad color, bool setAlpha = false);
    void SetPixelColorRgb(std::int32_t x, std::int32_t y, std::uint32_t colorRef);
    std::uint8_t* GetPixelPointer(std::int32_t x, std::int32_t y) const;
    void FillBits(std::uint8_t value);
    void SwapRowRedBlue(std::uint8_t* row, std::uint32_t length) const;

    // --- frames (filled by the GIF decoder, read by the GIF encoder)
    CRaster** GetFrames() const { return m_ppFrames; }
    // Installs an owned list of frameCount entries (entries may be null), freeing any old list.
    bool SetFrames(CRaster** frames, std::int32_t frameCount);

    // Largest block the library creates: every size field of the header and of a BMP file is 32 bits.
    static constexpr std::uint64_t kMaxBlockBytes = 0xFFFFFFFFull - 14;
    // Whether CRaster::Create can make a picture of this size and depth (width and height at least 1):
    // decoders ask before they read the body a header announces.
    static bool SizeFits(std::uint32_t width, std::uint32_t height, std::uint32_t bitsPerPixel);
    // The message of a decoder that refuses a picture its file cannot hold.
    static constexpr char kPictureBeyondDataText[] = "image larger than its file can hold";

public:
    // Members in their historical order; codecs read and write them directly.
    std::uint8_t* m_pDib = nullptr;  // packed DIB: header, palette, rows
    BITMAPINFOHEADER m_header{};     // authoritative header, copied into the block by Create
    ImageInfo m_info{};
    std::uint8_t* m_pSelection = nullptr;  // width*height bytes or null
    std::uint8_t* m_pAlpha = nullptr;      // width*height bytes or null
    CRaster** m_ppFrames = nullptr;        // owned frame list or null

private:
    // Entries of m_ppFrames. Kept apart from ImageInfo's frame count, which decoders also set for pages
    // and icons they do not keep, and which CopyInfo overwrites.
    std::int32_t m_frameListLength = 0;

    bool Turn(CRaster* target, bool clockwise);
    // Work shared by the alpha and selection planes; `plane` is m_pAlpha or m_pSelection, `fill` the value
    // of a new plane.
    bool CopyPlaneFrom(std::uint8_t*& plane, const std::uint8_t* sourcePlane, const CRaster& source, int fill);
    bool MirrorPlane(std::uint8_t* plane);
};

// Walks an image's stored rows, usually from the top of the picture down.
class ImageRowCursor {
public:
    void Attach(CRaster* image);
    std::uint8_t* GoToRow(std::int32_t y);
    std::uint8_t* GoToTopRow();
    bool NextRowDown();
    std::uint8_t* Row() const { return m_row; }
    std::int32_t RowNumber() const { return m_rowNumber; }

private:
    CRaster* m_image = nullptr;
    std::int32_t m_rowNumber = 0;
    std::uint8_t* m_row = nullptr;
};
