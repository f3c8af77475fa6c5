// The main window's layout with the installation's own pictures and language files: nothing the user must
// read is covered or cut off, and no control leaves the window, in every language the installation carries.
#include "LayoutRules.h"

TEST(Layout, CaptionsBadgesAndButtonsStayReadableAndInsideInEveryLanguage) { kestrumtest::checkLayoutInEveryLanguage(); }

// A row's count of reports, in the installation's own texts: it reads right for one report and for many.
TEST(Layout, ProblemCountReadsRightForOneAndForMany) {
    using namespace kestrumtest;
    ASSERT_TRUE(std::filesystem::exists(kSuite / "Lang/English.ini")) << "language files not built";
    struct Case {
        const char* lang;
        int count;
        const char* text;
    } cases[] = {
        {"English.ini", 1, "1 problem(s)"},
        {"English.ini", 2, "2 problem(s)"},
        {"English.ini", 41, "41 problem(s)"},
        {"Chinese(Simplified).ini", 1, "1 \xE4\xB8\xAA\xE9\x97\xAE\xE9\xA2\x98"},
        {"Chinese(Simplified).ini", 41, "41 \xE4\xB8\xAA\xE9\x97\xAE\xE9\xA2\x98"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.lang) + " " + std::to_string(c.count));
        EngineWorld world;
        installSkin(world);
        TfrmMain& w = world.open({"21895", c.lang});
        ASSERT_TRUE(waitUntil([&] { return !w.Scanning(); }));
        TFileInfo finding;
        finding.nType = kTabApp;
        finding.strName = "Application Error";
        finding.strFullName = "C:\\Windows\\System32\\winevt\\Logs\\Application.evtx";
        TImageMaterial* row = w.Rows.AddResultRow(finding, kTabApp);
        ASSERT_NE(row, nullptr);
        row->setErrorCount(c.count);
        EXPECT_EQ(row->strErrorCountText(), QString::fromUtf8(c.text));
    }
}
