#pragma once
// What OpenJPEG will build and do for a JPEG-2000 file, read from its headers and its packets before it decodes
// them, so that the decode budget is charged before OpenJPEG allocates or works.
#include <cstdint>

#include "raster/ImageFormat.h"

class CDecodeBudget;
class CStream;

// Where the code stream lies, and how many components a palette box makes of it.
struct CodestreamPlace {
    std::int64_t start = -1;
    std::int64_t end = -1;
    std::uint32_t paletteChannels = 0;  // 0 without a palette
};

// The code stream of a raw code stream runs from `base` to `end`; in a JP2 file it is the contents of the code
// stream box ("jp2c"), found by walking the top-level boxes as OpenJPEG does, and a palette in the header box
// ("jp2h") before it expands its samples.
CodestreamPlace FindJpeg2000Codestream(CStream& file, ImageFormatId format, std::int64_t base, std::int64_t end);

// Walks the headers of the code stream at `place`, and its packets, and charges the decode to `budget`: the
// samples the code-blocks with data reconstruct are credited for the packet data OpenJPEG decodes, and what it will
// build and do, and the picture made of its image, must fit. False with `error` set when they do not, or when the headers hold what OpenJPEG fails on.
// `threaded` tells whether OpenJPEG's tier-1 decoding is worth its threads: each code-block is a job of its own, and
// the jobs of small code-blocks or of few passes cost more to hand out than they save.
bool ChargeJpeg2000Decode(CStream& file, const CodestreamPlace& place, CDecodeBudget& budget, const char*& error,
                          bool& threaded);

// What the walk over the packets of the code stream at `place` finds, for tests that set one file against another
// (the same picture in two progression orders must give the same): the bytes it credits, the coding passes times
// samples it charges, the bytes of the tiles' data it leaves after their last packets and those of code-blocks'
// data beyond what their passes read (none of either in an encoder's file). False where the walk does not run
// (headers it cannot follow, a budget's refusal).
struct Jpeg2000WalkTotals {
    std::uint64_t bytes = 0;
    std::uint64_t passSamples = 0;
    std::uint64_t left = 0;
    std::uint64_t unread = 0;
    std::uint64_t covered = 0;  // decoded bytes of the samples the code-blocks it credits reconstruct
    std::uint64_t blocks = 0;   // code-blocks that packets include
};
bool WalkJpeg2000Packets(CStream& file, const CodestreamPlace& place, Jpeg2000WalkTotals& totals);
