// The geo converters over arbitrary 512-byte headers: the converter that matches the header's kind is built
// through its Create, as the readers do, and asked a few conversions both ways. The bytes after the header
// are records of four little-endian doubles (x, y, lon, lat) to convert; a shorter input is padded with zeros.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "platform/ByteOrder.h"
#include "satdata/DataFile.h"
#include "satdata/OldNOAAProj.h"
#include "satdata/OneChannelDataFile.h"
#include "satdata/ProjGeoCoord.h"
#include "satdata/SwathGeoCoord.h"

namespace {

// A swath's scan-line table has an entry for every line, and the header alone decides the count: a header of
// zero samples a line may ask for 65535 lines with no data behind them. Such tables are correct but slow to
// build, which only slows the fuzzer down; larger counts are folded below this one.
constexpr unsigned kMaxFuzzLines = 1200;

struct Query {
    double x, y, lon, lat;
};

void Exercise(CBaseGeoCoord& geo, int width, int height, const std::vector<Query>& queries)
{
    double out[2], back[2];
    const int xs[] = {0, width / 2, width - 1, width, -1};
    const int ys[] = {0, height / 2, height - 1, height, -1};
    for (int x : xs)
        for (int y : ys) {
            if (geo.PixelToGeo(out, x, y)) (void)geo.GeoToPixel(back, out[0], out[1]);
        }
    for (const Query& q : queries) {
        if (geo.PixelToGeo(out, q.x, q.y)) (void)geo.GeoToPixel(back, out[0], out[1]);
        if (geo.GeoToPixel(out, q.lon, q.lat)) (void)geo.PixelToGeo(back, out[0], out[1]);
        // Integer pixels from the same numbers, when they fit.
        if (std::isfinite(q.x) && std::isfinite(q.y) && std::fabs(q.x) < 1e6 && std::fabs(q.y) < 1e6)
            (void)geo.PixelToGeo(out, static_cast<int>(q.x), static_cast<int>(q.y));
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    std::uint8_t header[DATA_FILE_HEADER_SIZE] = {};
    std::memcpy(header, data, std::min(size, DATA_FILE_HEADER_SIZE));
    std::vector<Query> queries;
    for (std::size_t at = DATA_FILE_HEADER_SIZE; at + 32 <= size && queries.size() < 8; at += 32)
        queries.push_back({byteorder::GetF64(data, at), byteorder::GetF64(data, at + 8),
                           byteorder::GetF64(data, at + 16), byteorder::GetF64(data, at + 24)});

    switch (DetectDataFileKindFromHeader(header, sizeof header)) {
    case DATA_KIND_SWATH: {
        const unsigned lines = byteorder::GetU16(header, onechannel::kSwathLines);
        if (lines > kMaxFuzzLines)
            byteorder::PutU16(header, onechannel::kSwathLines, static_cast<std::uint16_t>(lines % (kMaxFuzzLines + 1)));
        const ONE_CHANNEL_HEADER h(header);
        if (auto geo = COneChannelGeoCoord::Create(h)) Exercise(*geo, h.pixelsPerLine(), h.lines(), queries);
        break;
    }
    case DATA_KIND_PROJECTION: {
        const ONE_CHANNEL_HEADER h(header);
        if (auto geo = CProjGeoCoord::Create(h)) Exercise(*geo, h.columns(), h.rows(), queries);
        break;
    }
    case DATA_KIND_OLD_PROJECTION: {
        const OLD_PROJ_HEADER h(header);
        if (auto geo = COldProjGeoCoord::Create(h)) Exercise(*geo, h.width(), h.height(), queries);
        break;
    }
    default: break;
    }
    return 0;
}
