// Arbitrary bytes as a coast file; what loads is projected onto a small equidistant file across Greenwich
// and zoomed.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "satdata/Coast.h"
#include "satdata/ProjGeoCoord.h"
#include "satdata/StationFileWriter.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    CCoastDatabase db;
    // A failed load must leave nothing behind: any count or point that remains traps.
    if (db.LoadFromMemory(data, size) != 0) {
        if (db.Count() != 0 || db.TotalPoints() != 0) __builtin_trap();
        return 0;
    }
    // The header is built once: 40 × 80 pixels spanning longitudes -10..10 and latitudes
    // -20..40... covering -20..20 in latitude, which is half a degree per pixel.
    static const std::vector<std::uint8_t> header = [] {
        STATION_FILE_SPEC s;
        s.kind = DATA_KIND_PROJECTION;
        s.projection = 1;
        s.lonWest = -10.0, s.lonExtent = 20.0, s.latSouth = -20.0, s.latExtent = 40.0;
        s.width = 40, s.height = 80;
        return BuildStationHeader(s);
    }();
    CProjGeoCoord geo{ONE_CHANNEL_HEADER(header.data())};
    CProjCoastLine coast(db, &geo, true);
    // Zooming down and then up makes the second scaling start from the state left by the first.
    coast.ScaleToZoom(0.5);
    coast.ScaleToZoom(3.0);
    long long sum = 0;
    for (int i = 0; i < coast.m_nCount; ++i) {
        for (int k = 0; k < coast.ZoomedCount(i); ++k) sum += coast.Zoomed(i)[k].x;
        // At any zoom, the zoomed polyline must never hold more points than its source.
        if (coast.ZoomedCount(i) > coast.PointCount(i)) __builtin_trap();
    }
    // sum & 0 is always 0; the expression only keeps the summed reads from being discarded.
    return static_cast<int>(sum & 0);
}
