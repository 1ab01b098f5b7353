#pragma once
// What one decode may spend. Every decoder holds what it is about to allocate, and the work it is about to
// make its library do, against one budget before it does so: a fixed allowance that any file may spend
// whatever it holds, and beyond it only what the data it has decoded pay for, each coded byte at most at the
// greatest ratio of the scheme that codes it. Bytes a file holds that no decoder decodes pay nothing. A short
// file can then never make a decode spend gigabytes or minutes on a picture it does not hold, while an honest
// file of ordinary size never meets a rule of its format's own.
//
// A decoder refused memory says CRaster::kPictureBeyondDataText; one refused work keeps its format's own text.
//
// The budget has two meters fed by one credit: memory in bytes, and work in steps (a step is about a
// nanosecond of the library's time: a byte read, an edge met by a scan line, a block walked by a scan).
#include <cstddef>
#include <cstdint>
#include <utility>

class CStream;

// The schemes that code picture data, for the table of their greatest ratios.
enum class CodingScheme {
    kStored,           // bytes as they are
    kPackBits,         // TIFF PackBits
    kLzw,              // GIF and TIFF LZW
    kDeflate,          // zlib streams
    kJpegHuffman,      // the entropy-coded bytes of JPEG scans, Huffman coding
    kJpegArithmetic,   // the same, arithmetic coding
    kFax,              // CCITT modified Huffman, Group 3 and Group 4: the ratio follows the row's bytes
    kJpeg2000,         // JPEG-2000 packet data (headers and code-block bytes)
    kCameraRaw,        // the raw data a camera file's unpack reads
    kMetafileRecords,  // the records of a metafile that draw
    kBmpRle,           // BMP RLE8 and RLE4
    kTgaRle,           // TGA run-length packets
    kPcxRle,           // PCX runs
    kSunRle,           // Sun raster runs
    kOther,            // schemes without a figure of their own (Zstandard, LZMA, JBIG, LERC, WebP, ...)
};

// The most decoded bytes (samples of at most 8 bits; pixels where a format's pixel is a byte) that one coded
// byte of `scheme` can stand for. `rowBytes` is a row's decoded bytes, for the schemes whose ratio follows it.
std::uint64_t DecodedBytesPerCodedByte(CodingScheme scheme, std::uint64_t rowBytes = 0);
// The work, in steps, that decoding one byte of `scheme` costs its decoder, measured against the library that
// decodes it: what a decoded byte that the data paid for buys beyond the fixed allowance of work.
std::uint64_t StepsPerDecodedByte(CodingScheme scheme);
// The memory, in bytes, that a decoded byte of `scheme` holds while its decoder works and in the picture made of
// it, measured against the library that decodes it: what a decoded byte that the data paid for buys beyond the
// fixed allowance of memory.
std::uint64_t BytesPerDecodedByte(CodingScheme scheme);
// The work, in steps, of reading one coded byte of `scheme` where its decoder's work follows the codes it reads more
// than the bytes it decodes (a fax row of noise takes thousands of codes, a white one a bit), charged by the decoder
// for every such byte its library reads; 0 where reading costs no more than the decoded bytes pay for.
std::uint64_t StepsPerCodedByte(CodingScheme scheme);

class CDecodeBudget {
public:
    // Memory any decode may spend whatever its file holds: a picture, its widened samples and the
    // libraries' structures and buffers, counted together as the libraries allocate them, stay with the
    // process's own under a gigabyte at the peak.
    static constexpr std::uint64_t kAllowanceBytes = std::uint64_t(800) << 20;
    // Work any decode may make its library do whatever its file holds: a few seconds.
    static constexpr std::uint64_t kAllowanceSteps = std::uint64_t(1) << 32;
    // What a decoded byte that the data paid for may cost in memory where its scheme has no figure of its own:
    // the picture (a sample made a pixel of three colours), widened samples and coefficients.
    static constexpr std::uint64_t kBytesPerDecodedByte = 4;

    // Credits what a decoder has decoded into the picture: `decodedBytes` out of `codedBytes` of `scheme`, no
    // more than those coded bytes can stand for. Bytes a file holds but no decoder decoded pay nothing, so a
    // decoder credits a strip, a scan or a packet once it has decoded it, never what it is about to read. Where
    // the scheme's reading is charged apart (StepsPerCodedByte), the bytes paid for also pay for reading as many of
    // the coded bytes as they can have been decoded from. Returns the decoded bytes paid for.
    std::uint64_t PayDecoded(std::uint64_t decodedBytes, std::uint64_t codedBytes, CodingScheme scheme,
                             std::uint64_t rowBytes = 0);

    // Whether `bytes` more of memory, or `steps` more of work, fit; charged when they do, not when they don't.
    bool ChargeMemory(std::uint64_t bytes);
    bool ChargeWork(std::uint64_t steps);
    // The same questions, charging nothing.
    bool AffordsMemory(std::uint64_t bytes) const;
    bool AffordsWork(std::uint64_t steps) const;
    // Memory given back, so that what a decode frees along the way can be spent again.
    void ReleaseMemory(std::uint64_t bytes);

    // Divides both fixed allowances by `divisor` (at least 1) for every budget of the process from then on.
    // A fuzzer decodes one unit after another under sanitizers, many times slower, where a decode that spends
    // the whole allowance would pass for a hang; what the data pay for is not divided.
    static void DivideAllowances(std::uint32_t divisor);
    // Divides everything a decode may spend by `divisor` (at least 1) for every budget of the process from then on:
    // the fixed allowances, and the credit its data earn, which is also held to no more than the divided allowance.
    // A fuzzer's time-out is for one unit whatever its data pay for; a unit whose credit buys minutes in a release
    // build would pass for a hang, so a unit may spend at most twice the divided allowance, and the roads beyond the
    // allowance are still reached.
    static void DivideSpending(std::uint32_t divisor);

    // The work charged on this thread by every budget so far, for the benchmarks that set it against the time
    // the decodes took.
    static std::uint64_t StepsChargedOnThread();

    std::uint64_t MemorySpent() const { return m_memory; }
    std::uint64_t WorkSpent() const { return m_work; }
    std::uint64_t MemoryLimit() const;
    std::uint64_t WorkLimit() const;

private:
    std::uint64_t m_memoryCredit = 0;  // the memory the decoded bytes paid for by the data bought
    std::uint64_t m_workCredit = 0;    // the work those bytes bought
    std::uint64_t m_memory = 0;
    std::uint64_t m_work = 0;
};

// Payment for what the data decoded, counted from the start of the decode, so that output decoded from bytes
// read along with earlier ones (a run carried into the next row, input read ahead, an animation's frames kept
// from the data decoded before them) is paid for by them, never by bytes not yet decoded.
class CDecodedPayments {
public:
    explicit CDecodedPayments(CodingScheme scheme) : m_scheme(scheme) {}
    // `decoded` more bytes of output, decoded from `coded` more bytes of data.
    void Pay(CDecodeBudget& budget, std::uint64_t decoded, std::uint64_t coded);

private:
    CodingScheme m_scheme;
    std::uint64_t m_decoded = 0;
    std::uint64_t m_coded = 0;
    std::uint64_t m_paid = 0;
};

// A file's bytes read a block at a time, the walk of each block charged to the decode budget at `stepsPerByte`
// before it is walked; no more than `limit` bytes are read.
class CChargedReader {
public:
    CChargedReader(CStream& file, std::uint64_t stepsPerByte, std::uint64_t limit = UINT64_MAX)
        : m_file(file), m_stepsPerByte(stepsPerByte), m_limit(limit)
    {}
    // The next byte, or -1 at the end of what may be read or when the budget refuses the walk.
    int Next(CDecodeBudget& budget)
    {
        if (m_pos == m_end && !Fill(budget)) return -1;
        ++m_consumed;
        return m_block[m_pos++];
    }
    // `n` bytes into `out`; false when what may be read ends, or the budget refuses the walk, before them.
    bool Take(std::uint8_t* out, std::size_t n, CDecodeBudget& budget);
    // Whether reading stopped because the budget refused the walk, not at the end of the data.
    bool Refused() const { return m_refused; }
    // Bytes taken since the last call.
    std::uint64_t TakeConsumed() { return std::exchange(m_consumed, 0); }

private:
    bool Fill(CDecodeBudget& budget);

    CStream& m_file;
    std::uint64_t m_stepsPerByte;
    std::uint64_t m_limit;
    std::uint8_t m_block[std::size_t(1) << 16];
    std::size_t m_pos = 0;
    std::size_t m_end = 0;
    std::uint64_t m_consumed = 0;
    bool m_refused = false;
};
