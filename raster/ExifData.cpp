// JPEG marker sections and the EXIF summary. Every count, offset and string is checked against the bytes
// of its section; nothing is printed: every message goes to the error text.
#include "raster/ExifData.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstring>
#include <limits>
#include <new>

#include "platform/Rounding.h"

namespace {

// JPEG segment fields are always big-endian, so this ignores m_bigEndian.
std::uint32_t BigEndian16(const std::uint8_t* p) { return std::uint32_t(p[0]) << 8 | p[1]; }

bool IsFrameHeader(int marker)
{
    // Start-of-frame codes 0xC0 to 0xCF, without 0xC4, 0xC8 and 0xCC, which share the range but
    // carry no frame header.
    return marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
}

// Copies at most `limit` characters of a value of `available` bytes, NUL-terminated.
void CopyText(char* target, std::size_t limit, const std::uint8_t* value, std::uint64_t available)
{
    // The target must hold limit + 1 bytes, and copying also stops at the first NUL: "Ab\0cd" with
    // limit 4 gives "Ab".
    const std::size_t n = std::size_t(std::min<std::uint64_t>(limit, available));
    std::size_t i = 0;
    for (; i < n && value[i] != 0; ++i) target[i] = char(value[i]);
    target[i] = '\0';
}

// A resolution as the summary keeps it: one that is no number or infinite is no resolution (0), and a
// finite one beyond a float's range saturates.
float Resolution(double value)
{
    // A finite 1e300 is clamped to the float maximum before the cast, since narrowing an
    // out-of-range double is undefined.
    if (!std::isfinite(value)) return 0.0f;
    return float(
        std::clamp(value, -double(std::numeric_limits<float>::max()), double(std::numeric_limits<float>::max())));
}

// The dots-per-inch divisor of a TIFF resolution unit code; other codes keep `current`.
float UnitFactor(int code, float current)
{
    // An unknown code returns `current`, so a bad unit tag after a good one leaves the earlier
    // factor in place.
    switch (code) {
    case 1:
    case 2: return 1.0f;
    case 3: return 0.3937008f;
    case 4: return 0.03937008f;
    case 5: return 0.00003937008f;
    default: return current;
    }
}

// An offset or a length read as a number of any format: a value that is no number (NaN), negative or
// infinite must not reach the integer conversion (undefined for it); beyond 32 bits it saturates.
std::uint64_t FileOffset(double number)
{
    // NaN compares false, so it returns 0 here too. Examples: -5 gives 0, 1234.7 gives 1234, and
    // 5e9 gives 4294967295.
    if (!(number >= 0.0)) return 0;
    return number >= 4294967295.0 ? 4294967295u : std::uint64_t(number);
}

}  // namespace

// Only a summary it allocates is zeroed; a caller's summary keeps whatever the tags do not
// overwrite.
ExifData::ExifData(ExifSummary* summary) : m_summary(summary), m_ownsSummary(summary == nullptr)
{
    if (m_ownsSummary) {
        m_summary = new ExifSummary;
        std::memset(m_summary, 0, sizeof *m_summary);
    }
}

ExifData::~ExifData()
{
    if (m_ownsSummary) delete m_summary;
}

bool ExifData::Fail(const char* text)
{
    // The last byte of m_error is never written and starts at zero, so the text stays terminated.
    // Each failure replaces the previous message.
    std::strncpy(m_error, text, sizeof m_error - 1);
    return false;
}

std::uint32_t ExifData::Get16(const std::uint8_t* p) const
{
    // m_bigEndian is set by ProcessExif from "II" or "MM". Before that, reads use little-endian
    // order.
    return m_bigEndian ? BigEndian16(p) : p[0] | std::uint32_t(p[1]) << 8;
}

std::uint32_t ExifData::Get32(const std::uint8_t* p) const
{
    // The bytes 01 02 03 04 give 0x01020304 for "MM" and 0x04030201 for "II".
    return m_bigEndian ? Get16(p) << 16 | Get16(p + 2) : Get16(p) | Get16(p + 2) << 16;
}

double ExifData::ConvertValue(const std::uint8_t* value, int format) const
{
    // Codes follow TIFF, and the caller must supply kFormatBytes[format] bytes. Text and undefined
    // formats (2, 7) read as 0.
    switch (format) {
    case 1: return value[0];
    case 3: return Get16(value);
    case 4: return Get32(value);
    case 5:
    case 10: {
        const auto numerator = std::int32_t(Get32(value));
        const auto denominator = std::int32_t(Get32(value + 4));
        // Both rational forms are read as signed 32-bit halves. 1/250 gives 0.004, and a zero
        // denominator gives 0.
        return denominator == 0 ? 0.0 : double(numerator) / denominator;
    }
    case 6: return std::int8_t(value[0]);
    case 8: return std::int16_t(Get16(value));
    case 9: return std::int32_t(Get32(value));
    case 11: {
        const std::uint32_t bits = Get32(value);
        float f;
        std::memcpy(&f, &bits, 4);
        return f;
    }
    case 12: {
        // The first word is the high half for "MM" and the low half for "II".
        const std::uint64_t bits = m_bigEndian ? std::uint64_t(Get32(value)) << 32 | Get32(value + 4)
                                               : Get32(value) | std::uint64_t(Get32(value + 4)) << 32;
        double d;
        std::memcpy(&d, &bits, 8);
        return d;
    }
    default: return 0.0;
    }
}

bool ExifData::ReadSections(CStream* file, int mode)
{
    // A stream that does not start with SOI returns false without setting the error text.
    if (!file || file->GetByte() != 0xFF || file->GetByte() != 0xD8) return false;
    bool commentRead = false;
    while (m_sections.size() < std::size_t(kMaxSections)) {
        int marker = 0;
        // The first byte other than 0xFF is taken as the marker code; seven 0xFF bytes in a row
        // end the read.
        for (int a = 0;; ++a) {
            marker = file->GetByte();
            if (marker != 0xFF) break;
            if (a >= 6) return Fail("too many padding bytes");
        }
        const int high = file->GetByte();
        const int low = file->GetByte();
        if (marker < 0 || high < 0 || low < 0) return Fail("invalid marker");
        const std::uint32_t length = std::uint32_t(high) << 8 | std::uint32_t(low);
        if (length < 2) return Fail("invalid marker");

        Section section;
        try {
            // data holds the whole segment after the marker, length bytes included. Its size
            // therefore equals the length field, and WriteSections writes it back unchanged.
            section.data.resize(length);
        } catch (const std::bad_alloc&) {
            return Fail("Could not allocate memory");
        }
        section.data[0] = std::uint8_t(high);
        section.data[1] = std::uint8_t(low);
        section.marker = marker;
        section.size = length;
        if (file->Read(section.data.data() + 2, 1, length - 2) != length - 2) return Fail("Premature end of file?");

        if (IsFrameHeader(marker)) {
            // Height is at [3], width at [5] and the component count at [7]. Three components
            // count as colour, and the section is still stored below.
            if (length >= 8) {
                m_summary->height = std::int32_t(BigEndian16(&section.data[3]));
                m_summary->width = std::int32_t(BigEndian16(&section.data[5]));
                m_summary->isColor = section.data[7] == 3;
                m_summary->process = marker;
            }
        } else if (marker == 0xD9) {
            return Fail("No image in jpeg!");
        } else if (marker == 0xDA) {
            // The scan header ends the walk. Without kReadImage this section is the last in the
            // table.
            m_sections.push_back(std::move(section));
            if (mode & kReadImage) {
                // With kReadImage, everything from here to the end of the stream becomes one
                // pseudo-section, which WriteSections writes raw after the markers.
                const std::int32_t here = file->Tell();
                const std::int32_t end = file->Size();
                if (here < 0 || end < here) return Fail("could not read the rest of the image");
                Section image;
                try {
                    image.data.resize(std::size_t(end - here));
                } catch (const std::bad_alloc&) {
                    return Fail("could not allocate data for entire image");
                }
                image.marker = kImageDataMarker;
                image.size = std::uint32_t(end - here);
                if (file->Read(image.data.data(), 1, image.size) != image.size)
                    return Fail("could not read the rest of the image");
                m_sections.push_back(std::move(image));
            }
            return true;
        } else if (marker == 0xE0) {
            // APP0 is dropped; WriteSections writes its own APP0 when needed.
            continue;
        } else if (marker == 0xE1) {
            // APP1 is kept only with kProcessExif and an "Exif" prefix. A failed ProcessExif still
            // keeps the section but sets isExif to 0.
            if (!(mode & kProcessExif) || length < 8 || std::memcmp(&section.data[2], "Exif", 4) != 0) continue;
            m_summary->isExif = ProcessExif(section.data.data() + 2, length) ? 1 : 0;
        } else if (marker == 0xFE) {
            // Only the first COM is summarised and kept. Later ones, or every COM without
            // kProcessExif, are dropped.
            if (!(mode & kProcessExif) || commentRead) continue;
            commentRead = true;
            ProcessComment(section);
        }
        m_sections.push_back(std::move(section));
    }
    // This is reached when 20 sections are stored before any scan header.
    return Fail("Too many sections in jpg file");
}

void ExifData::ProcessComment(const Section& section)
{
    // At most bytes 2 to 254 are taken, so n stays at or below 253 and fits comments[256] with its
    // NUL.
    const std::size_t length = std::min<std::size_t>(section.size, 255);
    std::size_t n = 0;
    for (std::size_t a = 2; a < length; ++a) {
        const std::uint8_t ch = section.data[a];
        // A CR followed by LF is dropped, so CRLF becomes LF.
        if (ch == '\r' && a + 1 < length && section.data[a + 1] == '\n') continue;
        m_summary->comments[n++] = (std::isprint(ch) || ch == '\n' || ch == '\t') ? char(ch) : '?';
    }
    m_summary->comments[n] = '\0';
}

bool ExifData::ProcessExif(std::uint8_t* payload, std::uint32_t length)
{
    // Clears what an earlier block left behind. A COM read before this APP1 also loses its text
    // here.
    m_summary->flashUsed = 0;
    m_summary->comments[0] = '\0';
    m_exifImageWidth = 0;
    m_visited.clear();
    // "Exif\0\0" and the 8-byte TIFF header.
    if (length < 16 || std::memcmp(payload, "Exif\0\0", 6) != 0) return Fail("Incorrect Exif header");
    if (std::memcmp(payload + 6, "II", 2) == 0)
        m_bigEndian = false;
    else if (std::memcmp(payload + 6, "MM", 2) == 0)
        m_bigEndian = true;
    else
        return Fail("Invalid Exif alignment marker.");
    if (Get16(payload + 8) != 42) return Fail("Invalid Exif start (1)");
    std::uint8_t* base = payload + 6;
    // Offsets count from base, and the TIFF block holds length - 8 bytes.
    const std::uint32_t size = length - 8;
    // The first directory is where the header says, not necessarily right after it.
    const std::uint32_t first = Get32(payload + 10);
    if (first < 8 || first >= size) return Fail("Illegal subdirectory link");
    if (!ProcessDirectory(base + first, base, size, m_summary, 0)) return false;
    if (m_summary->focalPlaneXRes != 0)
        m_summary->ccdWidth = float(m_exifImageWidth * m_summary->focalPlaneUnits / m_summary->focalPlaneXRes);
    return true;
}

bool ExifData::ProcessDirectory(std::uint8_t* start, std::uint8_t* base, std::uint32_t length, ExifSummary* summary,
                                int depth)
{
    // Both sub-directory and next-directory links add a level, so five levels (0 to 4) are
    // followed.
    if (depth > 4) return Fail("Maximum directory nesting exceeded (corrupt exif header)");
    const std::uint64_t at = std::uint64_t(start - base);
    if (at + 2 > length) return Fail("Illegally sized directory");
    // A directory already read is a link that loops.
    if (!m_visited.insert(at).second) return Fail("Illegal subdirectory link");
    const std::uint32_t count = Get16(start);
    // The sum is 64-bit, so 12 * 65535 cannot overflow the check.
    if (at + 2 + 12ull * count > length) return Fail("Illegally sized directory");

    std::uint64_t thumbnailOffset = 0;
    std::uint64_t thumbnailLength = 0;
    for (std::uint32_t e = 0; e < count; ++e) {
        std::uint8_t* entry = start + 2 + 12 * std::size_t(e);
        const std::uint32_t tag = Get16(entry);
        const std::uint32_t format = Get16(entry + 2);
        const std::uint32_t components = Get32(entry + 4);
        if (format > 12) return Fail("Illegal format code in EXIF dir");
        const std::uint64_t byteCount = std::uint64_t(components) * std::uint64_t(kFormatBytes[format]);
        std::uint8_t* value = entry + 8;
        // Values of up to 4 bytes sit in the entry itself; larger ones must lie wholly inside the
        // block at their offset.
        if (byteCount > 4) {
            const std::uint32_t offset = Get32(entry + 8);
            if (std::uint64_t(offset) + byteCount > length) return Fail("Illegal pointer offset value in EXIF.");
            value = base + offset;
        }
        // Numbers need a whole component.
        const double number = components > 0 && byteCount > 0 ? ConvertValue(value, int(format)) : 0.0;
        switch (tag) {
        case 271: CopyText(summary->cameraMake, 31, value, byteCount); break;
        case 272: CopyText(summary->cameraModel, 39, value, byteCount); break;
        case 274:
            summary->orientation = TruncToInt(number);
            if (summary->orientation < 1 || summary->orientation > 8) {
                summary->orientation = 0;
                // The error text is set, but the read goes on and the directory can still return
                // true.
                Fail("Undefined rotation value");
            }
            break;
        case 282: summary->xResolution = Resolution(number); break;
        case 283: summary->yResolution = Resolution(number); break;
        case 296: summary->resolutionUnit = UnitFactor(TruncToInt(number), summary->resolutionUnit); break;
        case 513: thumbnailOffset = FileOffset(number); break;
        case 514: thumbnailLength = FileOffset(number); break;
        case 33434: summary->exposureTime = float(number); break;
        case 33437: summary->apertureFNumber = float(number); break;
        case 34850: summary->exposureProgram = TruncToInt(number); break;
        case 34855:
            // A rating below 50 is multiplied by 200, so 2 becomes 400.
            summary->isoEquivalent = TruncToInt(number);
            // Multiplied in double and saturated: a hostile negative rating must not overflow.
            if (summary->isoEquivalent < 50)
                summary->isoEquivalent = TruncToInt(double(summary->isoEquivalent) * 200.0);
            break;
        case 36864: CopyText(summary->version, 4, value, byteCount); break;
        case 36867: CopyText(summary->dateTime, 19, value, byteCount); break;
        case 37122: summary->compressionLevel = TruncToInt(number); break;
        case 37377:
            // Only fills an exposure time not set earlier. An APEX value of 7 gives 1/128 ≈
            // 0.0078.
            if (summary->exposureTime == 0) summary->exposureTime = float(1.0 / std::exp2(number));
            break;
        case 37378:
        case 37381:
            // An APEX value of 4 gives 2^2 = 4.0. Only an unset aperture is filled, so the first
            // such tag read wins.
            if (summary->apertureFNumber == 0) summary->apertureFNumber = float(std::exp2(number / 2));
            break;
        case 37379: summary->brightness = float(number); break;
        case 37380: summary->exposureBias = float(number); break;
        case 37382: summary->distance = float(number); break;
        case 37383: summary->meteringMode = TruncToInt(number); break;
        case 37384: summary->whiteBalance = TruncToInt(number); break;
        // Only the low three bits count: 0x05 sets flashUsed, while 0x10 leaves it 0.
        case 37385: summary->flashUsed = (TruncToInt(number) & 7) != 0; break;
        case 37386: summary->focalLength = float(number); break;
        case 37510: {
            // The trim writes NULs into the section's own bytes, and WriteSections later writes
            // those bytes out.
            auto bytes = std::size_t(byteCount);
            while (bytes > 0 && value[bytes - 1] == ' ') value[--bytes] = 0;
            // After "ASCII", copying starts at the first byte in 5 to 9 that is neither NUL nor
            // space, so "ASCII\0\0\0Hi" gives "Hi". If no such byte exists, comments stays empty.
            if (bytes >= 5 && std::memcmp(value, "ASCII", 5) == 0) {
                summary->comments[0] = '\0';
                for (std::size_t a = 5; a < 10 && a < bytes; ++a)
                    if (value[a] != 0 && value[a] != ' ') {
                        CopyText(summary->comments, 199, value + a, bytes - a);
                        break;
                    }
            } else {
                CopyText(summary->comments, 199, value, bytes);
            }
            break;
        }
        case 40962:
        // Keeps the larger of the two pixel dimensions seen in any directory.
        case 40963: m_exifImageWidth = std::max(m_exifImageWidth, TruncToInt(number)); break;
        case 41486: summary->focalPlaneXRes = float(number); break;
        case 41487: summary->focalPlaneYRes = float(number); break;
        case 41488: summary->focalPlaneUnits = UnitFactor(TruncToInt(number), summary->focalPlaneUnits); break;
        case 34665:
        case 40965: {
            const std::uint32_t offset = Get32(entry + 8);
            // Links of 8 or less are skipped. The nested result is not passed up, so a bad
            // sub-directory only sets the error text.
            if (offset <= 8) break;
            if (offset >= length) return Fail("Illegal subdirectory link");
            ProcessDirectory(base + offset, base, length, summary, depth + 1);
            break;
        }
        default: break;
        }
    }

    const std::uint64_t linkAt = at + 2 + 12ull * count;
    // A link that would run past the block reads as 0 and ends the chain.
    const std::uint32_t link = linkAt + 4 <= length ? Get32(start + 2 + 12 * std::size_t(count)) : 0;
    if (link != 0) {
        if (link >= length) return Fail("Illegal subdirectory link");
        ProcessDirectory(base + link, base, length, summary, depth + 1);
    }
    // The thumbnail offset and length must both come from this same directory and fit in the
    // block.
    if (thumbnailOffset != 0 && thumbnailLength != 0 && thumbnailOffset + thumbnailLength <= length) {
        summary->thumbnailPointer = base + thumbnailOffset;
        summary->thumbnailSize = std::int32_t(thumbnailLength);
    }
    return true;
}

void ExifData::KeepExifOnly()
{
    std::vector<Section> kept;
    // Keeps the first APP1, then the first COM. A moved vector keeps its buffer, so
    // thumbnailPointer stays valid, but with no scan section left WriteSections refuses.
    for (int marker : {0xE1, 0xFE})
        for (Section& s : m_sections)
            if (s.marker == marker) {
                kept.push_back(std::move(s));
                break;
            }
    m_sections = std::move(kept);
}

ExifData::Section* ExifData::FindSection(int marker)
{
    // The last entry is never searched. Without kReadImage that entry is the scan header itself,
    // so such a table cannot be written.
    for (std::size_t i = 0; i + 1 < m_sections.size(); ++i)
        if (m_sections[i].marker == marker) return &m_sections[i];
    return nullptr;
}

bool ExifData::WriteSections(CStream* file)
{
    if (!FindSection(0xDA)) return Fail("Can't write exif : didn't read all");
    if (!file) return Fail("null file handler");
    // After the first failed write, later writes are skipped, and one "Write error" is reported.
    bool ok = file->PutByte(0xFF) && file->PutByte(0xD8);
    const int first = m_sections.front().marker;
    if (first != 0xE1 && first != 0xE0) {
        static const std::uint8_t kJfif[18] = {0xFF, 0xE0, 0x00, 0x10, 0x4A, 0x46, 0x49, 0x46, 0x00,
                                               0x01, 0x01, 0x01, 0x01, 0x2C, 0x01, 0x2C, 0x00, 0x00};
        ok = ok && file->Write(kJfif, 1, sizeof kJfif) == sizeof kJfif;
    }
    for (std::size_t i = 0; ok && i + 1 < m_sections.size(); ++i) {
        const Section& s = m_sections[i];
        // The data start with the length bytes, so marker, length and payload go out in order.
        ok = file->PutByte(0xFF) && file->PutByte(std::uint8_t(s.marker)) &&
             file->Write(s.data.data(), 1, s.size) == s.size;
    }
    const Section& image = m_sections.back();
    // The last section is written with no marker.
    ok = ok && (image.size == 0 || file->Write(image.data.data(), 1, image.size) == image.size);
    if (!ok) return Fail("Write error");
    return true;
}
