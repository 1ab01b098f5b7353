// The file dialogs' filter patterns ignore letter case; a dialog is titled by the command that opened it.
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

TEST(FileDialogText, TitleOfMenuText)
{
    EXPECT_EQ(pelisk::DialogTitleOfMenuText("&Open Satellite Data File..."), "Open Satellite Data File");
    EXPECT_EQ(pelisk::DialogTitleOfMenuText("&Открыть файл спутниковых данных...\tCtrl+O"),
              "Открыть файл спутниковых данных");
    EXPECT_EQ(pelisk::DialogTitleOfMenuText("Save && Close"), "Save & Close");
    EXPECT_EQ(pelisk::DialogTitleOfMenuText("Info\xE2\x80\xA6"), "Info");
}

}  // namespace
