// Kind detection and both data-file readers over arbitrary bytes, then every operation that reads the
// header or the raster. The readers check the raster size against the input's size before allocating, so
// an input cannot ask for more memory than about twice its own size.
#include <cstddef>
#include <cstdint>
#include <string>

#include "satdata/DataFile.h"
#include "satdata/OldNOAAProj.h"
#include "satdata/OneChannelDataFile.h"

namespace {

void Exercise(CNOAADataFile& f, int result, const std::uint8_t* data, std::size_t size)
{
    std::string s;
    f.GetSatelliteName(s);
    f.GetFileTypeName(s);
    for (int type = 0; type <= 4; ++type) f.GetDateString(s, type, '.');
    f.GetTimeString(s, ':');
    f.MakeOutputBaseName(s, NAME_FORMAT_FILE_EXT);
    f.MakeOutputBaseName(s, NAME_FORMAT_DATE_TIME_SAT);
    if (auto* one = dynamic_cast<COneChannelDataFile*>(&f)) one->GetPassDirectionText(s);
    for (int raw : {-100, -10, -9, -8, -7, -5, -4, -3, -2, -1, 0, 1, 255, 32767})
        (void)f.GetColorIndex(static_cast<std::int16_t>(raw), 7);
    const double physical[] = {0.0, -1e300, 1e300, 12.5};
    for (double p : physical) {
        std::int16_t raw = 0;
        double back = 0;
        (void)f.PhysicalToRaw(&p, &raw);
        (void)f.RawToPhysical(&raw, &back);
    }
    if (result != DATA_FILE_OK && result != DATA_FILE_NO_SIGNIFICANT_PIXELS) return;

    DATA_STATISTICS st;
    (void)f.GetStatistics(st);
    RECT r{-3, -3, f.m_nWidth / 2, f.m_nHeight + 5};
    st.kind = REGION_RECTANGLE;
    st.region = &r;
    (void)f.GetStatistics(st);
    // A polygon from the last bytes of the input, reaching a little beyond the raster.
    C2DPointArr poly;
    const std::size_t take = size < 16 ? size : 16;
    for (std::size_t i = 0; i + 1 < take; i += 2) {
        const double x = (data[size - take + i] / 255.0) * (f.m_nWidth + 4) - 2 + (data[size - take + i] & 3) * 0.25;
        const double y = (data[size - take + i + 1] / 255.0) * (f.m_nHeight + 4) - 2;
        poly.emplace_back(x, y);
    }
    if (!poly.empty()) poly.push_back(poly.front());
    st.kind = REGION_POLYGON;
    st.region = &poly;
    (void)f.GetStatistics(st);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    (void)DetectDataFileKindFromHeader(data, size);
    {
        COneChannelDataFile one;
        const int result = one.LoadFromMemory(data, size, "fuzz/n19.pro");
        Exercise(one, result, data, size);
        one.FreeData();
    }
    {
        COldNOAAProj old;
        const int result = old.LoadFromMemory(data, size, "fuzz/a.PRC");
        Exercise(old, result, data, size);
        old.FreeData();
    }
    return 0;
}
