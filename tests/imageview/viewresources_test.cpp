/*
 * Checks that the view's resource libraries are loaded only from absolute paths to undamaged files
 * with consistent tables. Both language libraries must carry the selection dialog's controls and
 * the two pan cursors. CImageView's SetLanguage must switch between them by code page. A library
 * that cannot be loaded is reported through the host's ShowMessage; the fatal flag is set when the
 * English one is absent. The libraries are read from the test binary's folder. MessageHost
 * implements the host interface minimally, keeping only message texts and icons.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "imageview/ImageView.h"
#include "imageview/ViewResources.h"
#include "tests/support/TestSupport.h"

namespace {

class MessageHost : public IImageViewHost {
public:
    // A fixed 100x100 client; scrolling, invalidation and cursor calls do nothing.
    RECT GetViewClientRect() const override { return RECT{0, 0, 100, 100}; }
    std::int32_t GetScrollBarThickness() const override { return 17; }
    void SetScrollBarInfo(bool, std::int32_t, std::int32_t, std::int32_t) override {}
    void SetScrollBarPos(bool, std::int32_t) override {}
    void ShowViewScrollBar(bool, bool) override {}
    void InvalidateView(const RECT*, bool) override {}
    void ScrollContents(std::int32_t, std::int32_t) override {}
    void UpdateView() override {}
    POINT GetCursorClientPos() const override { return POINT{}; }
    bool ViewHasCapture() const override { return false; }
    bool TrackMouseLeave() override { return false; }
    void ShowMessage(const std::string& text, VIEW_MESSAGE_ICON icon) override
    {
        messages.push_back(text);
        icons.push_back(icon);
    }
    std::vector<std::string> messages;
    std::vector<VIEW_MESSAGE_ICON> icons;
};

std::string ProgramFolder() { return testsupport::BinaryDir().string(); }

TEST(ViewResources, DamagedLibrariesAreRefusedBeforeLoading)
{
    // A copy cut short would crash the loader; a copy with a flipped byte could load silently.
    testsupport::TempDir dir;
    for (const char* name : {"KelvaraRes_eng.dll", "KelvaraRes_rus.dll"}) {
        SCOPED_TRACE(name);
        // Two damaged copies are tried: the first half of the file, and the whole file with one
        // byte inverted a third of the way in.
        const std::string good = testsupport::ReadTextFile(ProgramFolder() + "/" + name);
        std::string flipped = good;
        flipped[good.size() / 3] = static_cast<char>(~flipped[good.size() / 3]);
        for (const std::string& bytes : {good.substr(0, good.size() / 2), flipped}) {
            // Both copies use the same path in one temporary folder, so the second write replaces
            // the first.
            const std::string path = dir.File(name);
            testsupport::WriteTextFile(path, bytes);
            EXPECT_EQ(LoadKelvaraLibrary(path), nullptr);
        }
    }
}

TEST(ViewResources, BothLibrariesCarryTheDialogAndTheCursors)
{
    for (const char* name : {"KelvaraRes_eng.dll", "KelvaraRes_rus.dll"}) {
        const KELVARA_RESOURCES* table = LoadKelvaraLibrary(ProgramFolder() + "/" + name);
        ASSERT_NE(table, nullptr) << name;
        const KELVARA_DIALOG* dialog = FindKelvaraDialog(table, IDD_SELRECTDLG);
        ASSERT_NE(dialog, nullptr);
        std::vector<bool> seen(16, false);
        // Ids 3000 to 3015 must each appear at least once. Every spin control's buddy is the
        // control whose id is one lower.
        for (std::uint32_t i = 0; i < dialog->controlCount; ++i) {
            const std::uint32_t id = dialog->controls[i].id;
            if (id >= 3000 && id <= 3015) seen[id - 3000] = true;
            if (dialog->controls[i].kind == KELVARA_CONTROL_SPIN) {
                EXPECT_EQ(dialog->controls[i].buddyId + 1, id);
            }
        }
        for (int i = 0; i < 16; ++i) EXPECT_TRUE(seen[std::size_t(i)]) << name << " control " << 3000 + i;
        EXPECT_NE(FindKelvaraCursor(table, IDC_PAN_GRAB), nullptr);
        EXPECT_NE(FindKelvaraCursor(table, IDC_PAN_OPEN), nullptr);
    }
    // The Russian library's dialog number 400 must have exactly this title, compared byte for
    // byte.
    EXPECT_EQ(std::string(FindKelvaraDialog(LoadKelvaraLibrary(ProgramFolder() + "/KelvaraRes_rus.dll"), 400)->title),
              "Выделение");
}

TEST(ViewResources, OnlyAbsolutePathsAndCheckedTablesAreAccepted)
{
    // A bare file name is refused, and so is an absolute path to a file that does not exist.
    EXPECT_EQ(LoadKelvaraLibrary("KelvaraRes_eng.dll"), nullptr);
    EXPECT_EQ(LoadKelvaraLibrary("/nonexistent/KelvaraRes_eng.dll"), nullptr);
    // An empty table is valid once the magic and the version match. A wrong version, a zero magic,
    // or a count of records with no record pointer each make it invalid.
    KELVARA_RESOURCES bad{KELVARA_MAGIC, KELVARA_VERSION + 1, 1252, nullptr, 0, nullptr, 0};
    EXPECT_FALSE(IsValidKelvaraTable(&bad));
    bad.version = KELVARA_VERSION;
    EXPECT_TRUE(IsValidKelvaraTable(&bad));
    bad.magic = 0;
    EXPECT_FALSE(IsValidKelvaraTable(&bad));
    bad.magic = KELVARA_MAGIC;
    bad.cursorCount = 1;  // a count without records
    EXPECT_FALSE(IsValidKelvaraTable(&bad));
}

TEST(ViewLanguage, SwitchesBetweenTheLibrariesAndIgnoresTheSameCodePage)
{
    // 1252 selects the English library and 1251 the Russian one. Asking again for the current code
    // page also returns true, and no message appears throughout. An unlisted code page such as 866
    // maps to an empty name.
    MessageHost host;
    CImageView view(&host);
    view.SetResourceFolder(ProgramFolder());
    EXPECT_TRUE(view.SetLanguage(1252));
    EXPECT_EQ(view.GetResources()->codePage, 1252u);
    EXPECT_TRUE(view.SetLanguage(1251));
    EXPECT_EQ(view.GetResources()->codePage, 1251u);
    EXPECT_TRUE(view.SetLanguage(1251));
    EXPECT_TRUE(view.SetLanguage(1252));
    EXPECT_EQ(view.m_nCodePage, 1252);
    EXPECT_TRUE(host.messages.empty());
    EXPECT_EQ(CImageView::GetResourceLibraryName(1251), "KelvaraRes_rus.dll");
    EXPECT_EQ(CImageView::GetResourceLibraryName(1252), "KelvaraRes_eng.dll");
    EXPECT_EQ(CImageView::GetResourceLibraryName(866), "");
}

TEST(ViewLanguage, AMissingRussianLibraryKeepsEnglishAndAMissingEnglishOneIsFatal)
{
    // The folder holds only the English library.
    testsupport::TempDir dir;
    std::filesystem::copy_file(ProgramFolder() + "/KelvaraRes_eng.dll", dir.File("KelvaraRes_eng.dll"));

    MessageHost host;
    CImageView view(&host);
    view.SetResourceFolder(dir.Path().string());
    // The Russian library cannot be found: one error message is shown, the view stays on 1252, and
    // the failure is not fatal.
    EXPECT_FALSE(view.SetLanguage(1251));
    ASSERT_EQ(host.messages.size(), 1u);
    EXPECT_EQ(host.messages[0], "Can't load KelvaraRes_rus.dll from program working directory.");
    EXPECT_EQ(host.icons[0], VIEW_ICON_ERROR);
    EXPECT_EQ(view.m_nCodePage, 1252);
    EXPECT_FALSE(view.IsFatalResourceFailure());

    testsupport::TempDir empty;
    MessageHost host2;
    CImageView view2(&host2);
    view2.SetResourceFolder(empty.Path().string());
    // With neither library present, the English one's absence is reported and marked fatal.
    EXPECT_FALSE(view2.SetLanguage(1252));
    ASSERT_EQ(host2.messages.size(), 1u);
    EXPECT_EQ(host2.messages[0], "Can't load KelvaraRes_eng.dll from program working directory.");
    EXPECT_TRUE(view2.IsFatalResourceFailure());
}

}  // namespace
