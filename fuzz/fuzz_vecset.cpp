// Vector files parsed, projected onto a small grid and drawn on the index canvas and on cairo, from arbitrary bytes.
#include <cairo.h>
#include <cstdint>
#include <string_view>
#include "platform/Canvas.h"
#include "render/Palette.h"
#include "render/VecFile.h"
#include "render/VecRender.h"
#include "render/VecSet.h"
#include "satdata/ProjGeoCoord.h"
#include "satdata/StationFileWriter.h"
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    // One converter serves the whole run: a 64 x 48 projection grid with latitude 40 at its south
    // edge and longitude 120 at its west edge, built on the first call.
    static std::unique_ptr<CBaseGeoCoord> geo = [] {
        STATION_FILE_SPEC s;
        s.kind = DATA_KIND_PROJECTION;
        s.width = 64;
        s.height = 48;
        s.latSouth = 40;
        s.lonWest = 120;
        return MakeStationGeoCoord(s);
    }();
    VEC_COLORS colors;
    for (int i = 0; i < 16; ++i) colors.reserved[i] = GetReservedColor(i);
    VECTOR_SET set;
    ReadVecText(set, std::string_view(reinterpret_cast<const char*>(data), size), "fuzz", colors);
    // At most 64 objects are kept.
    if (set.objects.size() > 64) set.objects.resize(64);
    pelisk::CIndexCanvas canvas;
    canvas.Create(64, 48);
    canvas.SetViewportOrg({-3, 2});
    // The zoom is 0.25 plus half the first byte's low four bits, from 0.25 to 7.75: byte 0x13
    // gives 0.25 + 3 * 0.5 = 1.75. Empty input uses 1.
    const double zoom = size ? 0.25 + (data[0] % 16) * 0.5 : 1.0;
    DrawVectorSet(canvas, geo.get(), zoom, nullptr, set);
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 64, 48);
    cairo_t* cr = cairo_create(surface);
    // The cairo draw runs twice: with the projection and a flag from the size's parity, then with
    // no converter at zoom 1.
    DrawVectorSet(cr, geo.get(), size % 2, zoom, nullptr, set);
    DrawVectorSet(cr, nullptr, 0, 1.0, nullptr, set);
    cairo_destroy(cr);
    cairo_surface_destroy(surface);
    return 0;
}
