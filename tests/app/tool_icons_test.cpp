// Every toolbar command (the menus show the same images) has a drawing of its own, and a disabled form
// that differs from it. The drawings are rendered as the interface renders them, without a display, and
// compared by their pixels: no two commands look alike, none is blank, the disabled forms are grey.
#include <gtest/gtest.h>

#include <wx/bmpbndl.h>
#include <wx/image.h>
#include <wx/imagpng.h>
#include <wx/init.h>

#include <cstdlib>
#include <functional>
#include <map>
#include <set>

#include "app/MainFrameModel.h"
#include "app/ToolIcons.h"

namespace {

struct Pixels {
    int width = 0, height = 0, opaque = 0;
    std::vector<std::uint8_t> rgba;
};

Pixels Render(const std::string& svg, int width, int height)
{
    Pixels p;
    const wxImage image =
        wxBitmapBundle::FromSVG(svg.c_str(), wxSize(width, height)).GetBitmap(wxSize(width, height)).ConvertToImage();
    if (!image.IsOk()) return p;
    p.width = image.GetWidth(), p.height = image.GetHeight();
    for (int y = 0; y < p.height; ++y)
        for (int x = 0; x < p.width; ++x) {
            const std::uint8_t a = image.HasAlpha() ? image.GetAlpha(x, y) : 255;
            p.opaque += a > 128;
            for (std::uint8_t v : {image.GetRed(x, y), image.GetGreen(x, y), image.GetBlue(x, y), a})
                p.rgba.push_back(v);
        }
    return p;
}

class ToolIcons : public ::testing::Test {
protected:
    static void SetUpTestSuite() { ASSERT_TRUE(wxInitialize()); }
    static void TearDownTestSuite() { wxUninitialize(); }
};

// The toolbar's commands and the main menu's plain commands (GTK draws no image beside a check mark).
std::vector<int> CommandsThatShowImages()
{
    std::set<int> commands;
    for (int id : MainToolbarButtons())
        if (id) commands.insert(id);
    std::function<void(const std::vector<MENU_ITEM>&)> walk = [&](const std::vector<MENU_ITEM>& items) {
        for (const MENU_ITEM& item : items) {
            if (item.kind == MENU_COMMAND && item.id) commands.insert(item.id);
            walk(item.items);
        }
    };
    walk(BuildMainMenu());
    return std::vector<int>(commands.begin(), commands.end());
}

TEST_F(ToolIcons, EveryToolbarAndMenuCommandHasItsOwnImageAndADistinctDisabledForm)
{
    const std::vector<int> commands = CommandsThatShowImages();
    ASSERT_EQ(commands.size(), 33u);
    // And no drawing for a command that shows none.
    EXPECT_EQ(CommandsWithToolIcons(), commands);

    // PELISK_DUMP_ICONS=<folder> writes each image at twice the toolbar's size, to look at.
    const char* dump = std::getenv("PELISK_DUMP_ICONS");
    if (dump) wxImage::AddHandler(new wxPNGHandler);
    std::map<std::vector<std::uint8_t>, int> seen;
    for (int id : commands) {
        const std::string svg(ToolIconSvg(id));
        ASSERT_FALSE(svg.empty()) << id;
        for (auto [w, h] : {std::pair{kToolIconWidth, kToolIconHeight}, std::pair{kMenuIconWidth, kMenuIconHeight},
                            std::pair{2 * kToolIconWidth, 2 * kToolIconHeight}}) {
            const Pixels normal = Render(svg, w, h);
            const Pixels disabled = Render(DisabledToolIconSvg(svg), w, h);
            ASSERT_EQ(normal.width, w) << id;
            ASSERT_EQ(normal.height, h) << id;
            // Drawn, and not a filled square.
            EXPECT_GT(normal.opaque, w * h / 8) << id;
            EXPECT_LT(normal.opaque, w * h) << id;
            EXPECT_NE(normal.rgba, disabled.rgba) << id;
            EXPECT_EQ(normal.opaque, disabled.opaque) << id;  // the same shape
            // Grey and pale: every visible pixel of the disabled form has equal channels at 150 or more.
            for (std::size_t i = 0; i < disabled.rgba.size(); i += 4) {
                if (disabled.rgba[i + 3] < 250) continue;
                EXPECT_EQ(disabled.rgba[i], disabled.rgba[i + 1]) << id;
                EXPECT_EQ(disabled.rgba[i], disabled.rgba[i + 2]) << id;
                EXPECT_GE(disabled.rgba[i], 150) << id;
            }
            if (w == kToolIconWidth) {
                const auto [it, fresh] = seen.emplace(normal.rgba, id);
                EXPECT_TRUE(fresh) << id << " looks like " << it->second;
            }
            if (dump && w == 2 * kToolIconWidth) {
                const wxBitmapBundle b = wxBitmapBundle::FromSVG(svg.c_str(), wxSize(w, h));
                b.GetBitmap(wxSize(w, h))
                    .ConvertToImage()
                    .SaveFile(wxString::Format("%s/%d.png", dump, id), wxBITMAP_TYPE_PNG);
                wxBitmapBundle::FromSVG(DisabledToolIconSvg(svg).c_str(), wxSize(w, h))
                    .GetBitmap(wxSize(w, h))
                    .ConvertToImage()
                    .SaveFile(wxString::Format("%s/%d-disabled.png", dump, id), wxBITMAP_TYPE_PNG);
            }
        }
    }
}

TEST_F(ToolIcons, DisabledFormGreysEveryColourAndKeepsTheRest)
{
    EXPECT_EQ(DisabledToolIconSvg(R"(<rect fill="#000000" stroke="#FFFFFF" width="2"/>)"),
              R"(<rect fill="#969696" stroke="#ebebeb" width="2"/>)");
    EXPECT_EQ(DisabledToolIconSvg("#12 #zzzzzz url(#ramp)"), "#12 #zzzzzz url(#ramp)");
}

}  // namespace
