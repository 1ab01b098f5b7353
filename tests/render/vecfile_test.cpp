// The vector file grammar: lines to objects, with the historic quirks that stay and the readings that changed.
#include "render/VecFile.h"

#include <gtest/gtest.h>

#include <climits>
#include <string>

#include "tests/support/TestSupport.h"

namespace {

// Each reserved colour i becomes 0x100000 + i, so a parsed COLOR value can be read straight off
// the result (COLOR = 10 gives 0x10000A). The outOfRange value shares no bits with that pattern,
// so it stands out when a value falls outside 0 to 15.
VEC_COLORS Colors()
{
    VEC_COLORS c;
    for (int i = 0; i < 16; ++i) c.reserved[static_cast<std::size_t>(i)] = 0x100000u + static_cast<COLORREF>(i);
    c.outOfRange = 0xABCDEF;
    return c;
}

// Adds the newline that file lines carry. The open-quote case in FieldTable shows where it ends
// up: an unclosed quoted legend runs on to take it.
VEC_OBJECT Parse(const std::string& line) { return ParseVecLine(line + "\n", Colors()); }

}  // namespace

TEST(VecLine, CityLine)
{
    // A city line: GEO coordinates, a NATION code, a one-word legend and reserved colour 10. Every
    // field the line does not name must keep the fresh-object default.
    const VEC_OBJECT o = Parse("TYPE = POINT GEO = (37.62, 55.75) NATION = RU LEGEND = Moscow COLOR = 10");
    EXPECT_EQ(o.type, VEC_TYPE_POINT);
    ASSERT_EQ(o.geoPoints.size(), 1u);
    EXPECT_DOUBLE_EQ(o.geoPoints[0].x, 37.62);
    EXPECT_DOUBLE_EQ(o.geoPoints[0].y, 55.75);
    EXPECT_EQ(o.nation, NATION_RU);
    EXPECT_EQ(o.color, 0x10000Au);
    EXPECT_EQ(o.legend, "Moscow");
    EXPECT_TRUE(IsValidVecObject(o));
    // Everything else as in a fresh object.
    EXPECT_EQ(o.width, 1);
    EXPECT_EQ(o.isWidthAdaptive, 1);
    EXPECT_EQ(o.isFilled, 1);
    EXPECT_EQ(o.legendPos, 2);
    EXPECT_EQ(o.startCap, 1);
    EXPECT_EQ(o.endCap, 4);
    EXPECT_EQ(o.pointShape, 0);
    EXPECT_EQ(o.visible, 1);
    EXPECT_DOUBLE_EQ(o.scale, 1.0);
}

TEST(VecLine, FieldTable)
{
    struct Case {
        const char* line;
        int type, nation, width, adaptive, filled, startCap, endCap, legendPos, shape;
        double scale;
        COLORREF color;
        const char* legend;
    };
    // An object with no usable COLOR value keeps this default. That covers a missing key, an empty
    // value and a non-numeric word.
    const COLORREF d = 0x10000E;  // reserved 14
    // Fields follow the Case order: type, nation, width, adaptive, filled, startCap, endCap,
    // legendPos, shape, scale, colour and legend. A type or nation of -1 means the word was not
    // recognised. Numbers keep their leading digits and drop any sign, so WIDTH=12ab gives 12 and
    // WIDTH=-3 gives 3. SCALE=0x1p3 stops reading at the 'x', which leaves 0.
    const Case cases[] = {
        {"TYPE = Point XY=(1,2)", 0, -1, 1, 1, 1, 1, 4, 2, 0, 1.0, d, ""},
        {"type = point XY=(1,2)", -1, -1, 1, 1, 1, 1, 4, 2, 0, 1.0, d, ""},               // keywords are upper case
        {"TYPE=vector WIDTH = -3 SCALE = -0.5", 1, -1, 3, 1, 1, 1, 4, 2, 0, 0.5, d, ""},  // signs dropped
        {"TYPE=RECT WIDTH=12ab COLOR=3 IS_FILLED=false", 2, -1, 12, 1, 0, 1, 4, 2, 0, 1.0, 0x100003, ""},
        {"TYPE=POLYLINE IS_WIDTH_ADAPTIVE = FALSE WIDTH = 4", 3, -1, 4, 0, 1, 1, 4, 2, 0, 1.0, d, ""},  // no shadowing
        {"TYPE=POINT LEGEND_POS = tl LEGEND = \"Novaya Zemlya\"", 0, -1, 1, 1, 1, 1, 4, 6, 0, 1.0, d, "Novaya Zemlya"},
        {"TYPE=POINT LEGEND_POS = T LEGEND = Oslo", 0, -1, 1, 1, 1, 1, 4, 7, 0, 1.0, d, "Oslo"},  // no shadowing
        {"TYPE=POINT LEGEND = Novaya Zemlya", 0, -1, 1, 1, 1, 1, 4, 2, 0, 1.0, d, "Novaya"},
        {"TYPE=POINT LEGEND = \"TYPE = RECT WIDTH = 9\"", 0, -1, 1, 1, 1, 1, 4, 2, 0, 1.0, d, "TYPE = RECT WIDTH = 9"},
        {"TYPE=VECTOR START_CAP=round_anchor END_CAP=T_ANCHOR", 1, -1, 1, 1, 1, 3, 6, 2, 0, 1.0, d, ""},
        {"TYPE=VECTOR START_CAP=BOX END_CAP=BOX", 1, -1, 1, 1, 1, 1, 4, 2, 0, 1.0, d, ""},
        {"TYPE=POINT POINT_SHAPE=square NATION=kp", 0, 4, 1, 1, 1, 1, 4, 2, 1, 1.0, d, ""},
        {"TYPE=POINT NATION=XX POINT_SHAPE=star", 0, -1, 1, 1, 1, 1, 4, 2, 0, 1.0, d, ""},
        {"TYPE=POINT WIDTH=99999999999999999999", 0, -1, INT_MAX, 1, 1, 1, 4, 2, 0, 1.0, d, ""},  // saturates
        {"TYPE=POINT WIDTH=0x10", 0, -1, 0, 1, 1, 1, 4, 2, 0, 1.0, d, ""},                        // decimal only
        {"TYPE=POINT WIDTH=010", 0, -1, 10, 1, 1, 1, 4, 2, 0, 1.0, d, ""},                        // not octal
        {"TYPE=POINT WIDTH x= 5 COLOR=", 0, -1, 1, 1, 1, 1, 4, 2, 0, 1.0, d, ""},                 // no '=', empty value
        {"TYPE=VECTOR SCALE=inf", 1, -1, 1, 1, 1, 1, 4, 2, 0, 1.0, d, ""},  // not finite: unchanged
        {"TYPE=VECTOR SCALE=nan", 1, -1, 1, 1, 1, 1, 4, 2, 0, 1.0, d, ""},
        {"TYPE=VECTOR SCALE=1e999", 1, -1, 1, 1, 1, 1, 4, 2, 0, 1.0, d, ""},
        {"TYPE=VECTOR SCALE=0x1p3", 1, -1, 1, 1, 1, 1, 4, 2, 0, 0.0, d, ""},     // no hexadecimal
        {"TYPE=VECTOR SCALE=2.5e-1", 1, -1, 1, 1, 1, 1, 4, 2, 0, 2.5, d, ""},    // the sign ends the token
        {"TYPE=POINT COLOR=16", 0, -1, 1, 1, 1, 1, 4, 2, 0, 1.0, 0xABCDEF, ""},  // outside 0-15: default
        {"TYPE=POINT COLOR=-2", 0, -1, 1, 1, 1, 1, 4, 2, 0, 1.0, 0x100002, ""},  // sign dropped
        {"TYPE=POINT COLOR=red", 0, -1, 1, 1, 1, 1, 4, 2, 0, 1.0, d, ""},
        {"TYPE=POINT LEGEND=\"open quote", 0, -1, 1, 1, 1, 1, 4, 2, 0, 1.0, d, "open quote\n"},
        {"TYPE=POINT LEGEND=\xCC\xEE\xF1\xEA\xE2\xE0 COLOR=1", 0, -1, 1, 1, 1, 1, 4, 2, 0, 1.0, 0x100001,
         "\xCC\xEE\xF1\xEA\xE2\xE0"},                                   // cp1251 letters form a word
        {"WIDTH=7TYPE=RECT", -1, -1, 7, 1, 1, 1, 4, 2, 0, 1.0, d, ""},  // TYPE is no whole word
    };
    // SCOPED_TRACE tags every failure in the loop with the line that caused it.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        const VEC_OBJECT o = Parse(c.line);
        EXPECT_EQ(o.type, c.type);
        EXPECT_EQ(o.nation, c.nation);
        EXPECT_EQ(o.width, c.width);
        EXPECT_EQ(o.isWidthAdaptive, c.adaptive);
        EXPECT_EQ(o.isFilled, c.filled);
        EXPECT_EQ(o.startCap, c.startCap);
        EXPECT_EQ(o.endCap, c.endCap);
        EXPECT_EQ(o.legendPos, c.legendPos);
        EXPECT_EQ(o.pointShape, c.shape);
        EXPECT_DOUBLE_EQ(o.scale, c.scale);
        EXPECT_EQ(o.color, c.color);
        EXPECT_EQ(o.legend, c.legend);
    }
}

TEST(VecLine, PointLists)
{
    // Both list parsers run on every line, so a line with only GEO also exercises ParseXYList. In
    // that case ParseXYList returns 2 because no XY key is present, and ParseGeoList does the same
    // on XY-only lines.
    struct Case {
        const char* line;
        int geoCode;
        std::vector<std::pair<double, double>> geo;
        int xyCode;
        std::vector<std::pair<int, int>> xy;
    };
    // The codes as the table shows them: 0 is success, 2 is no key, 3 is no '=', 4 is no '(' and 5
    // is a comma after a pair. For GEO, 6 is a missing second number, 7 is a missing ')' and 8 is
    // a bad number. A negative XY coordinate gives 5. Oversized XY numbers saturate at INT_MAX.
    const Case cases[] = {
        {"GEO=(30,60 31,61)", 0, {{30, 60}, {31, 61}}, 2, {}},
        {"GEO=(30,60, 31,61)", 5, {{30, 60}}, 2, {}},
        {"GEO = ( -30.5 , -60.25 )", 0, {{-30.5, -60.25}}, 2, {}},
        {"GEO=()", 0, {}, 2, {}},
        {"GEO=(30 60)", 8, {}, 2, {}},
        {"GEO=(30,)", 6, {}, 2, {}},
        {"GEO=(30,60", 7, {{30, 60}}, 2, {}},
        {"GEO 30,60", 3, {}, 2, {}},
        {"GEO=30,60", 4, {}, 2, {}},
        {"GEO=(1e5,2)", 8, {}, 2, {}},  // 'e' is no GEO number character
        {"XY=(10,20)", 2, {}, 0, {{10, 20}}},
        {"XY = (10 , 20)", 2, {}, 0, {{10, 20}}},
        {"XY=(-5,20)", 2, {}, 5, {}},
        {"XY=(12ab,7)", 2, {}, 0, {{12, 7}}},
        {"XY=(99999999999,1)", 2, {}, 0, {{INT_MAX, 1}}},
        {"LEGEND=\"GEO=(1,2)\" XY=(3,4)", 2, {}, 0, {{3, 4}}},  // keywords inside quotes do not count
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        const std::string line = std::string(c.line) + "\n";
        C2DPolyline geo;
        // A sentinel point at (99,99) shows whether the list was replaced. Codes that stop before
        // '(' leave it in place. Every other code rewrites the list from the points read so far,
        // so code 7 still keeps (30,60).
        geo.emplace_back(99, 99);
        EXPECT_EQ(ParseGeoList(line, geo), c.geoCode);
        if (c.geoCode != 2 && c.geoCode != 3 && c.geoCode != 4) {
            ASSERT_EQ(geo.size(), c.geo.size());
            for (std::size_t i = 0; i < geo.size(); ++i) {
                EXPECT_DOUBLE_EQ(geo[i].x, c.geo[i].first);
                EXPECT_DOUBLE_EQ(geo[i].y, c.geo[i].second);
            }
        } else {
            EXPECT_EQ(geo.size(), 1u);  // untouched before '('
        }
        // xy starts empty, so a failed XY parse must also leave it empty.
        std::vector<POINT> xy;
        EXPECT_EQ(ParseXYList(line, xy), c.xyCode);
        ASSERT_EQ(xy.size(), c.xy.size());
        for (std::size_t i = 0; i < xy.size(); ++i) {
            EXPECT_EQ(xy[i].x, c.xy[i].first);
            EXPECT_EQ(xy[i].y, c.xy[i].second);
        }
    }
}

TEST(VecLine, FindKeyValueCodes)
{
    // FindKeyValue writes v only for code 0. The codes are: 1 for a missing key, 2 when the key
    // has no '=', and 3 when nothing follows the '='. The IS_WIDTH_ADAPTIVE line gives 1, because
    // WIDTH inside a longer word is not the key.
    std::string v = "keep";
    EXPECT_EQ(FindKeyValue("WIDTH = 5\n", "WIDTH", v), 0);
    EXPECT_EQ(v, "5");
    v = "keep";
    EXPECT_EQ(FindKeyValue("COLOR = 5\n", "WIDTH", v), 1);
    EXPECT_EQ(FindKeyValue("WIDTH 5\n", "WIDTH", v), 2);
    EXPECT_EQ(FindKeyValue("WIDTH =   \n", "WIDTH", v), 3);
    EXPECT_EQ(FindKeyValue("IS_WIDTH_ADAPTIVE = 1\n", "WIDTH", v), 1);
    EXPECT_EQ(v, "keep");
    // From offset 1, ReadValueToken skips spaces and signs and then keeps letters, digits, '.' and
    // '_', so the comma ends "abc.d_e". A quoted value runs to its closing quote, keeping the
    // comma and the space.
    EXPECT_EQ(ReadValueToken("= +-abc.d_e,f", 1), "abc.d_e");
    EXPECT_EQ(ReadValueToken("= \"a, b\" c", 1), "a, b");
    int n = 5;
    // A value with no digits makes ReadIntKey return 10 and leaves n at 5.
    EXPECT_EQ(ReadIntKey("WIDTH = x\n", "WIDTH", n), 10);
    EXPECT_EQ(n, 5);
}

TEST(VecLine, Validity)
{
    // A POINT with no points, or with only two GEO points, is rejected, and a line without TYPE is
    // never valid. A VECTOR with two GEO points passes with SCALE 10 but not with 11, and fails
    // with three points. A POLYLINE passes with no points at all.
    EXPECT_FALSE(IsValidVecObject(Parse("TYPE=POINT")));
    EXPECT_FALSE(IsValidVecObject(Parse("TYPE=POINT GEO=(1,2 3,4)")));
    EXPECT_TRUE(IsValidVecObject(Parse("TYPE=POINT GEO=(1,2 3,4) XY=(5,6)")));
    EXPECT_TRUE(IsValidVecObject(Parse("TYPE=VECTOR GEO=(1,2 3,4) SCALE=10")));
    EXPECT_FALSE(IsValidVecObject(Parse("TYPE=VECTOR GEO=(1,2 3,4) SCALE=11")));
    EXPECT_FALSE(IsValidVecObject(Parse("TYPE=VECTOR GEO=(1,2 3,4 5,6)")));
    EXPECT_TRUE(IsValidVecObject(Parse("TYPE=POLYLINE")));
    EXPECT_TRUE(IsValidVecObject(Parse("TYPE=RECT XY=(1,1)")));
    EXPECT_FALSE(IsValidVecObject(Parse("GEO=(1,2)")));
    // GEO and XY are read only with a recognised TYPE.
    EXPECT_TRUE(Parse("TYPE=BOX GEO=(1,2)").geoPoints.empty());
}

TEST(VecLine, SkippedLines)
{
    // Empty and whitespace-only lines are skipped. So is any line containing '#', even when the
    // '#' sits inside a quoted legend.
    EXPECT_TRUE(IsSkippedVecLine(""));
    EXPECT_TRUE(IsSkippedVecLine("\n"));
    EXPECT_TRUE(IsSkippedVecLine("   \n"));
    EXPECT_TRUE(IsSkippedVecLine(" \t "));
    EXPECT_TRUE(IsSkippedVecLine("TYPE=POINT LEGEND=\"No #1\" XY=(1,1)\n"));
    EXPECT_FALSE(IsSkippedVecLine(" x\n"));
    // A lone CR counts as content, so this line is not skipped.
    EXPECT_FALSE(IsSkippedVecLine("\r\n"));  // a lone CR is content (and no valid object)
}

TEST(VecFile, ReadsWholeFilesAndRejectsBadOnes)
{
    testsupport::TempDir dir;
    const VEC_COLORS colors = Colors();
    VECTOR_SET set;
    set.scale = 2.0;

    // The text mixes a '#' line, empty and blank lines, CR LF and LF endings, and a last line with
    // no newline. Only the three TYPE lines become objects.
    const std::string good =
        "# cities\r\n\r\nTYPE = POINT XY=(1,2) LEGEND=A\r\n   \nTYPE=POLYLINE\nTYPE=VECTOR GEO=(1,2 3,4)";
    testsupport::WriteTextFile(dir.File("good.vec"), good);
    EXPECT_EQ(ReadVecFile(set, dir.File("good.vec"), colors), 0);
    EXPECT_EQ(set.loaded, 1);
    // A successful read sets scale to -1, replacing the 2.0 assigned above.
    EXPECT_EQ(set.scale, -1.0);
    EXPECT_EQ(set.sourceFile, dir.File("good.vec"));
    ASSERT_EQ(set.objects.size(), 3u);
    EXPECT_EQ(set.objects[0].legend, "A");  // the CR of CR LF is not part of the value
    EXPECT_EQ(set.objects[2].type, VEC_TYPE_VECTOR);

    // A missing file leaves the content but marks the set not loaded.
    EXPECT_EQ(ReadVecFile(set, dir.File("none.vec"), colors), 1);
    EXPECT_EQ(set.loaded, 0);
    EXPECT_EQ(set.objects.size(), 3u);
    EXPECT_EQ(ReadVecFile(set, dir.Path().string(), colors), 1);  // a folder

    // One bad line loses the whole file.
    testsupport::WriteTextFile(dir.File("bad.vec"), "TYPE=POINT XY=(1,2)\ntype = point XY=(1,2)\n");
    // Return code 2 means a line failed to parse. It clears the objects and sourceFile, even
    // though the file's first line was valid.
    EXPECT_EQ(ReadVecFile(set, dir.File("bad.vec"), colors), 2);
    EXPECT_TRUE(set.objects.empty());
    EXPECT_TRUE(set.sourceFile.empty());
    EXPECT_EQ(set.loaded, 0);
}

TEST(VecFile, LongLinesAndZeroBytes)
{
    testsupport::TempDir dir;
    const VEC_COLORS colors = Colors();
    VECTOR_SET set;
    // A 3000-character line is one object, not several.
    std::string label(2990, 'x');
    // The line is about 3000 bytes once the 27-byte prefix is added. Both copies must come back as
    // whole objects, with the legend intact.
    std::string longLine = "TYPE=POINT XY=(1,2) LEGEND=" + label + "\n";
    testsupport::WriteTextFile(dir.File("long.vec"), longLine + longLine);
    EXPECT_EQ(ReadVecFile(set, dir.File("long.vec"), colors), 0);
    ASSERT_EQ(set.objects.size(), 2u);
    EXPECT_EQ(set.objects[1].legend, label);

    // Lines up to the cap are read (across the reader's blocks); one byte more is bad content.
    std::string atCap = "TYPE=POLYLINE " + std::string(kMaxVecLineBytes - 14, 'a');
    ASSERT_EQ(atCap.size(), kMaxVecLineBytes);
    // The line before the CR LF is exactly at the cap, so it must still parse. The result replaces
    // the set's earlier contents with two objects.
    testsupport::WriteTextFile(dir.File("cap.vec"), "TYPE=POLYLINE\r\n" + atCap + "\r\n");
    EXPECT_EQ(ReadVecFile(set, dir.File("cap.vec"), colors), 0);
    EXPECT_EQ(set.objects.size(), 2u);
    // One byte past the cap gives code 2. It does so both when a newline follows and when the file
    // ends there.
    testsupport::WriteTextFile(dir.File("over.vec"), atCap + "b\nTYPE=POLYLINE\n");
    EXPECT_EQ(ReadVecFile(set, dir.File("over.vec"), colors), 2);
    testsupport::WriteTextFile(dir.File("over2.vec"), atCap + "b");
    EXPECT_EQ(ReadVecFile(set, dir.File("over2.vec"), colors), 2);

    // A line ends at its first zero byte.
    EXPECT_EQ(ReadVecText(set, std::string("TYPE=POINT XY=(1,2)\0 XY=(3,4)\n", 31), "mem", colors), 0);
    ASSERT_EQ(set.objects.size(), 1u);
    EXPECT_EQ(set.objects[0].xyPoints.size(), 1u);
    // A line that starts with a zero byte reads as empty and is skipped. The set ends up with no
    // objects, and the read still returns 0.
    EXPECT_EQ(ReadVecText(set, std::string("\0TYPE=POINT\n", 12), "mem", colors), 0);  // an empty line
    EXPECT_TRUE(set.objects.empty());
}
