// The streaming walk over a JPEG stream's markers, following the library's marker reader and its entropy
// decoders' reading of scan data.
//
// What the entropy decoders read of a scan: every byte up to the marker that ends its data, where 0xFF 0x00
// is one byte (a stuffed 0xFF) and fill bytes, 0xFF before a marker or before the stuffed zero, are passed
// over. A restart marker ends an interval's data when the scan has a restart interval; without one it ends
// the scan's data, and the library's marker reader then passes over what follows (data, stuffed zeros and
// further restart markers alike) to the next marker that is not a restart marker.
#include "raster/JpegMarkers.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <vector>

// jpeglib.h needs FILE and size_t declared first.
#include <jpeglib.h>

#include "raster/Stream.h"
#include "raster/StreamBytes.h"

namespace {

constexpr int kMarkerTem = 0x01;
constexpr int kMarkerSoi = 0xD8;
constexpr int kMarkerEoi = 0xD9;
constexpr int kMarkerSos = 0xDA;
constexpr int kMarkerDri = 0xDD;

// The file is read in pieces of this size, whatever its length.
constexpr std::size_t kPieceBytes = std::size_t(64) << 10;
// The longest segment the walk keeps: a frame header of 255 components. Longer frame, scan and restart
// interval segments are refused by the library.
constexpr std::size_t kKeptBytes = 6 + 3 * 255;

bool IsRestart(int marker) { return marker >= JPEG_RST0 && marker <= JPEG_RST0 + 7; }

// Frame headers of the processes the library decodes: baseline, extended and progressive, Huffman or
// arithmetic coded.
bool IsDecodedFrame(int marker)
{
    return marker == 0xC0 || marker == 0xC1 || marker == 0xC2 || marker == 0xC9 || marker == 0xCA;
}

// Markers the library stops at with an error: frames of processes it does not decode (lossless, hierarchical),
// and the reserved codes it takes for extensions it does not know.
bool StopsTheLibrary(int marker)
{
    if (marker == 0xC3 || (marker >= 0xC5 && marker <= 0xC8) || marker == 0xCB || (marker >= 0xCD && marker <= 0xCF))
        return true;
    return (marker >= 0x02 && marker <= 0xBF) || marker == 0xDE || marker == 0xDF || (marker >= 0xF0 && marker <= 0xFD);
}

struct FrameComponent {
    int id;
    std::uint64_t blocks;
    std::int8_t bits[DCTSIZE2];  // the low bit a scan has brought the coefficient to; -1 before its first
};

// The blocks of one component of a `width` x `height` frame, sampled `h` x `v` where the frame's largest
// sampling is `hMax` x `vMax`.
std::uint64_t ComponentBlocks(std::uint64_t width, std::uint64_t height, std::uint64_t h, std::uint64_t v,
                              std::uint64_t hMax, std::uint64_t vMax)
{
    return ((width * h + hMax * DCTSIZE - 1) / (hMax * DCTSIZE)) *
           ((height * v + vMax * DCTSIZE - 1) / (vMax * DCTSIZE));
}

}  // namespace

struct CJpegMarkerWalker::State {
    enum class Phase {
        kSoi,         // the stream's first byte, 0xFF
        kSoiCode,     // its second, the start of image
        kSeek,        // between segments: passing over anything up to a 0xFF
        kMarkerCode,  // after a 0xFF between segments
        kLength,      // a segment's length field
        kKeep,        // a segment the walk reads
        kSkip,        // a segment the walk passes over
        kScan,        // a scan's entropy-coded data
        kScanMarker,  // after a 0xFF in a scan's data
        kEnded,
    };
    Phase phase = Phase::kSoi;
    JpegStreamFacts facts;

    int marker = 0;  // the segment being read
    std::uint8_t lengthField[2] = {};
    std::size_t have = 0;         // bytes of the length field or of the kept segment so far
    std::uint64_t remaining = 0;  // bytes of the segment still to come
    std::uint8_t kept[kKeptBytes] = {};
    std::size_t keptLength = 0;

    FrameComponent comps[MAX_COMPONENTS] = {};
    int count = 0;
    std::uint32_t restartInterval = 0;  // the last restart interval segment's
    std::uint32_t scanRestart = 0;      // the current scan's
    std::uint64_t scanBytes = 0;        // the current scan's entropy-coded bytes

    void Stop() { phase = Phase::kEnded, facts.ended = true; }
    void OnMarker(int code);
    void OnSegment();
    bool ReadFrame();
    int TakeScan();
    void NoteSmoothing();
    void BeginScan(std::uint32_t interval);
    void EndScan();
    // A scan walks `blocks` blocks, coding `coefficients` coefficients of each, the DC among them or not.
    void Walk(std::uint64_t blocks, bool dc, int coefficients)
    {
        facts.blocksWalked = SaturatingSum(facts.blocksWalked, blocks);
        if (dc) facts.dcBlocksWalked = SaturatingSum(facts.dcBlocksWalked, blocks);
        facts.coefficientsWalked =
            SaturatingSum(facts.coefficientsWalked, SaturatingProduct(blocks, std::uint64_t(coefficients)));
    }
    void Count(std::uint64_t bytes)
    {
        scanBytes += bytes;
        facts.codedBytes += bytes;
    }
};

void CJpegMarkerWalker::State::OnMarker(int code)
{
    if (code == kMarkerEoi) {
        // A stream of tables alone (a TIFF file's shared tables) ends before the stream whose image it serves.
        if (!facts.frame && facts.scans == 0) {
            phase = Phase::kSoi;
            return;
        }
        Stop();
        return;
    }
    if (code == kMarkerSoi || StopsTheLibrary(code)) {
        Stop();
        return;
    }
    if (IsRestart(code) || code == kMarkerTem) {
        phase = Phase::kSeek;
        return;
    }
    marker = code;
    have = 0;
    phase = Phase::kLength;
}

// Reads a frame header; false when the library would refuse it.
bool CJpegMarkerWalker::State::ReadFrame()
{
    const std::uint8_t* seg = kept;
    if (keptLength < 6) return false;
    const std::uint64_t height = LoadBe16(seg + 1);
    const std::uint64_t width = LoadBe16(seg + 3);
    const int n = seg[5];
    if (n < 1 || n > MAX_COMPONENTS || keptLength != 6 + 3 * std::size_t(n)) return false;
    std::uint64_t hMax = 1, vMax = 1;
    for (int c = 0; c < n; ++c) {
        hMax = std::max<std::uint64_t>(hMax, seg[7 + 3 * c] >> 4);
        vMax = std::max<std::uint64_t>(vMax, seg[7 + 3 * c] & 15);
    }
    std::uint64_t blocks = 0;
    for (int c = 0; c < n; ++c) {
        const std::uint64_t h = seg[7 + 3 * c] >> 4;
        const std::uint64_t v = seg[7 + 3 * c] & 15;
        comps[c].id = seg[6 + 3 * c];
        comps[c].blocks = ComponentBlocks(width, height, h, v, hMax, vMax);
        std::fill(std::begin(comps[c].bits), std::end(comps[c].bits), std::int8_t(-1));
        blocks += comps[c].blocks;
    }
    count = n;
    facts.frame = true;
    facts.arithmetic = marker == 0xC9 || marker == 0xCA;
    facts.progressive = marker == 0xC2 || marker == 0xCA;
    facts.width = std::uint32_t(width);
    facts.height = std::uint32_t(height);
    facts.components = n;
    facts.blocks = blocks;
    return true;
}

// Every scan walks every block of its components, even one that codes them all in a few bytes, so the number
// of scans bounds the decoder's time. A valid progression sends each coefficient of each component once and
// then refines it a bit at a time, one bit fewer each scan, from at most 13 bits down: at most 14 scans for
// each of a component's 64 coefficients (a sequential file, one scan a component). A scan that sends a
// coefficient again, or refines it out of turn, has no place in the picture; the library only warns of some
// of these and takes the repeats of a complete coefficient without a word.
//
// Takes one scan header into the progression. 1: the scan has its place; 0: it breaks the progression;
// -1: the library refuses the header itself (it says why when it gets there).
int CJpegMarkerWalker::State::TakeScan()
{
    const std::uint8_t* seg = kept;
    const std::size_t length = keptLength;
    const int inScan = length > 0 ? seg[0] : 0;
    if (inScan < 1 || inScan > MAX_COMPS_IN_SCAN || length != 4 + 2 * std::size_t(inScan)) return -1;
    const int ss = seg[1 + 2 * inScan], se = seg[2 + 2 * inScan];
    const int ah = seg[3 + 2 * inScan] >> 4, al = seg[3 + 2 * inScan] & 15;
    FrameComponent* scanned[MAX_COMPS_IN_SCAN];
    for (int i = 0; i < inScan; ++i) {
        scanned[i] = nullptr;
        for (int c = 0; c < count; ++c)
            if (comps[c].id == seg[1 + 2 * i]) scanned[i] = &comps[c];
        if (!scanned[i]) return -1;
        for (int j = 0; j < i; ++j)
            if (scanned[j] == scanned[i]) return -1;
    }
    const bool progressive = facts.progressive;
    if (progressive) {
        const bool dc = ss == 0;
        if ((dc && se != 0) || (!dc && (ss > se || se >= DCTSIZE2 || inScan != 1)) || (ah != 0 && al != ah - 1) ||
            al > 13)
            return -1;
    }
    // A sequential scan sends all of its components' coefficients, whatever its header says.
    const int first = progressive ? ss : 0;
    const int last = progressive ? se : DCTSIZE2 - 1;
    const int from = progressive ? ah : 0;
    const int bringsTo = progressive ? al : 0;
    for (int i = 0; i < inScan; ++i) {
        std::int8_t* bits = scanned[i]->bits;
        if (first > 0 && bits[0] < 0) return 0;  // no AC band before the component's DC
        for (int k = first; k <= last; ++k) {
            if (from == 0 ? bits[k] >= 0 : bits[k] != from) return 0;
            bits[k] = std::int8_t(bringsTo);
        }
        Walk(scanned[i]->blocks, first == 0, last - first + 1);
    }
    if (progressive) NoteSmoothing();
    return 1;
}

// The library smooths a progressive frame's blocks as it puts them out once every component's DC is sent, while
// any of the first nine AC coefficients of a component is unsent or short of its low bits.
void CJpegMarkerWalker::State::NoteSmoothing()
{
    bool dcSent = true, coarse = false;
    for (int c = 0; c < count; ++c) {
        dcSent = dcSent && comps[c].bits[0] >= 0;
        for (int k = 1; k < 10; ++k) coarse = coarse || comps[c].bits[k] != 0;
    }
    facts.smoothed = dcSent && coarse;
}

void CJpegMarkerWalker::State::BeginScan(std::uint32_t interval)
{
    ++facts.scans;
    scanRestart = interval;
    scanBytes = 0;
    phase = Phase::kScan;
}

void CJpegMarkerWalker::State::EndScan()
{
    if (scanBytes == 0) facts.emptyScan = true;
}

void CJpegMarkerWalker::State::OnSegment()
{
    phase = Phase::kSeek;
    if (IsDecodedFrame(marker)) {
        // A second frame is an error of the library's.
        if (facts.frame || !ReadFrame()) Stop();
        return;
    }
    if (marker == kMarkerDri) {
        if (keptLength != 2) {
            Stop();
            return;
        }
        restartInterval = LoadBe16(kept);
        return;
    }
    if (marker == kMarkerSos) {
        if (!facts.frame) {
            Stop();
            return;
        }
        const int taken = TakeScan();
        if (taken <= 0) {
            facts.brokenProgression = taken == 0;
            Stop();
            return;
        }
        BeginScan(restartInterval);
    }
}

CJpegMarkerWalker::CJpegMarkerWalker() : m_state(new State) {}

CJpegMarkerWalker::~CJpegMarkerWalker() { delete m_state; }

bool CJpegMarkerWalker::Ended() const { return m_state->phase == State::Phase::kEnded; }

const JpegStreamFacts& CJpegMarkerWalker::Facts() const { return m_state->facts; }

void CJpegMarkerWalker::StartScanData(std::uint64_t blocks, std::uint32_t restartInterval)
{
    State& s = *m_state;
    if (s.phase == State::Phase::kEnded) return;
    if (s.phase == State::Phase::kScan || s.phase == State::Phase::kScanMarker) s.EndScan();
    s.Walk(blocks, true, DCTSIZE2);
    s.BeginScan(restartInterval);
}

void CJpegMarkerWalker::Feed(const std::uint8_t* data, std::size_t size)
{
    using Phase = State::Phase;
    State& s = *m_state;
    std::size_t i = 0;
    while (i < size && s.phase != Phase::kEnded) {
        switch (s.phase) {
        case Phase::kSoi:
            if (data[i++] != 0xFF)
                s.Stop();
            else
                s.phase = Phase::kSoiCode;
            break;
        case Phase::kSoiCode:
            if (data[i++] != kMarkerSoi)
                s.Stop();
            else
                s.phase = Phase::kSeek;
            break;
        case Phase::kSeek: {
            const void* ff = std::memchr(data + i, 0xFF, size - i);
            if (!ff) {
                i = size;
                break;
            }
            i = std::size_t(static_cast<const std::uint8_t*>(ff) - data) + 1;
            s.phase = Phase::kMarkerCode;
            break;
        }
        case Phase::kMarkerCode: {
            const int code = data[i++];
            if (code == 0xFF) break;  // a fill byte
            if (code == 0)
                s.phase = Phase::kSeek;
            else
                s.OnMarker(code);
            break;
        }
        case Phase::kLength: {
            s.lengthField[s.have++] = data[i++];
            if (s.have < 2) break;
            const std::size_t length = LoadBe16(s.lengthField);
            if (length < 2) {
                s.Stop();
                break;
            }
            s.have = 0;
            s.remaining = length - 2;
            const bool keep = IsDecodedFrame(s.marker) || s.marker == kMarkerSos || s.marker == kMarkerDri;
            if (!keep) {
                s.phase = s.remaining > 0 ? Phase::kSkip : Phase::kSeek;
                break;
            }
            if (s.remaining > kKeptBytes) {
                s.Stop();
                break;
            }
            s.keptLength = std::size_t(s.remaining);
            s.phase = Phase::kKeep;
            if (s.remaining == 0) s.OnSegment();
            break;
        }
        case Phase::kKeep: {
            const std::size_t n = std::min<std::size_t>(std::size_t(s.remaining), size - i);
            std::memcpy(s.kept + s.have, data + i, n);
            s.have += n;
            s.remaining -= n;
            i += n;
            if (s.remaining == 0) s.OnSegment();
            break;
        }
        case Phase::kSkip: {
            const std::size_t n = std::size_t(std::min<std::uint64_t>(s.remaining, size - i));
            s.remaining -= n;
            i += n;
            if (s.remaining == 0) s.phase = Phase::kSeek;
            break;
        }
        case Phase::kScan: {
            const void* ff = std::memchr(data + i, 0xFF, size - i);
            const std::size_t end = ff ? std::size_t(static_cast<const std::uint8_t*>(ff) - data) : size;
            s.Count(end - i);
            i = ff ? end + 1 : size;
            if (ff) s.phase = Phase::kScanMarker;
            break;
        }
        case Phase::kScanMarker: {
            const int code = data[i++];
            if (code == 0xFF) break;  // a fill byte
            if (code == 0) {
                s.Count(1);  // a stuffed 0xFF, with any fill bytes before it
                s.phase = Phase::kScan;
            } else if (IsRestart(code) && s.scanRestart != 0) {
                s.phase = Phase::kScan;  // the next interval's data
            } else {
                s.EndScan();
                // Without a restart interval the data stop at the restart marker, and what follows up to the
                // next other marker is passed over.
                if (IsRestart(code))
                    s.phase = Phase::kSeek;
                else
                    s.OnMarker(code);
            }
            break;
        }
        case Phase::kEnded: break;
        }
    }
    s.facts.bytesWalked += i;
}

bool CJpegMarkerWalker::FeedFrom(CStream& file, std::uint64_t offset, std::uint64_t length)
{
    if (Ended() || length == 0) return true;
    // Positions are 32-bit: a stream starts before 2 GiB and is read on from there, never sought past it.
    if (offset > std::uint64_t(INT32_MAX)) return false;
    const std::int32_t position = file.Tell();
    if (!file.Seek(std::int32_t(offset), 0)) return false;
    std::vector<std::uint8_t> piece(std::size_t(std::min<std::uint64_t>(length, kPieceBytes)));
    bool whole = true;
    while (length > 0 && !Ended()) {
        const std::size_t want = std::size_t(std::min<std::uint64_t>(length, piece.size()));
        const std::size_t got = file.Read(piece.data(), 1, want);
        Feed(piece.data(), got);
        length -= got;
        if (got < want) {
            whole = Ended();
            break;
        }
    }
    file.Seek(position, 0);
    return whole;
}

namespace {

// What the library's work costs. A scan walks every block of its components: 16 steps a block, 22 more when it
// codes the DC (an arithmetic DC refinement costs some 38 ns a block), and for each coefficient it codes in it 2
// of an arithmetic-coded scan (17 ns for a single AC coefficient without data, with its end-of-block decisions,
// 125 for a whole band of 63) or 1 of a Huffman-coded one (a refinement walks a band's coefficients within an
// end-of-band run, 44 ns for a band of 63). Decoding data costs some 6 ns a Huffman-coded byte of a sequential
// scan, 16 of a progressive one, and 120 to 140 an arithmetic-coded one (cjpeg's files of noise at quality
// 100). The first write of a kept block's coefficients, a fresh page every 32 blocks, costs 60 to 130 ns; a
// smoothed block's output some 60 more. A block's output (inverse transform, upsampling, colour conversion) costs
// some 60 ns, each output sample its copy, and each pixel that a quantiser maps to its colours, dithering, some
// 15 to 19 ns.
constexpr std::uint64_t kStepsPerBlockWalked = 16;
constexpr std::uint64_t kStepsPerDcBlockWalked = 22;
constexpr std::uint64_t kStepsPerArithmeticCoefficient = 2;
constexpr std::uint64_t kStepsPerHuffmanCoefficient = 1;
constexpr std::uint64_t kStepsPerHuffmanByte = 6;
constexpr std::uint64_t kStepsPerProgressiveHuffmanByte = 20;
constexpr std::uint64_t kStepsPerArithmeticByte = 136;
constexpr std::uint64_t kStepsPerBlockGathered = 128;
constexpr std::uint64_t kStepsPerBlockSmoothed = 64;
constexpr std::uint64_t kStepsPerBlockOutput = 64;
constexpr std::uint64_t kStepsPerOutputSample = 2;
constexpr std::uint64_t kStepsPerQuantisedPixel = 24;

}  // namespace

std::uint64_t JpegScanSteps(std::uint64_t blocks, int coefficients, bool dc, bool arithmetic)
{
    const std::uint64_t perCoefficient = arithmetic ? kStepsPerArithmeticCoefficient : kStepsPerHuffmanCoefficient;
    const std::uint64_t perBlock = kStepsPerBlockWalked +
                                   perCoefficient * std::uint64_t(std::clamp(coefficients, 0, DCTSIZE2)) +
                                   (dc ? kStepsPerDcBlockWalked : 0);
    return SaturatingProduct(blocks, perBlock);
}

std::uint64_t JpegDataSteps(std::uint64_t codedBytes, bool arithmetic, bool progressive)
{
    const std::uint64_t perByte = arithmetic    ? kStepsPerArithmeticByte
                                  : progressive ? kStepsPerProgressiveHuffmanByte
                                                : kStepsPerHuffmanByte;
    return SaturatingProduct(codedBytes, perByte);
}

std::uint64_t JpegGatherSteps(std::uint64_t blocks) { return SaturatingProduct(blocks, kStepsPerBlockGathered); }

std::uint64_t JpegOutputSteps(const JpegStreamFacts& facts, std::uint64_t outputSamples, std::uint64_t quantisedPixels)
{
    const std::uint64_t perBlock = kStepsPerBlockOutput + (facts.smoothed ? kStepsPerBlockSmoothed : 0);
    return SaturatingSum(SaturatingSum(SaturatingProduct(facts.blocks, perBlock),
                                       SaturatingProduct(outputSamples, kStepsPerOutputSample)),
                         SaturatingProduct(quantisedPixels, kStepsPerQuantisedPixel));
}

std::uint64_t JpegDecodeSteps(const JpegStreamFacts& facts, std::uint64_t outputSamples, std::uint64_t quantisedPixels)
{
    std::uint64_t steps = SaturatingSum(
        SaturatingSum(SaturatingProduct(facts.blocksWalked, kStepsPerBlockWalked),
                      SaturatingProduct(facts.coefficientsWalked, facts.arithmetic ? kStepsPerArithmeticCoefficient
                                                                                   : kStepsPerHuffmanCoefficient)),
        SaturatingProduct(facts.dcBlocksWalked, kStepsPerDcBlockWalked));
    steps = SaturatingSum(steps, JpegDataSteps(facts.codedBytes, facts.arithmetic, facts.progressive));
    if (facts.progressive || facts.scans > 1) steps = SaturatingSum(steps, JpegGatherSteps(facts.blocks));
    return SaturatingSum(steps, JpegOutputSteps(facts, outputSamples, quantisedPixels));
}

JpegStreamFacts WalkJpegStream(CStream& file, std::uint64_t limit)
{
    const std::int32_t position = file.Tell();
    if (position < 0) return {};
    CJpegMarkerWalker walker;
    walker.FeedFrom(file, std::uint64_t(position), limit);
    return walker.Facts();
}
