#pragma once
// GIF files. The codec object carries the state of both directions: the encoder (single image, tiled true
// colour, frames) and the decoder (interlace, disposal methods, every-frame and true-colour composite modes).
#include <cstdint>
#include <vector>

#include "raster/Raster.h"
#include "raster/Stream.h"

class CDecodeBudget;

class CRasterGIF : public CRaster {
public:
    CRasterGIF();
    ~CRasterGIF() override;

    // Writes the image as GIF; false with the last-error text on any failure, a failed write included.
    bool Encode(CStream* file);
    void SetLoopCount(std::uint32_t count) { m_loopCount = count; }

    // Reads the file's frame (ImageInfo::frameNumber), composed over the earlier frames by their disposal
    // methods, or every frame with ImageInfo::decodeAllFrames. False without a text for a wrong signature,
    // a frame number outside the images, or a cancel; false with a text when the decode budget cannot take
    // the screen, the painting of the images' rectangles or the frames kept in every-frame mode beyond what
    // the images' data pay for, or when memory runs out. Every-frame mode refused for the frames it would keep
    // (each a copy of the screen), where the screen alone would fit, says kTooManyFramesText.
    bool Decode(CStream* file);
    static constexpr char kTooManyFramesText[] = "CRasterGIF: too many frames to keep";

    // Where an image's decoded rows are painted (defined with the decoder).
    struct RowTarget;

    // An image the block walk found: its rectangle and the bytes of its data sub-blocks.
    struct ImageBlocks {
        std::uint32_t width = 0;
        std::uint32_t height = 0;
        std::uint64_t dataBytes = 0;
    };

    // The decoder's parts. An extension after its 0x21; false when its label or a known block is short, or when
    // the decode budget (m_budget, when set) cannot pay for passing over its sub-blocks.
    bool ReadExtension(CStream* file);
    // Images in the file from the current position (the stream returns there), in `images`. The walk passes over
    // an image's data by the lengths of their sub-blocks without decoding them, so that it meets each byte of the
    // file once, and charges `budget` as it goes. A screen of 0 x 0 takes the first image's size. -1 when the
    // budget cannot pay for the walk.
    std::int32_t CountImages(CStream* file, CDecodeBudget& budget, std::uint32_t& screenWidth,
                             std::uint32_t& screenHeight, std::vector<ImageBlocks>& images);
    // One byte of image data through the read-ahead buffer, -1 at the end of the file.
    int ReadDataByte(CStream* file);
    // The next code from the data sub-blocks; the end code at a zero-length block, -1 when the data is short.
    int ReadCode(CStream* file);
    // Decodes one image's data, painting its rows into `target` (null: only reads past them) until its rectangle
    // is full. 0 when done, negative when the data cannot start (-5 line width, -20 code size, -10 memory). Codes
    // beyond the table are counted in `badCodes`.
    int UnpackLzw(CStream* file, RowTarget* target, std::int32_t lineWidth, std::int32_t* badCodes);
    // Paints one decoded line of 8-bit indexes (`length` of them) at the target's next row (in interlace
    // order); -1 past its last row.
    static int StoreRow(RowTarget& target, const std::uint8_t* line, std::int32_t length);

    // The encoder's parts, in file order.
    void WriteHeader(CStream* file);
    void WriteControlExtension(CStream* file);
    void WriteComment(CStream* file);
    void WriteLoopExtension(CStream* file);
    void WriteImage(CStream* file, bool localColorTable);
    bool EncodeTiles(CStream* file);
    bool EncodeFrames(CStream* file, CRaster** frames, std::int32_t count, bool localColorTables,
                      bool perFrameDisposal);

    // Next palette index in file order (top row first, left to right), -1 after the last pixel.
    int NextPixel();

    // The three compressors; `initBits` is the minimum code size + 1.
    void PackLzw(int initBits);
    void PackLiteral(int initBits);
    void PackRuns(int initBits);

    // Codec option of the GIF slot choosing the compressor.
    static constexpr std::uint32_t kOptionLiteral = 1;
    static constexpr std::uint32_t kOptionRuns = 2;
    // Largest width, height and position the 16-bit fields of the format hold.
    static constexpr std::uint32_t kMaxDimension = 0xFFFF;

    static constexpr int kHashSize = 5003;
    static constexpr int kMaxCodes = 4096;

    // Flags byte, delay (16-bit little-endian), transparent index of the graphic control extension.
    std::uint8_t m_controlBlock[4] = {};
    char m_comment[256] = {};  // NUL-terminated; written as a comment extension when not empty
    std::uint32_t m_loopCount = 0;

protected:
    // Output with error tracking: the first failed write marks the whole encode as failed.
    void PutByte(CStream* file, std::uint8_t byte);
    void PutWord(CStream* file, std::uint32_t value);
    void PutBytes(CStream* file, const void* bytes, std::size_t count);
    void PutPaletteTable(CStream* file);
    // Ends an image's data: flushes the stream and turns a stream error into a failed encode.
    void CheckStream(CStream* file);
    // Ends the file: the trailer, then the stream check; false with the last-error text when any write of
    // the encode failed.
    bool WriteTrailer(CStream* file);
    bool CheckFits(const CRaster& image, std::int32_t x, std::int32_t y);
    bool Cancelled();
    // After an image's data, however their decoding ended: the read-ahead given back and the rest of the
    // sub-blocks passed over, at the block that follows them, where the walk that counted the images went.
    void FinishImageData(CStream* file);
    // The decode proper; Decode turns running out of memory into a failure.
    bool DecodeImages(CStream* file);

    // Sets the code output of the LZW and literal compressors up for a new image: initial code width,
    // clear and end codes, first free code, empty accumulator and packet.
    void StartCodes(int initBits);
    void OutputCode(int code);
    void CharOut(std::uint8_t byte);
    void FlushPacket();
    void ClearHash();

    // Pixel cursor.
    std::int32_t m_curX = 0;
    std::int32_t m_curY = 0;
    std::int64_t m_pixelsLeft = 0;
    const std::uint8_t* m_curRow = nullptr;
    std::int32_t m_curWidth = 0;
    std::uint32_t m_curBpp = 0;

    // Code output of the LZW and literal compressors.
    std::uint32_t m_curAccum = 0;
    std::int32_t m_curBits = 0;
    std::int32_t m_nBits = 0;
    std::int32_t m_maxCode = 0;
    std::int32_t m_freeEnt = 0;
    std::int32_t m_clearFlag = 0;
    std::int32_t m_initBits = 0;
    std::int32_t m_clearCode = 0;
    std::int32_t m_eofCode = 0;
    CStream* m_file = nullptr;
    std::int32_t m_packetCount = 0;

    // Read-ahead of the decoder.
    std::int32_t m_readPos = 0;
    std::int32_t m_readFill = 0;
    // Code state of the LZW decoder.
    std::int16_t m_decCodeSize = 0;
    std::int16_t m_decClearCode = 0;
    std::int16_t m_decEndCode = 0;
    std::int16_t m_decFirstFree = 0;
    std::int16_t m_decTableLimit = 0;
    std::int16_t m_decNextFree = 0;
    std::int16_t m_decBitsLeft = 0;
    std::int16_t m_decCurrentByte = 0;
    std::uint8_t* m_blockPointer = nullptr;
    std::int32_t m_blockCount = 0;
    std::uint32_t m_decBitAccum = 0;
    bool m_decDataEnded = false;  // the zero-length block that ends the image data has been read

    // The decode's budget, which the walk over the blocks charges, and whether it refused.
    CDecodeBudget* m_budget = nullptr;
    bool m_walkRefused = false;

    // Tables, allocated once per codec object.
    std::vector<std::uint8_t> m_readBuffer;    // 16,384
    std::vector<std::uint8_t> m_decoderStack;  // 4,096
    std::vector<std::uint8_t> m_suffix;        // 4,096
    std::vector<std::uint16_t> m_prefix;       // 4,096
    std::vector<std::int32_t> m_hashTable;     // 5,003
    std::vector<std::uint16_t> m_codeTable;    // 5,003
    std::vector<std::uint8_t> m_blockBuffer;   // 257
    std::vector<std::uint8_t> m_packet;        // 256

    bool m_writeFailed = false;  // a write or the stream failed
};
