// The decode budget and the table of the coding schemes' greatest ratios.
#include "raster/DecodeBudget.h"

#include <algorithm>
#include <atomic>
#include <cstring>

#include "raster/Stream.h"
#include "raster/StreamBytes.h"

std::uint64_t DecodedBytesPerCodedByte(CodingScheme scheme, std::uint64_t rowBytes)
{
    switch (scheme) {
    case CodingScheme::kStored: return 1;
    // A run of 128 equal bytes is coded in two.
    case CodingScheme::kPackBits: return 64;
    // A code stands for a string at most as long as the table has entries: 4096 bytes from a code of 12 bits.
    // Shorter codes come only while the table is small, and stand for shorter strings.
    case CodingScheme::kLzw: return 2731;
    // A match of 258 bytes is coded in as few as two bits (a fixed code for the length, and a distance of one).
    case CodingScheme::kDeflate: return 1032;
    // The first scan that covers a block codes at least its DC difference, and no Huffman code is shorter
    // than a bit: a byte describes at most 8 blocks of 64 samples. A progressive file's later scans pass over
    // blocks by end-of-band runs, but its DC scan cannot.
    case CodingScheme::kJpegHuffman: return 8 * 64;
    // An arithmetic decoder takes the end of a scan's data as zeros, so a flat picture of any size codes in
    // a few bytes: no ratio bounds it. Past the allowance, which holds every picture of ordinary size, its
    // data are held to Huffman coding's rate, which a picture with any content meets.
    case CodingScheme::kJpegArithmetic: return 8 * 64;
    // A row equal to the one above it is a single bit of Group 4 (a run over the whole row in one dimension
    // costs as little), so a byte holds 8 rows, whatever their width: a narrow row is no cheaper to code.
    case CodingScheme::kFax: return std::max<std::uint64_t>(1, SaturatingProduct(rowBytes, 8));
    // A packet's header leaves a precinct's code-blocks empty in a bit or two, so a flat picture of any size
    // codes in a few bytes: no ratio bounds it. Past the allowance, which holds every picture of ordinary size,
    // the packets OpenJPEG decodes are held to this rate, which a picture with any content meets.
    case CodingScheme::kJpeg2000: return 1024;
    // Bytes of LibRaw's raw buffer. The camera-raw decoder holds each loader to the rate its coding can reach (a
    // bit a sample at the least for lossless JPEG and the cameras' own coders, a sample's bits for stored data);
    // this figure bounds them all: lossy JPEG in DNG at JPEG's 512 samples a byte, two bytes each under a colour
    // filter array. Three samples a pixel (8/3 bytes each) are held to it too: a flat RGB frame's JPEG codes 110
    // to 190 samples a byte.
    case CodingScheme::kCameraRaw: return 1024;
    // A record of a dozen bytes fills the whole picture, so no ratio bounds what records draw: the picture's
    // largest side bounds its memory, and the allowance holds more drawing than a metafile of ordinary size
    // does. Past it, a record's bytes pay for playing them, byte for byte as a stored picture's.
    case CodingScheme::kMetafileRecords: return 1;
    // RLE8 codes a run of 255 pixels in two bytes; RLE4 as many pixels, half a byte each, in two. The codes
    // that end a row or the bitmap leave the rest unset and decode nothing.
    case CodingScheme::kBmpRle: return 128;
    // A packet's header and one pixel stand for 128 pixels: a pixel of two bytes is three in the picture, 384
    // from 3.
    case CodingScheme::kTgaRle: return 128;
    // A count byte and a value stand for at most 63 bytes of a plane line: of one bit a pixel, 504 pixels.
    case CodingScheme::kPcxRle: return 252;
    // Three bytes (escape, count, value) stand for at most 256.
    case CodingScheme::kSunRle: return 86;
    case CodingScheme::kOther: return 32768;
    }
    return 1;
}

std::uint64_t StepsPerDecodedByte(CodingScheme scheme)
{
    switch (scheme) {
    // libjpeg-turbo on cjpeg's quality-100 files of noise, the slowest honest files: 10 to 13 ns a decoded byte,
    // which the model of its work (JpegDecodeSteps) charges as up to 16 steps.
    case CodingScheme::kJpegHuffman: return 16;
    // The same files arithmetic-coded: 115 to 140 ns a decoded byte, charged as up to 155 steps.
    case CodingScheme::kJpegArithmetic: return 160;
    // The GIF decoder's codes and painting of a pixel: 11-17 ns on 8-bit noise, the worst of honest pictures.
    case CodingScheme::kLzw: return 17;
    // LibRaw's unpacking and development of a 16-bit photosite (two bytes of its raw buffer): 180-201 ns with
    // VNG interpolation, the slowest quality, on a 24-megapixel frame of uncompressed DNG.
    case CodingScheme::kCameraRaw: return 101;
    // libtiff's PackBits: 0.2-0.6 ns a byte, the most on 1-bit pages of short runs.
    case CodingScheme::kPackBits: return 1;
    // libtiff's Group 3 and Group 4: 7-12 ns a decoded byte of 1-bit rows (8 pixels), the most on scanned text.
    case CodingScheme::kFax: return 12;
    // Samples read as they are stored: 1.2 ns a byte of a 24-bit BMP, 0.3 of libtiff's, about 1 of our PNM and
    // Sun raster rows; our PGX reader 10 to 12 ns a sample, the most.
    case CodingScheme::kStored: return 16;
    // libpng's inflating and unfiltering with our rows made of them: 6.6 ns a decoded byte of a photo-like
    // picture, up to 12 on an interlaced grey one, whose rows are combined pass by pass (charged up to 17.2 steps
    // a byte in RGBA); libtiff's Deflate strips 2.9.
    case CodingScheme::kDeflate: return 18;
    // Our RLE8 and RLE4 decoding, a pixel each: 2.7 ns on codes of one pixel, charged as 5.5 steps (walking the
    // codes, writing rows); noise in literal codes 1-1.5 ns.
    case CodingScheme::kBmpRle: return 6;
    // Our packets, 8-bit pixels in runs of two: 3.6-5 ns a pixel, charged as 5; converted 32-bit pixels 2.5 a byte.
    case CodingScheme::kTgaRle: return 5;
    // Our runs and the pixels made of them: 6 ns a pixel gathered from four 1-bit planes, charged as 8.
    case CodingScheme::kPcxRle: return 8;
    // OpenJPEG's worst honest case, lossless coding of noise: 145-160 ns a decoded byte, charged as up to 174 steps
    // (passes over the samples, the packets' bytes, the inverse transforms).
    case CodingScheme::kJpeg2000: return 192;
    // Our own expansion of the runs and the samples made of them: 90 ns a decoded byte of 1-bit rows (8 pixels).
    case CodingScheme::kSunRle: return 96;
    // libwmf's play of a record, where its work follows its bytes (the reading, a polyline's points at 47 ns a
    // byte, a bitmap's pixels), is charged up to 70 steps a byte on honest metafiles; what fills the picture is
    // bounded by its area, and the allowance's.
    case CodingScheme::kMetafileRecords: return 128;
    // JBIG through libtiff, 73 ns a decoded byte of 1-bit rows of a scan, is the slowest of these; LZMA in TIFF
    // strips of 8 KB 55 ns (a decoder set up for each); Zstandard 1.
    case CodingScheme::kOther: return 80;
    }
    return 64;
}

std::uint64_t BytesPerDecodedByte(CodingScheme scheme)
{
    switch (scheme) {
    // OpenJPEG holds a 32-bit sample for each decoded one and a tile's worth more, and the picture made of them
    // one byte: 4.9 to 5.1 bytes a decoded byte at the peak on GDAL's and opj_compress's RGB files of 18000 x 16000.
    case CodingScheme::kJpeg2000: return 6;
    default: return CDecodeBudget::kBytesPerDecodedByte;
    }
}

std::uint64_t StepsPerCodedByte(CodingScheme scheme)
{
    switch (scheme) {
    // libtiff's Group 3 and Group 4 beyond the rows it fills: 30 to 45 ns a coded byte of 1-bit noise; 14 to 40 on
    // pages dithered by Floyd-Steinberg (Group 3 in one dimension the fastest, Group 4 in one strip the slowest).
    case CodingScheme::kFax: return 48;
    default: return 0;
    }
}

namespace {

// The most coded bytes that `decoded` bytes of `scheme`, in rows of `rowBytes`, can have been decoded from, where
// reading them is charged apart. Fax: a byte a pixel (8 a decoded byte of 1-bit rows), and 4 bytes a row for its end
// of line and the fill before it. libtiff's coder spends at most 4.5 bits on a pixel (Group 3 in one dimension on a
// checkerboard of single pixels; Group 4 3 bits), so a page of any content has its reading paid; codes its rows
// cannot hold pay for nothing.
std::uint64_t MostCodedBytes(CodingScheme scheme, std::uint64_t decoded, std::uint64_t rowBytes)
{
    if (scheme != CodingScheme::kFax) return 0;
    const std::uint64_t row = std::max<std::uint64_t>(rowBytes, 1);
    const std::uint64_t rows = decoded / row + (decoded % row != 0);
    return SaturatingSum(SaturatingProduct(decoded, 8), SaturatingProduct(rows, 4));
}

}  // namespace

std::uint64_t CDecodeBudget::PayDecoded(std::uint64_t decodedBytes, std::uint64_t codedBytes, CodingScheme scheme,
                                        std::uint64_t rowBytes)
{
    const std::uint64_t paid =
        std::min(decodedBytes, SaturatingProduct(codedBytes, DecodedBytesPerCodedByte(scheme, rowBytes)));
    m_memoryCredit = SaturatingSum(m_memoryCredit, SaturatingProduct(paid, BytesPerDecodedByte(scheme)));
    const std::uint64_t read = std::min(codedBytes, MostCodedBytes(scheme, paid, rowBytes));
    m_workCredit = SaturatingSum(m_workCredit, SaturatingSum(SaturatingProduct(paid, StepsPerDecodedByte(scheme)),
                                                             SaturatingProduct(read, StepsPerCodedByte(scheme))));
    return paid;
}

namespace {

std::atomic<std::uint32_t> g_allowanceDivisor{1};
// 0 while the credit is neither divided nor held to the allowance.
std::atomic<std::uint32_t> g_creditDivisor{0};
thread_local std::uint64_t t_stepsCharged = 0;

}  // namespace

std::uint64_t CDecodeBudget::StepsChargedOnThread() { return t_stepsCharged; }

void CDecodeBudget::DivideAllowances(std::uint32_t divisor)
{
    g_allowanceDivisor = std::max<std::uint32_t>(divisor, 1);
    g_creditDivisor = 0;
}

void CDecodeBudget::DivideSpending(std::uint32_t divisor)
{
    g_allowanceDivisor = std::max<std::uint32_t>(divisor, 1);
    g_creditDivisor = g_allowanceDivisor.load();
}

namespace {

// The fixed `allowance` as divided, and beside it what `credit` may spend.
std::uint64_t Limit(std::uint64_t allowance, std::uint64_t credit)
{
    const std::uint32_t creditDivisor = g_creditDivisor;
    const std::uint64_t divided = allowance / g_allowanceDivisor;
    return SaturatingSum(divided, creditDivisor == 0 ? credit : std::min(credit / creditDivisor, divided));
}

}  // namespace

std::uint64_t CDecodeBudget::MemoryLimit() const { return Limit(kAllowanceBytes, m_memoryCredit); }

std::uint64_t CDecodeBudget::WorkLimit() const { return Limit(kAllowanceSteps, m_workCredit); }

namespace {

// Whether `more` fits beside `spent` under `limit`, without a sum that could pass 2^64.
bool Fits(std::uint64_t spent, std::uint64_t more, std::uint64_t limit)
{
    return spent <= limit && more <= limit - spent;
}

}  // namespace

bool CDecodeBudget::AffordsMemory(std::uint64_t bytes) const { return Fits(m_memory, bytes, MemoryLimit()); }

bool CDecodeBudget::AffordsWork(std::uint64_t steps) const { return Fits(m_work, steps, WorkLimit()); }

bool CDecodeBudget::ChargeMemory(std::uint64_t bytes)
{
    if (!AffordsMemory(bytes)) return false;
    m_memory += bytes;
    return true;
}

bool CDecodeBudget::ChargeWork(std::uint64_t steps)
{
    if (!AffordsWork(steps)) return false;
    m_work += steps;
    t_stepsCharged = SaturatingSum(t_stepsCharged, steps);
    return true;
}

void CDecodeBudget::ReleaseMemory(std::uint64_t bytes) { m_memory -= std::min(m_memory, bytes); }

void CDecodedPayments::Pay(CDecodeBudget& budget, std::uint64_t decoded, std::uint64_t coded)
{
    m_decoded = SaturatingSum(m_decoded, decoded);
    m_coded = SaturatingSum(m_coded, coded);
    const std::uint64_t ratio = DecodedBytesPerCodedByte(m_scheme);
    const std::uint64_t due = std::min(m_decoded, SaturatingProduct(m_coded, ratio));
    if (due <= m_paid) return;
    budget.PayDecoded(due - m_paid, (due - m_paid) / ratio + 1, m_scheme);
    m_paid = due;
}

bool CChargedReader::Take(std::uint8_t* out, std::size_t n, CDecodeBudget& budget)
{
    while (n > 0) {
        if (m_pos == m_end && !Fill(budget)) return false;
        const std::size_t k = std::min(n, m_end - m_pos);
        std::memcpy(out, m_block + m_pos, k);
        m_pos += k;
        m_consumed += k;
        out += k;
        n -= k;
    }
    return true;
}

bool CChargedReader::Fill(CDecodeBudget& budget)
{
    const std::size_t want = std::size_t(std::min<std::uint64_t>(sizeof m_block, m_limit));
    const std::size_t got = want ? m_file.Read(m_block, 1, want) : 0;
    m_limit = got < want ? 0 : m_limit - got;
    if (got == 0) return false;
    if (!budget.ChargeWork(SaturatingProduct(got, m_stepsPerByte))) {
        m_limit = 0;
        m_refused = true;
        return false;
    }
    m_pos = 0;
    m_end = got;
    return true;
}
