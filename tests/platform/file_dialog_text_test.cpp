// The file dialogs' filter patterns ignore letter case; a save dialog's proposed name follows the chosen
// filter's extension; a dialog is titled by the command that opened it.
#include <gtest/gtest.h>

#include "platform/FileDialogText.h"

namespace {

TEST(FileDialogText, FilterPatternsMatchEitherCaseDescriptionsUntouched)
{
    EXPECT_EQ(pelisk::CaseInsensitiveFilter("NOAA Avh (*.avh)|*.avh|All Files (*.*)|*"),
              "NOAA Avh (*.avh)|*.[aA][vV][hH]|All Files (*.*)|*");
    EXPECT_EQ(pelisk::CaseInsensitiveFilter("Proj|*.PR1;*.pro"), "Proj|*.[pP][rR]1;*.[pP][rR][oO]");
    EXPECT_EQ(pelisk::CaseInsensitiveFilter("Спутник (*.mch)|*.mch"), "Спутник (*.mch)|*.[mM][cC][hH]");
    EXPECT_EQ(pelisk::CaseInsensitiveFilter(""), "");
}

TEST(FileDialogText, ExtensionOfAFilter)
{
    const char filter[] = "BMP - Windows Bitmap|*.bmp|PNG|*.png;*.PNG|Text (*.txt)|*.txt|All Files|*|Any|*.*";
    EXPECT_EQ(pelisk::FilterExtension(filter, 0), ".bmp");
    EXPECT_EQ(pelisk::FilterExtension(filter, 1), ".png");
    EXPECT_EQ(pelisk::FilterExtension(filter, 2), ".txt");
    EXPECT_EQ(pelisk::FilterExtension(filter, 3), "");
    EXPECT_EQ(pelisk::FilterExtension(filter, 4), "");
    EXPECT_EQ(pelisk::FilterExtension(filter, 5), "");
    EXPECT_EQ(pelisk::FilterExtension(filter, -1), "");
    // The patterns that list files to open whatever their case are no extension to propose.
    EXPECT_EQ(pelisk::FilterExtension(pelisk::CaseInsensitiveFilter("B|*.bmp"), 0), "");
}

TEST(FileDialogText, ProposedNameFollowsTheChosenFilter)
{
    struct Case {
        const char *name, *oldExtension, *newExtension, *result;
    };
    const Case cases[] = {
        {"seajapan_pro.bmp", ".bmp", ".png", "seajapan_pro.png"},
        {"seajapan_pro.png", ".png", ".bmp", "seajapan_pro.bmp"},
        {"scene.BMP", ".bmp", ".png", "scene.BMP"},  // the user's own extension stays
        {"scene", ".bmp", ".png", "scene"},
        {"scene.asc", ".asc", "", "scene.asc"},  // All Files keeps the name
        {".bmp", ".bmp", ".png", ".bmp"},
        {"", ".bmp", ".png", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(pelisk::NameForFilterChange(c.name, c.oldExtension, c.newExtension), c.result) << c.name;
}

TEST(FileDialogText, TitleOfMenuText)
{
    EXPECT_EQ(pelisk::DialogTitleOfMenuText("&Open Satellite Data File..."), "Open Satellite Data File");
    EXPECT_EQ(pelisk::DialogTitleOfMenuText("&Открыть файл спутниковых данных...\tCtrl+O"),
              "Открыть файл спутниковых данных");
    EXPECT_EQ(pelisk::DialogTitleOfMenuText("Save && Close"), "Save & Close");
    EXPECT_EQ(pelisk::DialogTitleOfMenuText("Info\xE2\x80\xA6"), "Info");
}

}  // namespace
