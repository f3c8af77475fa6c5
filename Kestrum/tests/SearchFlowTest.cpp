// The Hand tab against the real engine library, a system image and the local HTTPS file server: the
// search box and its hint, the search list, the details dialog and the repair of one hit.
#include <gtest/gtest.h>

#include <SQLiteCpp/SQLiteCpp.h>

#include <cstdlib>

#include <QElapsedTimer>
#include <QKeyEvent>
#include <QRegularExpression>
#include <QTimer>

#include "HalfTransLayerFrm.h"
#include "RdImageButton.h"
#include "ScanAPI.h"
#include "ScanState.h"
#include "SearchFlow.h"
#include "SearchWorld.h"
#include "testsupport/HttpsServer.h"

using namespace kestrum;
using namespace kestrumtest;

namespace {

bool waitSearchEnd(const TfrmMain& w) { return waitUntil([&] { return !w.Searching(); }); }

TfrmMain& openOnHandTab(EngineWorld& world) {
    setUpSearchWorld(world);
    TfrmMain& w = world.open();
    EXPECT_TRUE(waitUntil([&] { return !w.Scanning(); }));
    w.SelectTab(kTabHand);
    return w;
}

QColor textColour(const QLineEdit* box) { return box->palette().color(QPalette::Text); }

}  // namespace

TEST(SearchFlow, TypingANameAndEnterFillsTheSearchList) {
    EngineWorld world;
    TfrmMain& w = openOnHandTab(world);
    EXPECT_TRUE(w.pnHandRepair->isVisible());
    EXPECT_EQ(SearchTaskId().load(), 0) << "the task comes with the first search";

    typeAndSearch(w, "MSVCP");
    EXPECT_NE(SearchTaskId().load(), 0);
    ASSERT_TRUE(waitSearchEnd(w));
    EXPECT_EQ(searchNames(w), (QStringList{"msvcp140.dll", "msvcp140.dll"})) << "the version and the common table";
    const TRowList* list = w.Rows.get(kTypeSearch);
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->at(0)->FileInfo.nID, 1);
    EXPECT_EQ(list->at(1)->FileInfo.nID, 2) << "ids of the task, not the tables' own (both rows are 1 there)";
    EXPECT_EQ(list->at(0)->FileInfo.strType, "Search");
    EXPECT_EQ(list->at(0)->FileInfo.strFullName, "C:\\Windows\\System32\\");
    EXPECT_EQ(list->at(0)->FileInfo.fileSize, 4096);
    for (int i = 0; i < list->count(); ++i) {
        EXPECT_EQ(list->at(i)->y(), i * w.Rows.rowHeight());
        EXPECT_TRUE(list->at(i)->isVisible());
    }

    // No hits: the list stays empty once the task reports stopped.
    typeAndSearch(w, "nothing-like-this");
    EXPECT_EQ(w.Rows.get(kTypeSearch), nullptr) << "a new search clears the list at once";
    ASSERT_TRUE(waitSearchEnd(w));
    EXPECT_EQ(searchNames(w), QStringList{});

    // A box of blanks, or one that shows the hint, searches nothing and leaves the list as it is.
    typeAndSearch(w, "steam");
    ASSERT_TRUE(waitSearchEnd(w));
    for (const QString& text : {QStringLiteral("   "), QStringLiteral(""), QStringLiteral(" tYPE A dll NAME ")}) {
        w.edSearchName->setText(text);
        QTest::keyClick(w.edSearchName, Qt::Key_Return);
        EXPECT_FALSE(w.Searching()) << text.toStdString();
        EXPECT_EQ(searchNames(w), QStringList{"steam_api64.dll"}) << text.toStdString();
    }
}

// A broad search: its hits are listed while the window still handles what is pending, but at most once a
// frame (16 ms), never after every row. A zero timer fires once each time the window handles events; the
// passes seen while the list is part filled must lie a frame apart.
TEST(SearchFlow, ABroadSearchHandlesPendingEventsAtMostOnceAFrame) {
    EngineWorld world;
    setUpSearchWorld(world);
    constexpr int kHits = 600;
    std::vector<KnownFile> known = {{"Win10_x64", "present1.dll"}, {"Win10_x64", "m1.dll"}};
    for (int i = 0; i < kHits; ++i) known.push_back({"Search_x64", "broad" + std::to_string(i) + ".dll"});
    writeFileInfoDb(world.dir() / "data/KestrumAssistant/fileinfo.db", known);
    TfrmMain& w = world.open();
    ASSERT_TRUE(waitUntil([&] { return !w.Scanning(); }));
    w.SelectTab(kTabHand);

    struct Pass {
        qint64 ms;   // since the search began
        int rows;
    };
    std::vector<Pass> passes;
    QElapsedTimer clock;
    clock.start();
    QTimer pass;
    pass.setInterval(0);
    QObject::connect(&pass, &QTimer::timeout, [&] {
        const TRowList* list = w.Rows.get(kTypeSearch);
        passes.push_back({clock.elapsed(), list ? list->count() : 0});
    });
    pass.start();
    typeAndSearch(w, "broad");
    ASSERT_TRUE(waitSearchEnd(w));
    pass.stop();
    ASSERT_EQ(searchNames(w).size(), kHits);
    const std::filesystem::path shots = std::filesystem::path(TOVREL_BINARY_DIR) / "artifacts/kestrum-search-flow";
    std::filesystem::create_directories(shots);
    EXPECT_TRUE(w.grab().save(q(shots / "broad-search.png")));

    // Where in its pass the timer fires varies a little with what else the pass handles (a repaint): a
    // gap under 10 ms means two passes within one frame.
    int partFilled = 0, tooSoon = 0;
    std::string firstTooSoon;
    for (size_t i = 1; i < passes.size(); ++i) {
        const Pass& before = passes[i - 1];
        const Pass& now = passes[i];
        if (before.rows == 0 || now.rows >= kHits) continue;
        ++partFilled;
        if (now.ms - before.ms >= 10) continue;
        if (tooSoon++ == 0)
            firstTooSoon = std::to_string(now.ms - before.ms) + " ms after the pass before, " +
                           std::to_string(now.rows - before.rows) + " row(s) later, at row " + std::to_string(now.rows);
    }
    EXPECT_EQ(tooSoon, 0) << "of " << partFilled << " passes while the list was part filled; first: " << firstTooSoon;
}

TEST(SearchFlow, TheSecondOfTwoSearchesInARowIsTheOnlyOneListed) {
    EngineWorld world;
    TfrmMain& w = openOnHandTab(world);
    typeAndSearch(w, "msvcp");
    ASSERT_TRUE(w.Searching());
    // The first search is still being waited for: the second replaces it in the list.
    typeAndSearch(w, "steam");
    EXPECT_EQ(w.Rows.get(kTypeSearch), nullptr);
    ASSERT_TRUE(waitSearchEnd(w));
    EXPECT_EQ(searchNames(w), QStringList{"steam_api64.dll"});
    EXPECT_EQ(w.Rows.get(kTypeSearch)->at(0)->FileInfo.nID, 3) << "the engine kept the first search's two results";

    // The first search's results can still be repaired by the engine; the list shows only the second's.
    int32_t stopped = 0;
    EXPECT_EQ(IsStopped(SearchTaskId().load(), &stopped), 0);
    EXPECT_EQ(stopped, 1);
}

TEST(SearchFlow, FocusEmptiesTheHintAndLeavingAnEmptyBoxShowsItAgain) {
    EngineWorld world;
    TfrmMain& w = openOnHandTab(world);
    const QColor hint = ColorRef(0xDFD1D6), typed = ColorRef(0x333333);
    EXPECT_EQ(w.edSearchName->text(), "Type a DLL name");
    EXPECT_EQ(textColour(w.edSearchName), hint);
    EXPECT_FALSE(w.btnClearSearchText->isVisible());

    w.activateWindow();
    QApplication::setActiveWindow(&w);
    w.edSearchName->setFocus(Qt::MouseFocusReason);
    ASSERT_TRUE(waitUntil([&] { return w.edSearchName->hasFocus(); }));
    EXPECT_EQ(w.edSearchName->text(), "");
    EXPECT_EQ(textColour(w.edSearchName), typed);
    QTest::keyClicks(w.edSearchName, "m1");
    EXPECT_TRUE(w.btnClearSearchText->isVisible());

    click(w.btnClearSearchText);
    EXPECT_EQ(w.edSearchName->text(), "Type a DLL name");
    EXPECT_EQ(textColour(w.edSearchName), hint);
    EXPECT_FALSE(w.btnClearSearchText->isVisible());
    EXPECT_FALSE(w.edSearchName->hasFocus()) << "what is typed next never runs on from the hint";

    w.edSearchName->setFocus(Qt::MouseFocusReason);
    ASSERT_TRUE(waitUntil([&] { return w.edSearchName->hasFocus(); }));
    EXPECT_EQ(w.edSearchName->text(), "");
    QTest::keyClicks(w.edSearchName, "   ");
    w.btnSearch->setFocus(Qt::TabFocusReason);   // leaves a box of blanks
    ASSERT_TRUE(waitUntil([&] { return !w.edSearchName->hasFocus(); }));
    EXPECT_EQ(w.edSearchName->text(), "Type a DLL name");
    EXPECT_EQ(textColour(w.edSearchName), hint);
}

TEST(SearchFlow, TheDetailsLinkShowsTheRowsFileNameInBothTexts) {
    EngineWorld world;
    TfrmMain& w = openOnHandTab(world);
    typeAndSearch(w, "steam");
    ASSERT_TRUE(waitSearchEnd(w));
    TImageMaterial* row = w.Rows.get(kTypeSearch)->at(0);

    struct Seen {
        QString title, name, des1, des2;
        bool dimmed = false;
        QRect geometry;
    } seen;
    whenModal<TfrmShowDllInfo>([&](TfrmShowDllInfo* d) {
        seen = {d->lblTitle->text(), d->lblFileName->text(), d->lblDLLDes1->text(), d->lblDLLDes2->text(),
                w.HalfTransLayer->isVisible(), d->geometry()};
        click(d->btnFrmClose);
    });
    clickRowLink(row, 610);
    EXPECT_EQ(seen.title, "File Details");
    EXPECT_EQ(seen.name, "steam_api64.dll");
    EXPECT_EQ(seen.des1, "steam_api64.dll is a system library.");
    EXPECT_EQ(seen.des2, "steam_api64.dll is missing.\nCannot find steam_api64.dll.\nsteam_api64.dll is damaged.");
    EXPECT_TRUE(seen.dimmed);
    EXPECT_EQ(seen.geometry.size(), QSize(680, 420));
    EXPECT_EQ(seen.geometry.center(), w.geometry().center());
    EXPECT_FALSE(w.HalfTransLayer->isVisible());
    EXPECT_EQ(searchNames(w), QStringList{"steam_api64.dll"}) << "the list is unchanged";
    EXPECT_FALSE(row->Repaired());
}

TEST(SearchFlow, DetailTextsFollowTheirPlaceholdersAndBreakLines) {
    struct Case {
        const char* pattern;
        const char* name;
        const char* shown;
    };
    const Case second[] = {
        {"%s and %s", "a.dll", "a.dll and a.dll"},
        {"%s%s%s%s%s%s", "x", "xxxxx%s"},            // a sixth place gets no name
        {"only text", "a.dll", "only text"},
        {"%s#10next", "a#10b.dll", "a\nb.dll\nnext"},  // the name's own mark breaks too
        {"%d of %s", "a.dll", "%d of a.dll"},          // only "%s" takes the name
        {"%5s|%s", "a.dll", "%5s|a.dll"},
        {"50% %s", "a.dll", "50% a.dll"},
        {"100%% %s", "a.dll", "100% a.dll"},
    };
    for (const Case& c : second)
        EXPECT_EQ(TfrmShowDllInfo::FormatDescription2(c.pattern, c.name), c.shown) << c.pattern;
    EXPECT_EQ(TfrmShowDllInfo::FormatDescription1("%s and %s", "a.dll"), "a.dll and %s");
    EXPECT_EQ(TfrmShowDllInfo::FormatDescription1("???", "a.dll"), "???");
}

TEST(SearchFlow, TheRepairLinkRepairsTheRowIntoTheImageAndMarksItRepaired) {
    EngineWorld world;
    TfrmMain& w = openOnHandTab(world);
    typeAndSearch(w, "msvcp");
    ASSERT_TRUE(waitSearchEnd(w));
    TImageMaterial* common = w.Rows.get(kTypeSearch)->at(1);

    struct Seen {
        QString tip, percent, cancel;
        bool stillUpAfterClose = false;
        int barWidth = -1;
    } seen;
    whenModal<TfrmRepairFile>([&](TfrmRepairFile* d) {
        seen.tip = d->lblTip->text();
        seen.percent = d->lblpbPercent->text();
        seen.cancel = d->btnCancel->Caption();
        seen.barWidth = d->imgpbTop->width();
        // Neither the window's close nor Escape ends it while the repair runs.
        d->close();
        QTest::keyClick(d, Qt::Key_Escape);
        seen.stillUpAfterClose = d->isVisible();
    });
    clickRowLink(common, 700);
    EXPECT_EQ(seen.tip, "Downloading file: msvcp140.dll");
    EXPECT_EQ(seen.percent, "0.00%");
    EXPECT_EQ(seen.cancel, "Cancel");
    EXPECT_EQ(seen.barWidth, 0);
    EXPECT_TRUE(seen.stillUpAfterClose);
    EXPECT_EQ(CurrentSearchRepairThread(), nullptr);
    EXPECT_TRUE(common->Repaired());
    EXPECT_FALSE(w.Rows.get(kTypeSearch)->at(0)->Repaired());
    std::ifstream in(world.imageRoot() / "Windows/System32/msvcp140.dll", std::ios::binary);
    EXPECT_EQ(std::string((std::istreambuf_iterator<char>(in)), {}), "common msvcp140") << "the row's own file";
    EXPECT_FALSE(w.HalfTransLayer->isVisible());

    // Its repair link is gone: a click there opens nothing.
    bool opened = false;
    whenModal<TfrmRepairFile>([&](TfrmRepairFile*) { opened = true; });
    clickRowLink(common, 700);
    QTest::qWait(150);
    EXPECT_FALSE(opened);
}

TEST(SearchFlow, CancelDuringTheDownloadLeavesNoFileAndTheRowUnrepaired) {
    EngineWorld world;
    setUpSearchWorld(world);
    testsupport::HttpsServer::writePatternFile(world.dir() / "server/DllFiles/Windows_Search/Common/x64/System32/steam_api64.dll",
                                               4 * 1024 * 1024);
    testsupport::HttpsServerOptions slow;
    slow.slowRate = 1024;
    testsupport::HttpsServer slowServer(world.dir() / "server", slow);
    testsupport::ScopedEnv base("TOVREL_FILE_SERVER", slowServer.url("/_slow"));
    TfrmMain& w = world.open();
    ASSERT_TRUE(waitUntil([&] { return !w.Scanning(); }));
    w.SelectTab(kTabHand);
    typeAndSearch(w, "steam");
    ASSERT_TRUE(waitSearchEnd(w));
    TImageMaterial* row = w.Rows.get(kTypeSearch)->at(0);

    bool cancelled = false;
    whenModal<TfrmRepairFile>([&](TfrmRepairFile* d) {
        // Once the engine is downloading (the task reads busy), the user cancels.
        auto* poll = new QTimer(d);
        QObject::connect(poll, &QTimer::timeout, d, [&, d, poll] {
            int32_t stopped = 1;
            IsStopped(SearchTaskId().load(), &stopped);
            if (stopped != 0) return;
            poll->stop();
            click(d->btnCancel);
            cancelled = true;
        });
        poll->start(5);
    });
    clickRowLink(row, 700);
    EXPECT_TRUE(cancelled);
    EXPECT_FALSE(row->Repaired());
    EXPECT_FALSE(std::filesystem::exists(world.imageRoot() / "Windows/System32/steam_api64.dll"));
    const auto downloads = world.dir() / "data/KestrumAssistant/download";
    EXPECT_TRUE(!std::filesystem::exists(downloads) || std::filesystem::is_empty(downloads));
}

TEST(SearchFlow, WithoutTheirKeysTheSearchTextsHaveEnglishDefaults) {
    EngineWorld world;   // its language file has no search texts; m1.dll is known and served
    TfrmMain& w = world.open();
    ASSERT_TRUE(waitUntil([&] { return !w.Scanning(); }));
    w.SelectTab(kTabHand);
    EXPECT_EQ(w.SearchHintText, "Type the name of a DLL");
    EXPECT_EQ(w.edSearchName->text(), "Type the name of a DLL");
    typeAndSearch(w, "m1.DLL");
    ASSERT_TRUE(waitSearchEnd(w));
    ASSERT_EQ(searchNames(w), QStringList{"m1.dll"});

    QString tip, cancel;
    whenModal<TfrmRepairFile>([&](TfrmRepairFile* d) {
        tip = d->lblTip->text();
        cancel = d->btnCancel->Caption();
    });
    clickRowLink(w.Rows.get(kTypeSearch)->at(0), 700);
    EXPECT_EQ(tip, "Downloading file: m1.dll");
    EXPECT_EQ(cancel, "Cancel") << "the question box's cancel text when the dialog has none of its own";
    EXPECT_TRUE(w.Rows.get(kTypeSearch)->at(0)->Repaired());
}

// The name the texts give as their example of what to search for (the hint in the box, the Hand tab's
// description) is a file the demo PC's known-files listing holds and its file server carries, in every
// language the installation has: searching for the example finds something to repair.
TEST(SearchFlow, TheTextsExampleIsListedAndServedOnTheDemoPc) {
    const std::filesystem::path suite = KESTRUM_SUITE_DIR;
    ASSERT_TRUE(std::filesystem::exists(suite / "Lang/English.ini")) << "language files not built";
    testsupport::TempDir dir("kestrum-demo");
    const std::filesystem::path demo = dir.path() / "demo";
    const std::string make = "bash '" TOVREL_SOURCE_DIR "/tools/demo/make-demo.sh' '" TOVREL_BINARY_DIR "' '" +
                             demo.string() + "' >/dev/null";
    ASSERT_EQ(std::system(make.c_str()), 0);
    SQLite::Database db((demo / "data/KestrumAssistant/fileinfo.db").string(), SQLite::OPEN_READONLY);

    // The tables a search reads on the demo PC (Windows 10 x64) and the server folder of each.
    const std::pair<const char*, const char*> tables[] = {
        {"Win10_x64", "Win10"}, {"Common_x64", "Windows_Common"}, {"Search_x64", "Windows_Search"}};
    const QRegularExpression dllName(QStringLiteral("[A-Za-z0-9_.-]+\\.dll"), QRegularExpression::CaseInsensitiveOption);
    for (const char* lang : {"English.ini", "Chinese(Simplified).ini"}) {
        const QString file = q(suite / "Lang" / lang);
        for (const char* key : {"strDllNameTip", "lblHandRepairDes"}) {
            const QString text = ReadLangString(file, QStringLiteral("frmMain"), QLatin1String(key), QString());
            const std::string where = std::string(lang) + " " + key;
            auto names = dllName.globalMatch(text);
            ASSERT_TRUE(names.hasNext()) << where << " gives no example: " << text.toStdString();
            while (names.hasNext()) {
                const std::string name = names.next().captured(0).toStdString();
                int listed = 0;
                for (const auto& [table, serverFolder] : tables) {
                    SQLite::Statement hits(db, std::string("SELECT FileName, FilePath FROM ") + table +
                                                   " WHERE FileName LIKE ?");
                    hits.bind(1, name);
                    while (hits.executeStep()) {
                        ++listed;
                        std::string folder = hits.getColumn(1).getString();
                        if (!folder.empty() && folder.back() == '\\') folder.pop_back();
                        const std::filesystem::path served = demo / "www/DllFiles" / serverFolder / "Common/x64" /
                                                             folder / hits.getColumn(0).getString();
                        EXPECT_TRUE(std::filesystem::is_regular_file(served))
                            << where << ": " << name << " of " << table << " is not on the demo's server (" << served
                            << ")";
                    }
                }
                EXPECT_GT(listed, 0) << where << ": the demo's listing has no " << name;
            }
        }
    }
}
