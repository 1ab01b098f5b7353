#pragma once
// One walk over a JPEG stream's markers, as libjpeg will read them, for JPEG files and for the JPEG streams of
// TIFF pages (new style, one stream a strip or tile; old style, a stream built from tags and strips). The walk
// reads the bytes as a stream, in pieces, and keeps none of the scan data: what it finds bounds what the
// library may allocate and walk before the library reads the same bytes, and the one model of the library's work
// below turns it into steps of the decode budget, for JPEG files and JPEG-in-TIFF alike.
#include <cstddef>
#include <cstdint>

class CStream;

struct JpegStreamFacts {
    bool ended = false;        // the walk reached the end of the image, or a place the library stops at
    bool frame = false;        // a frame header of a process the library decodes
    bool arithmetic = false;   // the frame codes arithmetically
    bool progressive = false;  // the frame is progressive
    std::uint32_t width = 0;   // the frame's size
    std::uint32_t height = 0;
    int components = 0;
    std::uint64_t blocks = 0;              // the frame's coded blocks, over all its components
    int scans = 0;                         // scans that keep the progression
    bool brokenProgression = false;        // a scan sends a coefficient again, or refines it out of turn
    bool emptyScan = false;                // a scan whose data a marker ended holds no byte the entropy decoder reads
    bool smoothed = false;                 // the scans leave a progressive frame's first AC coefficients short of
                                           // their low bits, every DC sent: the library smooths the blocks it puts out
    std::uint64_t codedBytes = 0;          // bytes the entropy decoder reads, over all scans (a stuffed 0xFF 0x00 is
                                           // one; fill bytes and markers count nothing)
    std::uint64_t blocksWalked = 0;        // the blocks of the scans' components, added over the scans
    std::uint64_t dcBlocksWalked = 0;      // the same, of the scans that code the DC coefficient
    std::uint64_t coefficientsWalked = 0;  // each scan's blocks times the coefficients it codes in each
    std::uint64_t bytesWalked = 0;         // bytes fed to the walk up to where it ended
};

class CJpegMarkerWalker {
public:
    CJpegMarkerWalker();
    ~CJpegMarkerWalker();
    CJpegMarkerWalker(const CJpegMarkerWalker&) = delete;
    CJpegMarkerWalker& operator=(const CJpegMarkerWalker&) = delete;

    // Takes the stream's next bytes; pieces may be cut anywhere. Bytes fed after the walk ended are ignored.
    // The stream may continue over several calls from different places: a stream of tables alone (start of
    // image, tables, end of image, as a TIFF page's shared tables) is followed by the stream of the image,
    // from its own start of image, and the walk goes on into it.
    void Feed(const std::uint8_t* data, std::size_t size);
    // Feeds `length` bytes of `file` from `offset` in pieces of a fixed size, stopping early where the walk
    // ends; false when the offset lies past 2 GiB or the file cannot be read there, or when it ends before
    // `length` bytes and the walk did not end first. The file's position is left where it was.
    bool FeedFrom(CStream& file, std::uint64_t offset, std::uint64_t length);
    // What follows is the entropy-coded data of a scan whose headers the walk does not see (old-style
    // JPEG-in-TIFF builds them from tags): a scan of `blocks` blocks, restart markers every `restartInterval`
    // units (0: none, and a restart marker ends the scan's data). The scan counts among the scans and its
    // blocks among those walked; an end of image after it ends the walk.
    void StartScanData(std::uint64_t blocks, std::uint32_t restartInterval);

    bool Ended() const;
    const JpegStreamFacts& Facts() const;

private:
    struct State;
    State* m_state;
};

// libjpeg-turbo's work, in the decode budget's steps (about a nanosecond each in the release build), as the slowest
// files of each kind measure. A scan walks every block of its components whether its data code them or not (a
// Huffman decoder out of data supplies zeros, an arithmetic one decodes them as data): JpegScanSteps for `blocks`
// blocks coding `coefficients` of each one's 64, the DC among them or not. Its data cost their decoding besides
// (JpegDataSteps); arithmetic coding costs more in both, and a progressive scan's data more than a sequential
// one's. A frame of several scans keeps every block's coefficients, which its first scan writes (JpegGatherSteps).
// The frame's blocks are then put out (inverse transform, a progressive frame's smoothing where its scans leave
// coefficients short, upsampling, colour conversion) into 8-bit samples, and a quantiser maps each pixel:
// JpegOutputSteps.
std::uint64_t JpegScanSteps(std::uint64_t blocks, int coefficients, bool dc, bool arithmetic);
std::uint64_t JpegDataSteps(std::uint64_t codedBytes, bool arithmetic, bool progressive);
std::uint64_t JpegGatherSteps(std::uint64_t blocks);
std::uint64_t JpegOutputSteps(const JpegStreamFacts& facts, std::uint64_t outputSamples,
                              std::uint64_t quantisedPixels = 0);
// The whole decode of a stream the walk found, put out into `outputSamples` samples: the sum of the above.
std::uint64_t JpegDecodeSteps(const JpegStreamFacts& facts, std::uint64_t outputSamples,
                              std::uint64_t quantisedPixels = 0);

// Walks a whole JPEG stream from the file's current position, to its end of image or `limit` bytes,
// and returns the file to that position.
JpegStreamFacts WalkJpegStream(CStream& file, std::uint64_t limit = UINT64_MAX);
