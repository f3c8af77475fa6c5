// The main window against the real engine library, a system image and the local HTTPS file server:
// the full scan, a stop during it, the repair of ticked rows, the close questions, language switching.
#include <gtest/gtest.h>

#include <QAction>
#include <QFile>
#include <QMenu>
#include <QScrollBar>
#include <QTest>
#include <fstream>
#include <functional>
#include <limits>
#include <optional>
#include <QWheelEvent>

#include "ShadowFrm.h"

#include "Installer.h"
#include "Standins.h"
#include "testsupport/SignedFiles.h"

#include "EngineWorld.h"
#include "EventLogWorld.h"
#include "LayoutRules.h"
#include "ui/IniFile.h"
#include "ScanAPI.h"
#include "ScanState.h"
#include "ThreadRepair.h"

using namespace kestrum;
using namespace kestrumtest;

namespace {

QStringList names(const TRowList* list) {
    QStringList out;
    if (list)
        for (const TImageMaterial* r : list->rows()) out << r->FileInfo.strName;
    return out;
}

QString countOf(const TfrmMain& w, int32_t tab) { return w.Tabs[static_cast<size_t>(tab)].count->text(); }

// The runtime scan's rows of a PC with every Visual C++ runtime: installed ones, highest year first.
QStringList presentRuntimes() {
    QStringList out;
    for (const char* year : {"2015-2022", "2013", "2012", "2010", "2008", "2005"})
        for (const char* arch : {"x64", "x86"}) out << QString("Microsoft Visual C++ %1 %2").arg(year, arch);
    return out;
}

bool waitScanEnd(const TfrmMain& w) { return waitUntil([&] { return !w.Scanning(); }); }
bool waitRepairEnd(const TfrmMain& w) { return waitUntil([&] { return !w.Repairing(); }); }

}  // namespace

TEST(ScanFlow, FullScanFillsTheTabsInCategoryOrder) {
    EngineWorld world;
    TfrmMain& w = world.open();
    ASSERT_TRUE(w.Scanning()) << "the full scan starts when the window is first shown";
    EXPECT_FALSE(w.btnScan->isVisible());
    EXPECT_TRUE(w.btnStopScan->isVisible());
    ASSERT_TRUE(waitScanEnd(w));

    // Task ids are handed out in the order the categories ran: Application log, DirectX, System log,
    // runtimes, system DLLs.
    EXPECT_EQ(CategoryTaskIds().get(1), 1);
    EXPECT_EQ(CategoryTaskIds().get(4), 2);
    EXPECT_EQ(CategoryTaskIds().get(2), 3);
    EXPECT_EQ(CategoryTaskIds().get(5), 4);
    EXPECT_EQ(CategoryTaskIds().get(3), 5);

    EXPECT_EQ(names(w.Rows.get(kTabDll)), (QStringList{"m1.dll", "m2.dll", "m3.dll", "present1.dll", "present2.dll"}));
    EXPECT_EQ(names(w.Rows.get(kTabGame)), (QStringList{"d3dx_0.dll", "d3dx_1.dll"}));
    // DirectX ran before the DLLs, so its problem leads the All list; found rows follow in arrival order.
    EXPECT_EQ(names(w.Rows.get(kTabAll)), QStringList({"d3dx_0.dll", "m1.dll", "m2.dll", "m3.dll", "d3dx_1.dll"}) +
                                              presentRuntimes() + QStringList({"present1.dll", "present2.dll"}));
    EXPECT_EQ(names(w.Rows.get(kTabCPlus)), presentRuntimes());
    EXPECT_EQ(w.Rows.get(kTabApp), nullptr) << "categories the engine reports nothing for stay empty";

    EXPECT_EQ(countOf(w, kTabAll), "4");
    EXPECT_EQ(countOf(w, kTabDll), "3");
    EXPECT_EQ(countOf(w, kTabGame), "1");
    EXPECT_EQ(countOf(w, kTabApp), "0") << "scanned, nothing found";
    EXPECT_EQ(countOf(w, kTabCPlus), "0");
    EXPECT_EQ(w.lblNumber->text(), "4");
    EXPECT_EQ(w.lblErrorCount1->text(), "Found");
    EXPECT_TRUE(w.btnRepair->isVisible());
    EXPECT_TRUE(w.btnScan->isVisible());
    EXPECT_FALSE(w.btnStopScan->isVisible());
    EXPECT_FALSE(w.imgpbBottom->isVisible());

    // Rows of one finding in two lists are separate controls laid out by index.
    for (const TRowList* list : {w.Rows.get(kTabDll), w.Rows.get(kTabGame), w.Rows.get(kTabAll)})
        for (int i = 0; i < list->count(); ++i) EXPECT_EQ(list->at(i)->y(), i * w.Rows.rowHeight()) << i;

    // A tab without problems hides the repair button and says the scan found nothing.
    w.SelectTab(kTabApp);
    EXPECT_EQ(w.lblErrorCount1->text(), "Scan finished");
    EXPECT_FALSE(w.btnRepair->isVisible());
    EXPECT_TRUE(w.sbLists[kTabApp]->isVisible());
    EXPECT_FALSE(w.sbLists[kTabAll]->isVisible());

    // At shutdown the hidden window closes every task the program holds.
    world.closeWindows();
    for (int32_t t = 1; t <= 5; ++t) EXPECT_EQ(CategoryTaskIds().get(t), 0) << t;
    for (int32_t id = 1; id <= 5; ++id) EXPECT_EQ(Close(id), -1) << "task " << id << " is already gone";
}

TEST(ScanFlow, RescanOfOneCategoryReplacesOnlyItsRowsAndClosesItsOldTask) {
    EngineWorld world;
    TfrmMain& w = world.open();
    ASSERT_TRUE(waitScanEnd(w));
    const int32_t oldTask = CategoryTaskIds().get(kTabDll);
    std::filesystem::remove(world.imageRoot() / "Windows/System32/present2.dll");

    w.SelectTab(kTabDll);
    click(w.btnScan);
    ASSERT_TRUE(w.Scanning());
    EXPECT_EQ(w.Rows.get(kTabDll), nullptr) << "the old rows go before the new ones arrive";
    EXPECT_EQ(names(w.Rows.get(kTabAll)), QStringList({"d3dx_0.dll", "d3dx_1.dll"}) + presentRuntimes());
    ASSERT_TRUE(waitScanEnd(w));

    EXPECT_NE(CategoryTaskIds().get(kTabDll), oldTask);
    int32_t stopped = 0;
    EXPECT_EQ(IsStopped(oldTask, &stopped), 0);
    EXPECT_EQ(stopped, 0) << "the old task is closed: the engine no longer knows it";
    EXPECT_EQ(countOf(w, kTabDll), "4");
    EXPECT_EQ(countOf(w, kTabGame), "1");
    EXPECT_EQ(countOf(w, kTabAll), "5");
}

TEST(ScanFlow, StopDuringTheSecondCategoryKeepsWhatWasFound) {
    EngineWorld world(4000);   // the DirectX scan takes seconds at the engine's pace of one file a millisecond
    TfrmMain& w = world.open();
    ASSERT_TRUE(waitUntil([&] { return w.Rows.get(kTabGame) && w.Rows.get(kTabGame)->count() >= 20; }));

    DialogAnswerer dialogs;
    dialogs.answer("btnOK");
    click(w.btnStopScan);
    EXPECT_EQ(dialogs.kinds, std::vector<int>{kMsgStopScan});
    ASSERT_TRUE(waitScanEnd(w)) << "the end message still arrives";

    EXPECT_NE(CategoryTaskIds().get(4), 0);
    EXPECT_EQ(CategoryTaskIds().get(2), 0) << "no further category runs";
    EXPECT_EQ(CategoryTaskIds().get(5), 0);
    EXPECT_EQ(CategoryTaskIds().get(3), 0);
    const int found = w.Rows.get(kTabGame)->count();
    EXPECT_GE(found, 20);
    EXPECT_LT(found, 4000);
    EXPECT_EQ(w.Rows.get(kTabAll)->count(), found) << "the rows found so far stay";
    EXPECT_TRUE(w.btnScan->isVisible());
    EXPECT_FALSE(w.btnStopScan->isVisible());

    // The system DLLs were never reached: not scanned, not clean. DirectX was cut short: the problem it found
    // shows, but its scan is no result (once that problem is repaired, the tab reads stopped, not clean).
    EXPECT_EQ(w.StateOfCategory(kTabDll), TfrmMain::CategoryState::NotScanned);
    EXPECT_EQ(w.StateOfCategory(kTabGame), TfrmMain::CategoryState::Stopped);
    EXPECT_EQ(countOf(w, kTabDll), "\u2013");
    EXPECT_EQ(countOf(w, kTabGame), "1") << "the problem found before the stop";
    w.SelectTab(kTabGame);
    EXPECT_EQ(w.lblErrorCount1->text(), "Found");
    EXPECT_EQ(w.lblNumber->text(), "1");
    EXPECT_EQ(w.lblNotFinished->text(), "Stopped before this check finished") << "its header says it did not finish";
    w.SelectTab(kTabDll);
    EXPECT_EQ(w.lblErrorCount1->text(), "Not scanned");
    EXPECT_EQ(w.lblRepairDes->text(), "This check did not run");
}

// A stop asked while a category's findings are handed to the window stops its task at once, so the scan
// thread sees the task stopped right after: the category still counts as cut short, not as run to its end.
TEST(ScanFlow, AStopWhileFindingsArriveCutsTheCategoryShortThoughItsTaskReportsStopped) {
    EngineWorld world(4000);   // the DirectX scan takes seconds at the engine's pace of one file a millisecond
    testsupport::ScopedEnv stateEnv("KESTRUM_STATE_FILE", (world.dir() / "state.txt").string());
    TfrmMain& w = world.open();
    bool stopped = false;
    const auto connectRow = w.Rows.onRowCreated;
    w.Rows.onRowCreated = [&](TImageMaterial* row) {
        connectRow(row);
        if (stopped || row->nType() != kTabGame) return;
        stopped = true;
        w.CurrentScanThread->StopScan();
    };
    ASSERT_TRUE(waitScanEnd(w));
    ASSERT_TRUE(stopped) << "no DirectX finding came";
    EXPECT_EQ(w.StateOfCategory(kTabApp), TfrmMain::CategoryState::Scanned);
    EXPECT_EQ(w.StateOfCategory(kTabGame), TfrmMain::CategoryState::Stopped);
    std::ifstream stateFile(world.dir() / "state.txt");
    const std::string state((std::istreambuf_iterator<char>(stateFile)), std::istreambuf_iterator<char>());
    EXPECT_NE(state.find("all-tab found 1 not-finished System,DLL,DirectX,Runtime\nscan-finished 1\n"), std::string::npos)
        << state;
}

// A PC without problems reads clean on every tab once every category was scanned, and a script reads that
// every category ran to its end.
TEST(ScanFlow, NoProblemsFoundReadsCleanOnEveryScannedTab) {
    EngineWorld world;
    testsupport::ScopedEnv stateEnv("KESTRUM_STATE_FILE", (world.dir() / "state.txt").string());
    for (const char* name : {"m1.dll", "m2.dll", "m3.dll", "d3dx_0.dll"})
        writeText(world.imageRoot() / "Windows/System32" / name, "dll");
    TfrmMain& w = world.open();
    ASSERT_TRUE(waitScanEnd(w));
    std::ifstream stateFile(world.dir() / "state.txt");
    const std::string state((std::istreambuf_iterator<char>(stateFile)), std::istreambuf_iterator<char>());
    EXPECT_NE(state.find("event-log-tab Application found 0\nevent-log-tab System found 0\n"
                         "all-tab found 0 not-finished -\nscan-finished 0\n"),
              std::string::npos)
        << state;
    EXPECT_TRUE(w.lblNotFinished->text().isEmpty());
    struct Case {
        int32_t tab;
        const char* headline;
        const char* description;
        const char* count;
    };
    const Case cases[] = {
        {kTabAll, "Scan finished", "No problems", "0"},
        {kTabDll, "Scan finished", "No problems", "0"},
        {kTabGame, "Scan finished", "No problems", "0"},
        {kTabApp, "Scan finished", "No problems", "0"},
        {kTabSystem, "Scan finished", "No problems", "0"},
        {kTabCPlus, "Scan finished", "No problems", "0"},
    };
    for (const Case& c : cases) {
        w.SelectTab(c.tab);
        EXPECT_EQ(w.lblErrorCount1->text(), c.headline) << c.tab;
        EXPECT_EQ(w.lblRepairDes->text(), c.description) << c.tab;
        EXPECT_EQ(countOf(w, c.tab), QString::fromUtf8(c.count)) << c.tab;
        EXPECT_FALSE(w.btnRepair->isVisible()) << c.tab;
        EXPECT_TRUE(w.lblErrorCount1->isVisible()) << c.tab;
    }

    // A rescan of one category leaves the others as they were.
    w.SelectTab(kTabApp);
    click(w.btnScan);
    ASSERT_TRUE(waitScanEnd(w));
    EXPECT_EQ(w.StateOfCategory(kTabApp), TfrmMain::CategoryState::Scanned);
    EXPECT_EQ(w.StateOfCategory(kTabDll), TfrmMain::CategoryState::Scanned);
    EXPECT_EQ(w.lblErrorCount1->text(), "Scan finished");
}

TEST(ScanFlow, AnsweringNoToTheStopQuestionLetsTheScanGoOn) {
    EngineWorld world(1500);
    TfrmMain& w = world.open();
    ASSERT_TRUE(waitUntil([&] { return CategoryTaskIds().get(4) != 0; }));
    DialogAnswerer dialogs;
    dialogs.answer("btnCancel");
    click(w.btnStopScan);
    ASSERT_TRUE(waitScanEnd(w));
    EXPECT_NE(CategoryTaskIds().get(3), 0) << "every category ran";
    EXPECT_EQ(w.Rows.get(kTabGame)->count(), 1500);
}

TEST(ScanFlow, RepairOfTickedRowsWithOneFailureThenContinue) {
    EngineWorld world;
    TfrmMain& w = world.open();
    ASSERT_TRUE(waitScanEnd(w));
    w.SelectTab(kTabDll);

    click(w.btnRepair);
    ASSERT_TRUE(w.Repairing());
    EXPECT_TRUE(w.pnRepairInfo->isVisible());
    EXPECT_TRUE(w.btnStopRepair->isVisible());
    ASSERT_TRUE(waitRepairEnd(w));

    EXPECT_EQ(w.lblRepairTip->text(), "Repair finished");
    EXPECT_EQ(w.lblRepairCount[0]->text(), "3");
    EXPECT_EQ(w.lblRepairCount[1]->text(), "2");
    EXPECT_EQ(w.lblRepairCount[2]->text(), "1");
    EXPECT_EQ(w.lblUnit[0]->text(), "items");
    EXPECT_TRUE(w.btnRepairContinue->isVisible());
    EXPECT_TRUE(w.btnRepairFinish->isVisible());
    for (int i = 0; i < 2; ++i)
        EXPECT_LT(w.lblRepairCount[i]->x() + w.lblRepairCount[i]->width(), w.lblRepairCount[i + 1]->x());

    // Files put in place, rows and their twins in the All list marked repaired, counts down.
    EXPECT_TRUE(std::filesystem::exists(world.imageRoot() / "Windows/System32/m1.dll"));
    EXPECT_TRUE(std::filesystem::exists(world.imageRoot() / "Windows/System32/m2.dll"));
    EXPECT_FALSE(std::filesystem::exists(world.imageRoot() / "Windows/System32/m3.dll"));
    for (const TRowList* list : {w.Rows.get(kTabDll), w.Rows.get(kTabAll)}) {
        for (const TImageMaterial* r : list->rows()) {
            const bool served = r->FileInfo.strName == "m1.dll" || r->FileInfo.strName == "m2.dll";
            if (served || r->FileInfo.strName == "m3.dll") {
                EXPECT_EQ(r->Repaired(), served) << r->FileInfo.strName.toStdString();
            }
        }
    }
    EXPECT_EQ(countOf(w, kTabDll), "1");
    EXPECT_EQ(countOf(w, kTabAll), "2");
    EXPECT_EQ(w.lblNumber->text(), "1");

    // Continue repairs only what is left; with the file on the server now it succeeds.
    world.serve("m3.dll");
    click(w.btnRepairContinue);
    ASSERT_TRUE(waitRepairEnd(w));
    EXPECT_EQ(w.lblRepairCount[0]->text(), "1");
    EXPECT_EQ(w.lblRepairCount[1]->text(), "1");
    EXPECT_EQ(w.lblRepairCount[2]->text(), "0");
    EXPECT_FALSE(w.btnRepairContinue->isVisible());
    EXPECT_EQ(countOf(w, kTabDll), "0");

    click(w.btnRepairFinish);
    EXPECT_FALSE(w.pnRepairInfo->isVisible());
}

// The repair thread names each row on the user-interface thread before it asks for the row's repair. A
// Stop Repair handled there just then (the user's click comes first in the queue) found no request to stop:
// the row must not be started after it.
TEST(ScanFlow, AStopHandledWhileTheNextRowIsNamedStartsNoRepairAfterIt) {
    EngineWorld world;
    TfrmMain& w = world.open();
    ASSERT_TRUE(waitScanEnd(w));
    QObject target;   // the end message goes nowhere: the test reads the thread itself
    QStringList named;
    TThreadRepair repair(kTabDll, &w.Rows, &target, [&](const QString& name) {
        named << name;
        repair.StopRepair();
    });
    repair.Start();
    ASSERT_TRUE(waitUntil([&] { return repair.Finished(); }));
    EXPECT_EQ(named, QStringList{"m1.dll"});
    EXPECT_EQ(repair.SuccessCount(), 0);
    EXPECT_FALSE(std::filesystem::exists(world.imageRoot() / "Windows/System32/m1.dll"));
    for (const TImageMaterial* r : w.Rows.get(kTabDll)->rows()) EXPECT_FALSE(r->Repaired()) << r->FileInfo.strName.toStdString();
}

// A file missing under both the system DLLs and DirectX has one All row and a row on each of the two
// category tabs; whichever of the three tabs the repair starts from, every row of that file shows its outcome
// and every badge counts it accordingly.
TEST(ScanFlow, RepairOfAFileFoundInTwoCategoriesShowsOnEveryTab) {
    const QString shared = "xshared.dll";
    struct Case {
        int32_t tab;    // the tab the repair starts from
        bool served;    // whether the file server has the file
        const char* total;
        const char* repaired;
        const char* all;   // problems left per tab
        const char* dll;
        const char* game;
    };
    const Case cases[] = {
        {kTabAll, true, "5", "3", "2", "1", "1"},
        {kTabGame, true, "2", "1", "4", "3", "1"},
        {kTabDll, true, "4", "3", "2", "1", "1"},
        {kTabAll, false, "5", "2", "3", "2", "2"},
    };
    const auto rowOf = [&](const TRowList* list) -> const TImageMaterial* {
        for (const TImageMaterial* r : list->rows())
            if (r->FileInfo.strName == shared) return r;
        return nullptr;
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "tab " << c.tab << (c.served ? ", served" : ", not served"));
        EngineWorld world(2, {shared.toStdString()});
        if (c.served) world.serve(shared.toStdString());
        TfrmMain& w = world.open();
        ASSERT_TRUE(waitScanEnd(w));
        const TRowList* lists[] = {w.Rows.get(kTabAll), w.Rows.get(kTabDll), w.Rows.get(kTabGame)};
        for (const TRowList* list : lists) ASSERT_NE(rowOf(list), nullptr);
        // DirectX ran first: the All row is that finding's twin, the DLL finding only raised its count.
        ASSERT_EQ(rowOf(lists[0])->FileInfo.nType, kTabGame);
        ASSERT_EQ(rowOf(lists[0])->ErrorCount(), 2);
        ASSERT_EQ(rowOf(lists[0])->FileInfo.strFullName, rowOf(lists[1])->FileInfo.strFullName);

        w.SelectTab(c.tab);
        click(w.btnRepair);
        ASSERT_TRUE(waitRepairEnd(w));
        EXPECT_EQ(w.lblRepairCount[0]->text().toStdString(), c.total) << "one repair per ticked row of the tab";
        EXPECT_EQ(w.lblRepairCount[1]->text().toStdString(), c.repaired);

        EXPECT_EQ(std::filesystem::exists(world.imageRoot() / "Windows/System32" / shared.toStdString()), c.served);
        for (const TRowList* list : lists) {
            EXPECT_EQ(rowOf(list)->Repaired(), c.served) << "list of tab " << rowOf(list)->nType();
            EXPECT_EQ(rowOf(list)->IsProblem(), !c.served) << "list of tab " << rowOf(list)->nType();
        }
        EXPECT_EQ(countOf(w, kTabAll).toStdString(), c.all);
        EXPECT_EQ(countOf(w, kTabDll).toStdString(), c.dll);
        EXPECT_EQ(countOf(w, kTabGame).toStdString(), c.game);
        w.SelectTab(kTabDll);
        EXPECT_EQ(w.lblNumber->text().toStdString(), c.dll) << "the header of the DLL tab counts the same";
    }
}

TEST(ScanFlow, RepairWithNothingTickedEndsAtOnceWithZeros) {
    EngineWorld world;
    TfrmMain& w = world.open();
    ASSERT_TRUE(waitScanEnd(w));
    w.chkAllClick();   // the All tab's rows were all ticked: untick every problem
    EXPECT_EQ(CountCheckedProblemRows(w.Rows.get(kTabAll)), 0);
    click(w.btnRepair);
    ASSERT_TRUE(waitRepairEnd(w));
    for (QLabel* l : w.lblRepairCount) EXPECT_EQ(l->text(), "0");
    EXPECT_FALSE(w.btnRepairContinue->isVisible());
}

TEST(ScanFlow, ActionsThatWouldFreeOrReplaceRowsAreRefusedWhileWorkRuns) {
    EngineWorld world(1500);
    TfrmMain& w = world.open();
    ASSERT_TRUE(w.Scanning());
    EXPECT_FALSE(w.StartRepair(kTabAll)) << "no repair of a list the scan is still filling";
    EXPECT_FALSE(w.StartScanDll(kTabDll)) << "no rescan while a scan runs";
    ASSERT_TRUE(waitScanEnd(w));

    world.serve("m3.dll");
    ASSERT_TRUE(w.StartRepair(kTabAll));
    EXPECT_FALSE(w.StartRepair(kTabDll)) << "one repair at a time";
    EXPECT_FALSE(w.StartScanDll(0)) << "no rescan while a repair runs";
    w.SelectTab(kTabGame);
    EXPECT_TRUE(w.pnRepairInfo->isVisible()) << "the repair header stays while the repair runs";
    ASSERT_TRUE(waitRepairEnd(w));
    w.SelectTab(kTabDll);
    EXPECT_FALSE(w.pnRepairInfo->isVisible());
}

TEST(ScanFlow, CloseQuestions) {
    struct Case {
        const char* what;
        std::vector<QString> buttons;   // pressed in the dialogs, in order
        std::vector<int> kinds;         // questions asked
        bool closed;
        bool repairStarted;
    };
    const Case cases[] = {
        {"problems left, close button keeps the window", {"btnFrmClose"}, {kMsgNeedRepair}, false, false},
        {"problems left, leave them", {"btnCancel"}, {kMsgNeedRepair}, true, false},
        {"problems left, repair first", {"btnOK"}, {kMsgNeedRepair}, false, true},
    };
    for (const Case& c : cases) {
        EngineWorld world;
        TfrmMain& w = world.open();
        ASSERT_TRUE(waitScanEnd(w));
        DialogAnswerer dialogs;
        for (const QString& b : c.buttons) dialogs.answer(b);
        w.close();
        EXPECT_EQ(dialogs.kinds, c.kinds) << c.what;
        EXPECT_EQ(!w.isVisible(), c.closed) << c.what;
        EXPECT_EQ(w.Repairing(), c.repairStarted) << c.what;
        EXPECT_FALSE(w.ClosePending) << c.what;
        if (w.Repairing()) {
            ASSERT_TRUE(waitRepairEnd(w));
        }
    }
}

TEST(ScanFlow, ClosingDuringAScanStopsItThenAsksAboutTheProblemsLeft) {
    EngineWorld world(1500);
    TfrmMain& w = world.open();
    ASSERT_TRUE(waitUntil([&] { return w.Rows.get(kTabGame) != nullptr; }));
    DialogAnswerer dialogs;
    dialogs.answer("btnOK");       // stop the scan and close
    dialogs.answer("btnCancel");   // leave the problems
    w.close();
    EXPECT_TRUE(w.isVisible()) << "the window stays until the scan has ended";
    EXPECT_TRUE(w.ClosePending);
    ASSERT_TRUE(waitUntil([&] { return !w.isVisible(); }));
    EXPECT_EQ(dialogs.kinds, (std::vector<int>{kMsgStopScan, kMsgNeedRepair}));
    EXPECT_FALSE(w.Scanning());
}

TEST(ScanFlow, ClosingDuringARepairStopsItThenCloses) {
    EngineWorld world;
    TfrmMain& w = world.open();
    ASSERT_TRUE(waitScanEnd(w));
    world.serve("m3.dll");
    DialogAnswerer dialogs;
    dialogs.answer("btnOK");       // cancel the repair and close
    dialogs.answer("btnCancel");   // leave what the stopped repair did not reach
    ASSERT_TRUE(w.StartRepair(kTabAll));
    w.close();
    ASSERT_TRUE(waitUntil([&] { return !w.isVisible(); }));
    // The repair was stopped before its last row (problems left: the question follows) or had already
    // repaired everything, and then the window closes without another question.
    ASSERT_FALSE(dialogs.kinds.empty());
    EXPECT_EQ(dialogs.kinds.front(), kMsgCancelRepair);
    if (dialogs.kinds.size() > 1) {
        EXPECT_EQ(dialogs.kinds[1], kMsgNeedRepair);
    }
    EXPECT_FALSE(w.Repairing());
}

namespace {

// How a repair from the All tab ends, and what its header then reads, with the installation's language files.
enum class RepairEnd { StopButton, CloseWindow, RanToItsEnd };

void expectRepairHeaderAfter(RepairEnd end) {
    ASSERT_TRUE(std::filesystem::exists(kSuite / "Lang/English.ini")) << "language files not built";
    for (const char* lang : {"English.ini", "Chinese(Simplified).ini"}) {
        SCOPED_TRACE(lang);
        auto text = [lang](const char* key) {
            return ReadLangString(q(kSuite / "Lang" / lang), QLatin1String("frmMain"), QLatin1String(key), QStringLiteral("???"));
        };
        SlowRunWorld world(0);
        installSkin(world);
        // A stop comes while the engine's run of the Application log, the All list's first rows, is under way.
        if (end != RepairEnd::RanToItsEnd) world.holdInstallers();
        TfrmMain& w = world.open({"21895", lang});
        ASSERT_TRUE(waitScanEnd(w));
        w.SelectTab(kTabAll);
        const TRowList* all = w.Rows.get(kTabAll);
        ASSERT_NE(all, nullptr);
        // The rows the repair gets to before the stop: those ahead of the Application log's (DirectX files, which
        // the server does not have), then the log's three.
        int ahead = 0;
        while (ahead < all->count() && all->rows()[ahead]->FileInfo.nType != kTabApp) {
            ASSERT_EQ(all->rows()[ahead]->FileInfo.nType, kTabGame);
            ++ahead;
        }
        const QString reached = QString::number(ahead + 3);
        const int total = CountProblemRows(all);
        ASSERT_GT(total, ahead + 3) << "rows beyond the Application log's";
        click(w.btnRepair);
        ASSERT_TRUE(w.Repairing());

        DialogAnswerer dialogs;
        if (end != RepairEnd::RanToItsEnd) {
            ASSERT_TRUE(waitUntil([&] { return world.installerStarted() || !w.Repairing(); }, std::chrono::seconds(120)));
            ASSERT_TRUE(w.Repairing()) << "the repair ended before the engine's run had got to its installer";
            dialogs.answer("btnOK");   // stop the repair (and close)
            if (end == RepairEnd::StopButton) {
                click(w.btnStopRepair);
            } else {
                dialogs.answer("btnFrmClose");   // the question about the problems left: keep the window
                click(w.btnFrmClose);
            }
        }
        ASSERT_TRUE(waitUntil([&] { return !w.Repairing() && dialogs.pending() == 0; }, std::chrono::seconds(240)));
        QCoreApplication::processEvents();
        EXPECT_TRUE(w.isVisible());
        EXPECT_TRUE(w.pnRepairInfo->isVisible());
        if (end == RepairEnd::RanToItsEnd) {
            EXPECT_TRUE(dialogs.kinds.empty());
            EXPECT_EQ(w.lblRepairTip->text(), text("strRepairFinish"));
            EXPECT_EQ(w.lblRepairCount[0]->text(), QString::number(total)) << "every ticked row handled";
            continue;
        }
        const std::vector<int> asked = end == RepairEnd::StopButton ? std::vector<int>{kMsgCancelRepair}
                                                                    : std::vector<int>{kMsgCancelRepair, kMsgNeedRepair};
        EXPECT_EQ(dialogs.kinds, asked);
        const QString stopped = text("strRepairStopped");
        EXPECT_NE(stopped, "???");
        EXPECT_NE(stopped, text("strRepairFinish"));
        EXPECT_EQ(w.lblRepairTip->text(), stopped);
        // The rows it got to, none of them repaired: the stopped run did not repair the log's rows.
        EXPECT_EQ(w.lblRepairCount[0]->text(), reached);
        EXPECT_EQ(w.lblRepairCount[1]->text(), "0");
        EXPECT_EQ(w.lblRepairCount[2]->text(), reached);
        EXPECT_TRUE(w.btnRepairContinue->isVisible()) << "the rows not reached are left to repair";
    }
}

}  // namespace

TEST(ScanFlow, ARepairStoppedByItsButtonSaysItWasStoppedAndWhatItHandled) { expectRepairHeaderAfter(RepairEnd::StopButton); }

TEST(ScanFlow, ARepairStoppedByClosingTheWindowSaysItWasStoppedAndWhatItHandled) {
    expectRepairHeaderAfter(RepairEnd::CloseWindow);
}

TEST(ScanFlow, ARepairThatRanToItsEndSaysItIsComplete) { expectRepairHeaderAfter(RepairEnd::RanToItsEnd); }

namespace {

// Keeps the hidden window from handling a worker's end message (`msg`) until release(): the work has ended
// then, but the window learns it only at the moment the test chooses.
class EndMessageHold : public QObject {
public:
    EndMessageHold(QObject* hidden, unsigned msg) : m_hidden(hidden), m_msg(msg) { hidden->installEventFilter(this); }
    ~EndMessageHold() override { m_hidden->removeEventFilter(this); }
    // Handles the end now: one that arrived meanwhile, and one still queued.
    void release() {
        m_holding = false;
        for (; m_kept > 0; --m_kept) platform::ui::SendMessage(m_hidden, m_msg);
        QCoreApplication::sendPostedEvents(m_hidden, static_cast<int>(m_msg));
    }

protected:
    bool eventFilter(QObject*, QEvent* e) override {
        if (!m_holding || e->type() != static_cast<QEvent::Type>(m_msg)) return false;
        ++m_kept;
        return true;
    }

private:
    QObject* m_hidden;
    unsigned m_msg;
    bool m_holding = true;
    int m_kept = 0;
};

// The kinds of the questions the program has reported showing, in order.
std::vector<int> questionsShown(const std::filesystem::path& state) {
    std::vector<int> out;
    std::ifstream in(state);
    for (std::string line; std::getline(in, line);)
        if (line.rfind("question-shown ", 0) == 0) out.push_back(std::stoi(line.substr(15)));
    return out;
}

}  // namespace

// Yes to the question whether to stop a scan or a repair, handled in the same pass of the question's event
// loop as the end of that work: the Yes comes first, so the question has not gone by itself, but when its
// answer is acted on the work it was about has ended. The answer is then about nothing: nothing is stopped
// (not even work started right after in that pass), the window stays, and no question follows.
TEST(ScanFlow, AYesHandledWithTheEndOfItsWorkDoesNothing) {
    struct Case {
        const char* what;
        bool repair;       // the repair's question, else the scan's
        bool byClose;      // asked by closing the window, else by the stop button
        bool startAgain;   // a new run of the same work starts in that pass, after the end
    };
    const Case cases[] = {
        {"scan, stop button", false, false, false},          {"scan, close", false, true, false},
        {"scan, stop button, scan again", false, false, true}, {"scan, close, scan again", false, true, true},
        {"repair, stop button", true, false, false},         {"repair, close", true, true, false},
        {"repair, stop button, continue", true, false, true}, {"repair, close, continue", true, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EngineWorld world;
        const std::filesystem::path state = world.dir() / "state.txt";
        testsupport::ScopedEnv stateEnv("KESTRUM_STATE_FILE", state.string());
        const int kind = c.repair ? kMsgCancelRepair : kMsgStopScan;
        std::optional<EndMessageHold> hold;
        TfrmMain& w = world.open();
        // The scan that opening starts posts its end at the earliest now, for the loop to come.
        if (!c.repair) hold.emplace(world.hidden(), WM_FINISHSCAN);
        if (c.repair) {
            ASSERT_TRUE(waitScanEnd(w));
            hold.emplace(world.hidden(), WM_FINISHREPAIRALL);
            click(w.btnRepair);   // m1 and m2 are served, m3 and the DirectX file are not
            ASSERT_TRUE(w.Repairing());
        }
        ASSERT_TRUE(c.repair ? w.Repairing() : w.Scanning());

        // Once the question is up: the work ends, Yes is pressed, then the end is handled, in that order
        // within one callback of the question's loop.
        bool answered = false;
        QTimer yes;
        yes.setInterval(5);
        QObject::connect(&yes, &QTimer::timeout, [&] {
            auto* q = qobject_cast<TfrmMessage*>(QApplication::activeModalWidget());
            if (!q || !q->isVisible() || q->m_nMsgType != kind) return;
            yes.stop();
            if (c.repair) w.CurrentRepairThread->WaitFor();
            else w.CurrentScanThread->WaitFor();
            click(q->btnOK);
            hold->release();
            answered = true;
            if (!c.startAgain) return;
            if (c.repair) {
                world.serve("m3.dll");   // the new run can repair what the first could not
                ASSERT_TRUE(w.btnRepairContinue->isVisible());
                click(w.btnRepairContinue);
                ASSERT_TRUE(w.Repairing());
            } else {
                ASSERT_TRUE(w.btnScan->isVisible());
                click(w.btnScan);
                ASSERT_TRUE(w.Scanning());
            }
        });
        yes.start();
        // Any further question is a fault: it is recorded by its state line and closed, keeping the window.
        QTimer further;
        further.setInterval(5);
        QObject::connect(&further, &QTimer::timeout, [&] {
            auto* q = qobject_cast<TfrmMessage*>(QApplication::activeModalWidget());
            if (answered && q && q->isVisible()) q->CloseWith(0);
        });
        further.start();

        if (c.byClose) w.close();
        else click(c.repair ? w.btnStopRepair : w.btnStopScan);
        ASSERT_TRUE(answered) << "the question did not come while the work ran";
        ASSERT_TRUE(waitUntil([&] { return !w.Scanning() && !w.Repairing(); }));
        QCoreApplication::processEvents();   // a close sent after the end would be handled here

        EXPECT_EQ(questionsShown(state), std::vector<int>{kind}) << "a question followed";
        EXPECT_TRUE(w.isVisible()) << "the window closed";
        EXPECT_FALSE(w.ClosePending);
        if (!c.startAgain) continue;
        // The run started after the end went to its end.
        if (c.repair) {
            EXPECT_TRUE(std::filesystem::exists(world.imageRoot() / "Windows/System32/m3.dll")) << "the new repair was stopped";
            EXPECT_EQ(w.lblRepairCount[1]->text(), "1");
        } else {
            for (int32_t t = kTabApp; t <= kTabCPlus; ++t)
                EXPECT_TRUE(w.StateOfCategory(t) == TfrmMain::CategoryState::Scanned) << "the new scan was stopped: category " << t
                                                                                       << " did not run to its end";
        }
    }
}

TEST(ScanFlow, LanguageSwitchReloadsTextsAndWritesTheChoice) {
    EngineWorld world;
    TfrmMain& w = world.open();
    ASSERT_TRUE(waitScanEnd(w));
    EXPECT_EQ(w.btnScan->Caption(), "Scan again");
    EXPECT_TRUE(w.popShowMore_Lang->isVisible());

    QAction* french = w.popShowMore_LangMenu->findChild<QAction*>("lang_French.ini");
    ASSERT_NE(french, nullptr);
    EXPECT_EQ(french->text(), QString::fromUtf8("Fran\xC3\xA7" "ais"));
    french->trigger();
    EXPECT_EQ(w.btnScan->Caption(), "Analyser");
    EXPECT_EQ(w.Tabs[kTabAll].caption->text(), "Tout");
    EXPECT_EQ(w.btnRepair->Caption(), "???") << "a key the language lacks shows ???";
    EXPECT_EQ(w.lblCompany->text(), "Tovrel");
    // Badges follow the new caption widths.
    const TabControls& dll = w.Tabs[kTabDll];
    EXPECT_EQ(dll.badge->x() >= dll.caption->x() + dll.caption->width(), true);

    const QString choice = q(world.dir() / "data/Tovrel/Quillon/Lang.ini");
    EXPECT_EQ(platform::ui::readIniString(choice, "Language", "Selected", "none"), "French.ini");

    // The next start takes the stored choice.
    world.closeWindows();
    CategoryTaskIds().closeAll();
    TfrmMain& again = world.open();
    EXPECT_EQ(again.m_strSelectedLang, "French.ini");
    ASSERT_TRUE(waitScanEnd(again));
}

TEST(ScanFlow, StartedByTheLauncherOpensTheNamedTabAndHidesTheLanguageMenu) {
    EngineWorld world;
    TfrmMain& w = world.open({"21905", "French.ini", "4"});
    EXPECT_EQ(w.ProductId, 21905);
    EXPECT_EQ(w.m_nConvertType, kTabGame);
    EXPECT_FALSE(w.popShowMore_Lang->isVisible());
    EXPECT_EQ(w.btnScan->Caption(), "Analyser");
    ASSERT_TRUE(waitScanEnd(w));
}

TEST(ScanFlow, WebLinksOpenOnlyWebAddresses) {
    EngineWorld world;
    TfrmMain& w = world.open();
    ASSERT_TRUE(waitScanEnd(w));
    w.popShowMore_SupportClick();   // the language file names a local file here
    EXPECT_TRUE(w.LastOpenedAddress.isEmpty());

    struct Case {
        QString address;
        bool opens;
    };
    const Case cases[] = {
        {"https://example.test/support", true}, {"http://example.test", true},     {"HTTPS://example.test", true},
        {"file:///etc/passwd", false},          {"javascript:alert(1)", false},    {"ftp://example.test", false},
        {"/usr/bin/xterm", false},              {"https://", false},               {"???", false},
    };
    for (const Case& c : cases) EXPECT_EQ(TfrmMain::IsOpenableWebAddress(c.address), c.opens) << c.address.toStdString();
}

TEST(ScanFlow, WithoutASystemImageItSaysSoAndDoesNothing) {
    EngineWorld world;
    testsupport::ScopedEnv noDrive("TOVREL_SYSTEM_DRIVE", std::nullopt);
    DialogAnswerer dialogs;
    dialogs.answer("btnCancel");
    TfrmMain& w = world.open();
    ASSERT_TRUE(waitUntil([&] { return !w.isVisible(); }));
    EXPECT_EQ(dialogs.kinds, std::vector<int>{kMsgNoSystemImage});
    EXPECT_FALSE(w.Scanning());
    for (int32_t t = 1; t <= 5; ++t) EXPECT_EQ(CategoryTaskIds().get(t), 0);
}

TEST(ScanFlow, ShadowFollowsTheWindowAndTheWheelMovesOneRow) {
    EngineWorld world(60);
    TfrmMain& w = world.open();
    ASSERT_TRUE(waitScanEnd(w));
    ASSERT_NE(w.Shadow, nullptr);
    w.move(100, 80);
    EXPECT_EQ(w.Shadow->geometry(), QRect(94, 74, w.width() + 12, w.height() + 12));

    w.SelectTab(kTabGame);
    QScrollArea* list = w.sbLists[kTabGame];
    QScrollBar* bar = list->verticalScrollBar();
    ASSERT_GT(bar->maximum(), 0);
    struct Step {
        int delta;
        int expected;
    };
    for (const Step& s : {Step{-120, 40}, Step{-120, 80}, Step{120, 40}, Step{-1, 80}}) {
        QWheelEvent wheel(QPointF(10, 10), list->viewport()->mapToGlobal(QPointF(10, 10)), QPoint(), QPoint(0, s.delta),
                          Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
        QCoreApplication::sendEvent(list->viewport(), &wheel);
        EXPECT_EQ(bar->value(), s.expected) << s.delta;
    }
}

TEST(ScanFlow, TickingARowKeepsTheTickAllBoxInLine) {
    EngineWorld world;
    TfrmMain& w = world.open();
    ASSERT_TRUE(waitScanEnd(w));
    TImageMaterial* row = w.Rows.get(kTabAll)->at(0);
    ASSERT_TRUE(row->IsProblem());
    row->grab();   // painting places the tick box
    ASSERT_FALSE(row->rcCheck().isEmpty());
    EXPECT_EQ(w.chkAll->property("checked").toInt(), 1);

    QTest::mouseClick(row, Qt::LeftButton, {}, row->rcCheck().center());
    EXPECT_FALSE(row->Checked());
    EXPECT_EQ(w.chkAll->property("checked").toInt(), 0);
    QTest::mouseClick(row, Qt::LeftButton, {}, row->rcCheck().center());
    EXPECT_TRUE(row->Checked());
    EXPECT_EQ(w.chkAll->property("checked").toInt(), 1);
    // A click beside the box changes nothing.
    QTest::mouseClick(row, Qt::LeftButton, {}, QPoint(5, 5));
    EXPECT_TRUE(row->Checked());
}

TEST(ScanFlow, ProgressBarStaysWithinItsTrack) {
    EngineWorld world;
    TfrmMain& w = world.open();
    ASSERT_TRUE(waitScanEnd(w));
    const int full = w.imgpbBottom->width() - 2;
    struct Case {
        float percent;
        int width;
    };
    for (const Case& c : {Case{0, 0}, Case{50, full / 2}, Case{100, full}, Case{250, full}, Case{-20, 0},
                          Case{std::numeric_limits<float>::quiet_NaN(), 0}}) {
        w.SetProgress(c.percent);
        EXPECT_EQ(w.imgpbTop->width(), c.width) << c.percent;
    }
}

TEST(ScanFlow, CountBadgesKeepTheirPictureForOneDigitAndStretchForMore) {
    EngineWorld world;
    const std::filesystem::path images = std::filesystem::path(KESTRUM_SUITE_DIR) / "Images";
    ASSERT_TRUE(std::filesystem::exists(images / "imgPop.png")) << "pictures not built";
    std::filesystem::create_directory_symlink(images, world.dir() / "prog/Images");
    TfrmMain& w = world.open();
    ASSERT_TRUE(waitScanEnd(w));
    ASSERT_FALSE(w.CountBadgeBitmap.isNull());
    const QSize base = w.CountBadgeBitmap.size();

    const TabControls& dll = w.Tabs[kTabDll];
    EXPECT_EQ(dll.count->text(), "3");
    EXPECT_EQ(dll.badge->width(), base.width()) << "one digit: the picture as it is";

    dll.count->setText("12345");
    dll.count->adjustSize();
    w.RefreshCountBK(dll.count, dll.badge);
    EXPECT_EQ(dll.badge->width(), ScaleByDpi(12) + dll.count->width()) << "wider counts stretch the badge";
    EXPECT_LE(dll.badge->x() + dll.badge->width(), w.Tabs[kTabAll].panel->width()) << "never past the tab";
    EXPECT_EQ(dll.count->x(), dll.badge->x() + (dll.badge->width() - dll.count->width()) / 2);
    // The stretched picture keeps the base picture's rounded ends: its corner pixels are see-through.
    const QImage shown = dll.badge->pixmap().toImage();
    EXPECT_EQ(qAlpha(shown.pixel(0, 0)), qAlpha(w.CountBadgeBitmap.toImage().pixel(0, 0)));
}

TEST(ScanFlow, RuntimeTabFillsFromTheScanAndItsRepairEndsWithTheRightSummary) {
    EngineWorld world(2, {}, {"2010 x86", "2013 x64"});
    // The file server's all-in-one installer, signed by the trusted test CA, holds the 2010 x86 runtime only.
    {
        testsupport::TempDir scratch("kestrum-installer");
        const auto plain = scratch / "installer.exe";
        testsupport::writeMinimalPe(
            plain, standins::installerPayloadText(
                       {standins::uninstallEntryReg("{VC2010X86NEW}", "Microsoft Visual C++ 2010 x86 Redistributable",
                                                    "10.0.40219", true)}));
        const auto served = world.dir() / "server/DllFiles/runtime/VisualCppRedist_AIO_x86_x64.exe";
        std::filesystem::create_directories(served.parent_path());
        testsupport::signFile(plain, served, testsupport::TestCa::shared());
    }
    testsupport::ScopedEnv trust("TOVREL_TRUST_ROOTS", testsupport::TestCa::shared().rootCert().string());
    testsupport::ScopedEnv runner("TOVREL_WINDOWS_RUNNER", std::string(TOVREL_WINDOWS_RUNNER_PATH));

    TfrmMain& w = world.open();
    ASSERT_TRUE(waitScanEnd(w));
    QStringList installed = presentRuntimes();
    installed.removeAll("Microsoft Visual C++ 2010 x86");
    installed.removeAll("Microsoft Visual C++ 2013 x64");
    EXPECT_EQ(names(w.Rows.get(kTabCPlus)),
              QStringList({"Microsoft Visual C++ 2010 x86", "Microsoft Visual C++ 2013 x64"}) + installed);
    EXPECT_EQ(countOf(w, kTabCPlus), "2");

    w.SelectTab(kTabCPlus);
    EXPECT_TRUE(w.btnRepair->isVisible());
    click(w.btnRepair);
    ASSERT_TRUE(waitRepairEnd(w));
    EXPECT_EQ(w.lblRepairTip->text(), "Repair finished");
    EXPECT_EQ(w.lblRepairCount[0]->text(), "2");
    EXPECT_EQ(w.lblRepairCount[1]->text(), "1");
    EXPECT_EQ(w.lblRepairCount[2]->text(), "1");
    for (const TImageMaterial* r : w.Rows.get(kTabCPlus)->rows()) {
        if (r->FileInfo.strName == "Microsoft Visual C++ 2010 x86") {
            EXPECT_TRUE(r->Repaired());
        }
        if (r->FileInfo.strName == "Microsoft Visual C++ 2013 x64") {
            EXPECT_FALSE(r->Repaired());
        }
    }
    EXPECT_EQ(countOf(w, kTabCPlus), "1");
    EXPECT_EQ(standins::recordedCalls(world.imageRoot()),
              (std::vector<standins::Call>{{"VisualCppRedist_AIO_x86_x64.exe", "/aiX", "/gm2"},
                                           {"VisualCppRedist_AIO_x86_x64.exe", "/ai3", "/gm2"}}));
}

// What would keep the scan from being trustworthy is told before any scan starts, and nothing is scanned:
// a SYSTEM hive that cannot be read (a damaged copy of the image's own hive) and a missing database.
TEST(ScanFlow, AnUnreadableRegistryOrNoDatabaseIsToldInsteadOfAScan) {
    struct Case {
        const char* what;
        std::function<void(EngineWorld&)> spoil;
        QString title;
    };
    const auto data = [](EngineWorld& world) { return world.dir() / "data/KestrumAssistant/fileinfo.db"; };
    const Case cases[] = {
        {"SYSTEM hive cut after its header",
         [](EngineWorld& world) {
             std::filesystem::resize_file(world.imageRoot() / "Windows/System32/config/SYSTEM", 4096);
         },
         QStringLiteral("The registry cannot be read")},
        {"SOFTWARE hive missing",
         [](EngineWorld& world) { std::filesystem::remove(world.imageRoot() / "Windows/System32/config/SOFTWARE"); },
         QStringLiteral("The registry cannot be read")},
        {"no database, none beside the program", [&](EngineWorld& world) { std::filesystem::remove(data(world)); },
         QStringLiteral("No database")},
        {"an empty file beside the program",
         [&](EngineWorld& world) {
             std::filesystem::remove(data(world));
             writeText(world.dir() / "prog/fileinfo.db", "");
         },
         QStringLiteral("No database")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EngineWorld world;
        std::string ini = kEnglishIni;
        ini.insert(ini.find("[frmMain]\r\n") + 11,
                   "strRegistryUnreadable=The registry cannot be read\r\nstrNoDatabase=No database\r\n");
        writeText(world.dir() / "prog/Lang/English.ini", ini);
        c.spoil(world);
        DialogAnswerer dialogs;
        dialogs.answer("btnCancel");
        TfrmMain& w = world.open();
        ASSERT_TRUE(waitUntil([&] { return !w.isVisible(); }));
        EXPECT_EQ(dialogs.kinds, std::vector<int>{kMsgNotice});
        EXPECT_EQ(dialogs.titles, std::vector<QString>{c.title});
        EXPECT_FALSE(w.Scanning());
        // Behind the notice the header says so too, with no scan tip or progress track over its words.
        EXPECT_EQ(w.lblErrorCount1->text(), "Not scanned");
        EXPECT_EQ(w.lblRepairDes->text(), c.title);
        EXPECT_TRUE(w.lblScanTip->isHidden());
        EXPECT_TRUE(w.imgpbBottom->isHidden());
        for (int32_t t = 1; t <= 5; ++t) EXPECT_EQ(CategoryTaskIds().get(t), 0);
        world.closeWindows();
    }
}

// The installation ships the database beside the program; the engine reads it from its data folder.
TEST(ScanFlow, TheDatabaseBesideTheProgramIsHandedToTheEngine) {
    EngineWorld world;
    const auto installed = world.dir() / "data/KestrumAssistant/fileinfo.db";
    const auto shipped = world.dir() / "prog/fileinfo.db";
    std::filesystem::rename(installed, shipped);
    TfrmMain& w = world.open();
    ASSERT_TRUE(waitScanEnd(w));
    EXPECT_TRUE(std::filesystem::exists(installed));
    EXPECT_EQ(names(w.Rows.get(kTabDll)), (QStringList{"m1.dll", "m2.dll", "m3.dll", "present1.dll", "present2.dll"}));
}
