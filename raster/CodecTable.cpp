// The table of codecs. Its order is the order of automatic detection.
#include "raster/CodecTable.h"

#include <algorithm>
#include <cctype>

#include "raster/Codecs.h"

namespace {

// FindCodec and FindCodecByExtension both stop at the first match, so an id or extension that two
// rows share resolves to the row listed earlier here.
constexpr const CodecRow* kRows[] = {
    &kBmpCodecRow, &kJpegCodecRow, &kIcoCodecRow,  &kGifCodecRow, &kPngCodecRow, &kTiffCodecRow,
    &kTgaCodecRow, &kPcxCodecRow,  &kWbmpCodecRow, &kWmfCodecRow, &kJp2CodecRow, &kJpcCodecRow,
    &kPgxCodecRow, &kPnmCodecRow,  &kRasCodecRow,  &kSkaCodecRow, &kRawCodecRow,
};

bool SameExtension(std::string_view a, std::string_view b)
{
    // The lengths are compared first so that std::equal never reads past the end of b; the casts
    // to unsigned char keep std::tolower defined for bytes above 127.
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

}  // namespace

std::span<const CodecRow* const> CodecTable() { return kRows; }

const CodecRow* FindCodec(ImageFormatId id)
{
    for (const CodecRow* row : kRows)
        if (row->id == id) return row;
    return nullptr;
}

const CodecRow* FindCodecByExtension(std::string_view extension)
{
    if (!extension.empty() && extension.front() == '.') extension.remove_prefix(1);
    if (extension.empty()) return nullptr;
    for (const CodecRow* row : kRows) {
        std::string_view list = row->extensions;
        while (!list.empty()) {
            // find gives npos after the last ';', so the whole rest is taken: "tif;tiff" yields
            // "tif" (end 3, four bytes removed), then "tiff" (end 4, all removed).
            const std::size_t end = std::min(list.find(';'), list.size());
            if (SameExtension(list.substr(0, end), extension)) return row;
            list.remove_prefix(std::min(end + 1, list.size()));
        }
    }
    return nullptr;
}

std::vector<const CodecRow*> MatchingCodecs(const std::uint8_t* head, std::size_t size)
{
    std::vector<const CodecRow*> out;
    for (const CodecRow* row : kRows) {
        // The JPEG-2000 family shares one decoder that finds its format itself: it is run once.
        const bool taken = std::any_of(out.begin(), out.end(),
                                       [row](const CodecRow* earlier) { return earlier->decode == row->decode; });
        if (taken) continue;
        // A row without a probe is always kept.
        if (row->identify && !row->identify(head, size)) continue;
        out.push_back(row);
    }
    return out;
}
