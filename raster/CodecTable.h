#pragma once
// The codecs of the raster library as rows of one table. CRaster::Encode and CRaster::Decode look a format id
// up here; automatic detection walks the rows in their order, asks each row's probe about the file's first
// bytes, and runs only the decoders whose probe matches.
//
// Adding a codec: its own file defines its entry points and its row (`extern const CodecRow kXxxCodecRow`,
// declared in Codecs.h), and CodecTable.cpp lists the row once.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "raster/ImageFormat.h"

class CRaster;
class CStream;

// How many leading bytes of a file the probes see (fewer when the file is shorter).
inline constexpr std::size_t kCodecProbeBytes = 64;

struct CodecRow {
    ImageFormatId id;
    // The id the codec object is constructed with (the JPEG-2000 family's carries 0 and finds its format itself).
    ImageFormatId objectId;
    // Lower-case extensions without the dot, separated by ';'; the first is what a saved file is given.
    const char* extensions;
    // Whether the first bytes can start a file of this format: cheap, reads nothing else. Null for a format
    // with no signature to test (its decoder is always tried).
    bool (*identify)(const std::uint8_t* head, std::size_t size);
    // Entry points as Codecs.h describes them. `id` is the row's id; the automatic pass runs a decoder with
    // kFormatNone, so that a decoder that would take a file by less than a signature can refuse there.
    bool (*decode)(CRaster& codec, CStream& file, ImageFormatId id);
    bool (*encode)(CRaster& codec, CStream& file, ImageFormatId id);
    // A failed decode still tells the caller how many frames the file holds.
    bool reportsFrameCount;
};

// Every row, in the order automatic detection tries them.
std::span<const CodecRow* const> CodecTable();

// The row of a format id, or null when no codec has that id.
const CodecRow* FindCodec(ImageFormatId id);

// The row whose extension list holds `extension` (with or without the leading dot, any case), or null.
const CodecRow* FindCodecByExtension(std::string_view extension);

// The rows of the automatic pass whose probe accepts these first bytes, in table order, each decoder once.
std::vector<const CodecRow*> MatchingCodecs(const std::uint8_t* head, std::size_t size);
