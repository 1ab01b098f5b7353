// File and region statistics against numpy over the same raw values, read from the file by a reader of the
// test's own (header skipped, rows in file order, bottom row first).
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <sstream>

#include "satdata/DataFile.h"
#include "satdata/Geometry.h"
#include "satdata/StationFileWriter.h"
#include "tests/support/TestSupport.h"

namespace {

constexpr int kWidth = 61, kHeight = 37;

// numpy's statistics of the significant values (0..max) of the image rectangle, as "min max avg mode var".
std::string NumpyStatistics(const std::string& path, int maxRaw, int left, int top, int right, int bottom)
{
    std::ostringstream script;
    script << "import numpy as np\n"
           << "d = np.fromfile('" << path << "', dtype='<i2', offset=512).reshape(" << kHeight << ", " << kWidth
           << ")[::-1]\n"
           << "v = d[" << top << ":" << bottom + 1 << ", " << left << ":" << right + 1 << "].ravel()\n"
           << "v = v[(v >= 0) & (v <= " << maxRaw << ")].astype(np.int64)\n"
           << "c = np.bincount(v)\n"
           << "print('%d %d %.9f %d %.9f' % (v.min(), v.max(), v.mean(), c.argmax(), v.var(ddof=1)))\n";
    testsupport::WriteTextFile(path + ".py", script.str());
    std::string out;
    EXPECT_EQ(testsupport::RunCommand("/usr/bin/python3 '" + path + ".py'", &out), 0) << out;
    return out;
}

void ExpectMatches(const DATA_STATISTICS& s, const std::string& numpy)
{
    std::istringstream in(numpy);
    double min = 0, max = 0, avg = 0, mode = 0, var = 0;
    ASSERT_TRUE(in >> min >> max >> avg >> mode >> var) << numpy;
    EXPECT_EQ(s.min, min);
    EXPECT_EQ(s.max, max);
    EXPECT_NEAR(s.avg, avg, 1e-9);
    EXPECT_EQ(s.mode, mode);
    EXPECT_NEAR(s.dispersion, var, 1e-6 * var);
    EXPECT_NEAR(s.deviation * s.deviation, var, 1e-6 * var);
    EXPECT_EQ(s.range, max - min);
}

TEST(StatisticsReference, WholeFileRectangleAndPolygonAgreeWithNumpy)
{
    testsupport::TempDir dir;
    STATION_FILE_SPEC spec;
    spec.kind = DATA_KIND_PROJECTION;
    spec.width = kWidth;
    spec.height = kHeight;
    spec.maxPixelValue = 1023;
    spec.samples.resize(kWidth * kHeight);
    unsigned state = 12345;
    for (auto& v : spec.samples) {
        state = state * 1103515245u + 12345u;
        const unsigned r = (state >> 16) & 0x7FFF;
        // Mostly a lumpy distribution, some mask codes.
        v = std::int16_t(r % 17 == 0 ? -2 : (r % 300) + (r % 7) * 60);
    }
    const std::string path = dir.File("s.pro");
    ASSERT_TRUE(WriteStationFile(path, spec));
    std::unique_ptr<CNOAADataFile> file(CreateDataFile(spec.kind));
    ASSERT_EQ(file->Load(path.c_str()), DATA_FILE_OK);

    DATA_STATISTICS whole;
    whole.kind = REGION_WHOLE_FILE;
    ASSERT_EQ(file->GetStatistics(whole), 0);
    ExpectMatches(whole, NumpyStatistics(path, 1023, 0, 0, kWidth - 1, kHeight - 1));

    const RECT rect{7, 5, 40, 30};
    DATA_STATISTICS r;
    r.kind = REGION_RECTANGLE;
    r.region = &rect;
    ASSERT_EQ(file->GetStatistics(r), 0);
    const std::string numpy = NumpyStatistics(path, 1023, 7, 5, 40, 30);
    ExpectMatches(r, numpy);

    // A polygon round the rectangle's pixels (pixel x spans x to x + 1) covers the same pixels.
    const C2DPointArr polygon{{7, 5}, {41, 5}, {41, 31}, {7, 31}};
    DATA_STATISTICS p;
    p.kind = REGION_POLYGON;
    p.region = &polygon;
    ASSERT_EQ(file->GetStatistics(p), 0);
    ExpectMatches(p, numpy);
    file->FreeData();
}

}  // namespace
