// The window's two event-log tabs against the real engine: a scan fills them with one row per event source
// (its entries counted on the row) from the image's Application log and its binary System log; their repair
// runs the engine's repair list once, waits for that run to end, and counts the rows by how it ended. A
// stop or a close during the run stops it.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <random>
#include <optional>
#include <sstream>
#include <thread>

#include <unistd.h>

#include "EventLogWorld.h"
#include "ScanState.h"
#include "ThreadRepair.h"
#include "eventlog/EventLog.h"
#include "eventlog/EvtxWriter.h"
#include "testsupport/EventLogs.h"

using namespace kestrum;
using namespace kestrumtest;
namespace fs = std::filesystem;

namespace {

std::map<std::string, int> rowsWithCounts(const TRowList* list) {
    std::map<std::string, int> rows;
    if (list)
        for (const TImageMaterial* r : list->rows()) rows[r->FileInfo.strName.toStdString()] = r->ErrorCount();
    return rows;
}

QString countOf(const TfrmMain& w, int32_t tab) { return w.Tabs[static_cast<size_t>(tab)].count->text(); }

// The state lines the program wrote for a script.
std::string stateLines(const EngineWorld& world) { return fileText(world.dir() / "state.txt"); }

// The log file's bytes as the project's writer makes them for `count` entries, errors among them.
std::string writtenEvtx(size_t count, const char* channel) {
    std::vector<platform::EvtxEntry> entries(count);
    for (size_t i = 0; i < count; ++i) {
        entries[i].provider = "Application Error";
        entries[i].eventId = 1000;
        entries[i].level = 2;
    }
    platform::EvtxOptions options;
    options.channel = channel;
    auto bytes = platform::evtxFileBytes(entries, options);
    EXPECT_TRUE(bytes.ok()) << bytes.error();
    return bytes.ok() ? *bytes : std::string();
}

// Whether a child of this process runs with `argument` on its command line.
bool childRunsWith(const std::string& argument) {
    const std::string self = std::to_string(::getpid());
    std::error_code ec;
    for (fs::directory_iterator it("/proc", ec), end; !ec && it != end; it.increment(ec)) {
        const std::string stat = fileText(it->path() / "stat");
        const size_t name = stat.rfind(") ");
        if (name == std::string::npos) continue;
        std::istringstream rest(stat.substr(name + 2));
        std::string state, parent;
        rest >> state >> parent;
        if (parent != self) continue;
        std::string command = fileText(it->path() / "cmdline");
        std::replace(command.begin(), command.end(), '\0', ' ');
        if ((" " + command).find(" " + argument + " ") != std::string::npos) return true;
    }
    return false;
}

} // namespace

TEST(EventLogTabs, ScanFillsBothTabsAndTheirRepairEndsWithASummary) {
    EngineWorld world;
    fs::create_directories(logsOf(world));
    writeApplicationLog(world);
    // A System log of 1881 entries, 41 of them errors of four sources (DCOM names its entries by its
    // EventSourceName).
    using namespace testsupport;
    const fs::path systemLog = logsOf(world) / "System.evtx";
    ASSERT_TRUE(platform::writeEvtxFile(systemLog, everydayLog(1881, {{serviceControlManagerSource(), 16},
                                                                      {dcomSource(), 18}, {windowsUpdateSource(), 5},
                                                                      {bluetoothSource(), 2}}))
                    .ok());
    const auto systemLogSize = fs::file_size(systemLog);

    TfrmMain& w = world.open();
    ASSERT_TRUE(waitUntil([&] { return !w.Scanning(); }));

    const TRowList* app = w.Rows.get(kTabApp);
    ASSERT_NE(app, nullptr);
    EXPECT_EQ(rowsWithCounts(app), (std::map<std::string, int>{{"Application Error", 2}, {"SideBySide", 1}, {"Application Hang", 1}}));
    // The newest source on top; a row keeps the event id of its first entry.
    ASSERT_EQ(app->count(), 3);
    EXPECT_EQ(app->at(0)->FileInfo.strName, "Application Hang");
    EXPECT_EQ(app->at(1)->FileInfo.strName, "SideBySide");
    EXPECT_EQ(app->at(2)->FileInfo.strName, "Application Error");
    EXPECT_EQ(app->at(0)->FileInfo.nEventID, 1002);
    EXPECT_EQ(app->at(2)->FileInfo.nEventID, 1000);
    EXPECT_EQ(countOf(w, kTabApp), "3");

    EXPECT_EQ(rowsWithCounts(w.Rows.get(kTabSystem)),
              (std::map<std::string, int>{{"DCOM", 18}, {"Service Control Manager", 16},
                                          {"Microsoft-Windows-WindowsUpdateClient", 5}, {"BTHUSB", 2}}));
    EXPECT_EQ(countOf(w, kTabSystem), "4");
    for (const TImageMaterial* r : w.Rows.get(kTabSystem)->rows()) EXPECT_TRUE(r->IsProblem());

    // The Application tab's repair: one run of the engine's list for all three rows, then the summary.
    w.SelectTab(kTabApp);
    EXPECT_TRUE(w.btnRepair->isVisible());
    QTest::mouseClick(w.btnRepair, Qt::LeftButton);
    ASSERT_TRUE(w.Repairing());
    ASSERT_TRUE(waitUntil([&] { return !w.Repairing(); }, std::chrono::seconds(240)));
    EXPECT_EQ(w.lblRepairTip->text(), "Repair finished");
    EXPECT_EQ(w.lblRepairCount[0]->text(), "3");
    EXPECT_EQ(w.lblRepairCount[1]->text(), "3");
    EXPECT_EQ(w.lblRepairCount[2]->text(), "0");
    EXPECT_EQ(countOf(w, kTabApp), "0");
    EXPECT_EQ(countOf(w, kTabSystem), "4") << "the other log's rows stay";

    // The window waited for the engine's list: it has ended, after clearing the Application log behind a
    // backup; the System log is untouched.
    const int32_t task = CategoryTaskIds().get(kTabApp);
    ASSERT_NE(task, 0);
    EXPECT_TRUE(stoppedTask(task));
    EXPECT_EQ(backupsOf(world), 1u);
    EXPECT_EQ(fs::file_size(logsOf(world) / "Application.xml"), 0u);
    EXPECT_EQ(fs::file_size(systemLog), systemLogSize);
}

TEST(EventLogTabs, RepairEndsWhenTheEngineRunHasEndedAndCountsItsRows) {
    SlowRunWorld world;
    TfrmMain& w = startApplicationRepair(world);
    const int32_t task = CategoryTaskIds().get(kTabApp);
    ASSERT_NE(task, 0);

    // Until the run has ended the window is repairing, with the bar moving along with the run.
    float midway = 0.0f;
    ASSERT_TRUE(waitUntil([&] {
        if (w.CurrentRepairThread) {
            const float p = w.CurrentRepairThread->Percent();
            if (p > 0.0f && p < 100.0f) midway = p;
        }
        return !w.Repairing();
    }, std::chrono::seconds(240)));
    EXPECT_TRUE(stoppedTask(task)) << "the summary came while the engine's run was still under way";
    EXPECT_TRUE(world.installerStarted());
    EXPECT_GT(midway, 0.0f) << "no progress between the request and the run's end";
    EXPECT_EQ(backupsOf(world), 1u) << "one run for the three rows";
    EXPECT_EQ(fs::file_size(logsOf(world) / "Application.xml"), 0u) << "the run clears the log";
    EXPECT_NE(engineLog(world).find("/nettool/"), std::string::npos) << "the run's .NET step fetches its packages";

    EXPECT_EQ(w.lblRepairTip->text(), "Repair finished");
    EXPECT_EQ(w.lblRepairCount[0]->text(), "3");
    EXPECT_EQ(w.lblRepairCount[1]->text(), "3");
    EXPECT_EQ(w.lblRepairCount[2]->text(), "0");
    EXPECT_FALSE(w.btnRepairContinue->isVisible());
    EXPECT_EQ(countOf(w, kTabApp), "0");
    for (const TImageMaterial* r : w.Rows.get(kTabApp)->rows()) EXPECT_TRUE(r->Repaired());
    int repairedInAll = 0;
    for (const TImageMaterial* r : w.Rows.get(kTabAll)->rows()) repairedInAll += r->Repaired() ? 1 : 0;
    EXPECT_EQ(repairedInAll, 3) << "the rows' twins in the All list";
}

// Stop Repair during the run stops it: the installer it waits for ends, the .NET step does not run and the
// log is not cleared; the rows count as failed and the continue button repairs them with a new run.
TEST(EventLogTabs, StopRepairStopsTheRunAndContinueRepairsAgain) {
    SlowRunWorld world;
    const fs::path hold = world.holdInstallers();   // the run stays under way until the stop
    TfrmMain& w = startApplicationRepair(world);
    const int32_t task = CategoryTaskIds().get(kTabApp);
    ASSERT_TRUE(waitUntil([&] { return world.installerStarted() || !w.Repairing(); }, std::chrono::seconds(120)));
    ASSERT_TRUE(w.Repairing()) << "the repair ended before the engine's run had got to its installer";
    ASSERT_TRUE(w.btnStopRepair->isVisible());

    DialogAnswerer dialogs;
    dialogs.answer("btnOK");
    click(w.btnStopRepair);
    ASSERT_TRUE(waitUntil([&] { return !w.Repairing(); }, std::chrono::seconds(120)));
    EXPECT_EQ(dialogs.kinds, std::vector<int>{kMsgCancelRepair});
    EXPECT_TRUE(stoppedTask(task));
    EXPECT_EQ(fileText(logsOf(world) / "Application.xml"), world.applicationLogBefore()) << "the stopped run cleared the log";
    EXPECT_EQ(backupsOf(world), 0u);
    EXPECT_EQ(engineLog(world).find("/nettool/"), std::string::npos) << "the .NET step ran after the stop";

    EXPECT_EQ(w.lblRepairCount[0]->text(), "3");
    EXPECT_EQ(w.lblRepairCount[1]->text(), "0");
    EXPECT_EQ(w.lblRepairCount[2]->text(), "3");
    EXPECT_TRUE(w.btnRepairContinue->isVisible());
    EXPECT_EQ(countOf(w, kTabApp), "3");

    // Continue asks the task again: a new run, which now ends.
    fs::remove(hold);
    click(w.btnRepairContinue);
    ASSERT_TRUE(w.Repairing());
    ASSERT_TRUE(waitUntil([&] { return !w.Repairing(); }, std::chrono::seconds(240)));
    EXPECT_TRUE(stoppedTask(task));
    EXPECT_EQ(w.lblRepairCount[0]->text(), "3");
    EXPECT_EQ(w.lblRepairCount[1]->text(), "3");
    EXPECT_EQ(w.lblRepairCount[2]->text(), "0");
    EXPECT_EQ(backupsOf(world), 1u);
    EXPECT_EQ(fs::file_size(logsOf(world) / "Application.xml"), 0u);
}

// Closing the window while the run is under way asks the running repair's question; "close anyway" stops
// the run, which then ends before the window goes, asking once more about the rows it left.
TEST(EventLogTabs, ClosingDuringTheRunAsksStopsItAndThenCloses) {
    SlowRunWorld world;
    world.holdInstallers();   // the run stays under way until the close stops it
    TfrmMain& w = startApplicationRepair(world);
    const int32_t task = CategoryTaskIds().get(kTabApp);
    ASSERT_TRUE(waitUntil([&] { return world.installerStarted() || !w.Repairing(); }, std::chrono::seconds(120)));
    ASSERT_TRUE(w.Repairing()) << "the repair ended before the engine's run had got to its installer";

    DialogAnswerer dialogs;
    dialogs.answer("btnOK");       // cancel the repair and close
    dialogs.answer("btnCancel");   // leave the rows the stopped run did not repair
    click(w.btnFrmClose);
    ASSERT_TRUE(waitUntil([&] { return !w.isVisible(); }, std::chrono::seconds(120)));
    EXPECT_EQ(dialogs.kinds, (std::vector<int>{kMsgCancelRepair, kMsgNeedRepair}));
    EXPECT_TRUE(stoppedTask(task));
    EXPECT_EQ(fileText(logsOf(world) / "Application.xml"), world.applicationLogBefore());
    EXPECT_EQ(backupsOf(world), 0u);
}

// No export tells that a log could not be read: the window looks at the image itself. A log missing from
// it, or one that cannot be opened as a log, leaves its tab unreadable rather than clean, and the All tab
// names it; a log damaged in part keeps the entries that can be read.
TEST(EventLogTabs, ALogThatCannotBeReadIsUnreadableNotClean) {
    testsupport::EventSpec error;
    error.provider = "Application Error";
    error.eventId = 1000;
    error.recordId = 1;
    const std::string entry = error.toXml("Application");
    struct Case {
        const char* what;
        std::function<void(const fs::path& logs)> make;
        bool scanned;
        const char* count;
        const char* headline;
    };
    const Case cases[] = {
        {"no Application log", [](const fs::path& logs) { fs::remove(logs / "Application.xml"); }, false, "\u2013", "Log not readable"},
        {"a folder in the log's place",
         [](const fs::path& logs) {
             fs::remove(logs / "Application.xml");
             fs::create_directory(logs / "Application.evtx");
         },
         false, "\u2013", "Log not readable"},
        {"a link to a log that is gone",
         [](const fs::path& logs) {
             fs::remove(logs / "Application.xml");
             fs::create_symlink(logs / "Gone.evtx", logs / "Application.evtx");
         },
         false, "\u2013", "Log not readable"},
        {"a file that is no log", [](const fs::path& logs) { writeText(logs / "Application.evtx", std::string(70000, 'x')); },
         false, "\u2013", "Log not readable"},
        {"a log cut inside its last entry",
         [&](const fs::path& logs) { writeText(logs / "Application.xml", entry + "\r\n" + entry.substr(0, entry.size() / 2)); }, true,
         "1", "Found"},
        {"an empty log", [](const fs::path&) {}, true, "0", "Scan finished"},
        // The file header promises five records in one chunk, but the chunk's signature is spoiled: the
        // reader gets none, and says so by nothing but a count of 0.
        {"a binary log whose only chunk the reader cannot take",
         [](const fs::path& logs) {
             fs::remove(logs / "Application.xml");
             std::string bytes = writtenEvtx(5, "Application");
             bytes[platform::kEvtxHeaderSize] ^= 0x20;   // "ElfChnk" -> "elfChnk"
             writeText(logs / "Application.evtx", bytes);
         },
         false, "\u2013", "Log not readable"},
        // A binary log cleared by the engine's own clearing: empty, and promising no record.
        {"a binary log the clearing left",
         [](const fs::path& logs) {
             fs::remove(logs / "Application.xml");
             writeText(logs / "Application.evtx", writtenEvtx(5, "Application"));
             const auto image = platform::SystemImage::open((logs / "../../../..").lexically_normal());
             ASSERT_TRUE(image.ok()) << image.error();
             testsupport::TempDir backups("kestrum-cleared-log");
             auto cleared = platform::clearEventLog(*image, "Application", backups.path());
             ASSERT_TRUE(cleared.ok()) << cleared.error();
         },
         true, "0", "Scan finished"},
        // As Windows leaves a log it cleared and holds open: no record, the next one numbered 1, the file
        // header flagged as in use.
        {"a binary log Windows cleared",
         [](const fs::path& logs) {
             fs::remove(logs / "Application.xml");
             std::string bytes = writtenEvtx(0, "Application");
             bytes[120] = 1;   // dirty: outside the header's checksum
             writeText(logs / "Application.evtx", bytes);
         },
         true, "0", "Scan finished"},
        {"an export of a '<' and random bytes",
         [](const fs::path& logs) {
             std::mt19937 random(33);
             std::string bytes = "<";
             for (int i = 0; i < 64 * 1024; ++i) bytes += static_cast<char>(random() & 0xFF);
             writeText(logs / "Application.xml", bytes);
         },
         false, "\u2013", "Log not readable"},
        {"an export of no events with a root element",
         [](const fs::path& logs) {
             writeText(logs / "Application.xml", "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<Events>\r\n</Events>\r\n");
         },
         true, "0", "Scan finished"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EngineWorld world;
        testsupport::ScopedEnv stateEnv("KESTRUM_STATE_FILE", (world.dir() / "state.txt").string());
        c.make(logsOf(world));
        TfrmMain& w = world.open();
        ASSERT_TRUE(waitUntil([&] { return !w.Scanning(); }));
        EXPECT_EQ(w.StateOfCategory(kTabApp),
                  c.scanned ? TfrmMain::CategoryState::Scanned : TfrmMain::CategoryState::Unreadable);
        EXPECT_EQ(w.StateOfCategory(kTabSystem), TfrmMain::CategoryState::Scanned) << "the other log was read";
        // A script reads the same from the state file, before the scan's end.
        const std::string line = c.scanned ? std::string("event-log-tab Application found ") + c.count + "\n"
                                           : std::string("event-log-tab Application not-scanned unreadable\n");
        const std::string all = std::string("all-tab found ") + (c.scanned ? std::to_string(4 + std::atoi(c.count)) : "4") +
                                " not-finished " + (c.scanned ? "-" : "Application") + "\nscan-finished";
        const std::string state = stateLines(world);
        EXPECT_NE(state.find(line), std::string::npos) << state;
        EXPECT_LT(state.find("event-log-tab System found 0\n"), state.find("scan-finished")) << state;
        EXPECT_NE(state.find(all), std::string::npos) << state;
        w.SelectTab(kTabApp);
        EXPECT_EQ(countOf(w, kTabApp), QString::fromUtf8(c.count));
        EXPECT_EQ(w.lblErrorCount1->text(), c.headline);
        if (!c.scanned) {
            EXPECT_EQ(w.lblRepairDes->text(), "This log could not be read") << "not: the check did not run";
            // The All tab names what it could not read, after the description of its findings.
            w.SelectTab(kTabAll);
            EXPECT_EQ(countOf(w, kTabAll), "4") << "the other findings stay";
            EXPECT_EQ(w.lblRepairDes->text(), "Repair them now");
            EXPECT_EQ(w.lblNotFinished->text(), "Unreadable: Application");
            EXPECT_TRUE(w.lblNotFinished->isVisible());
        }
        world.closeWindows();
    }
}

// A binary System log whose file header is right but one byte of its first chunk was changed: the engine's
// query cannot open it and reports nothing, as for a clean log. The window opens the log as the query does
// (on the scan thread) and shows the tab unreadable, not clean.
TEST(EventLogTabs, ABinaryLogTheQueryCannotOpenIsUnreadableNotClean) {
    EngineWorld world;
    fs::create_directories(logsOf(world));
    writeApplicationLog(world);
    using namespace testsupport;
    auto bytes = platform::evtxFileBytes(everydayLog(300, {{dcomSource(), 6}}));
    ASSERT_TRUE(bytes.ok()) << bytes.error();
    (*bytes)[platform::kEvtxHeaderSize + 40] = 'Z';   // the first chunk's header size
    writeText(logsOf(world) / "System.evtx", *bytes);

    TfrmMain& w = world.open();
    ASSERT_TRUE(waitUntil([&] { return !w.Scanning(); }));
    EXPECT_NE(engineLog(world).find("EvtQuery failed: 1500"), std::string::npos) << "the engine could not open it either";
    EXPECT_EQ(w.StateOfCategory(kTabSystem), TfrmMain::CategoryState::Unreadable);
    EXPECT_EQ(w.StateOfCategory(kTabApp), TfrmMain::CategoryState::Scanned);
    w.SelectTab(kTabSystem);
    EXPECT_EQ(countOf(w, kTabSystem), "\u2013");
    EXPECT_EQ(w.lblErrorCount1->text(), "Log not readable");
    EXPECT_EQ(w.lblRepairDes->text(), "This log could not be read");
    w.SelectTab(kTabAll);
    EXPECT_EQ(w.lblErrorCount1->text(), "Found") << "the Application log's findings";
    EXPECT_EQ(w.lblNotFinished->text(), "Unreadable: System");
}

// A stop while a log is read cuts its category short: the engine reports nothing of what it has not read,
// so a tab cut short before any problem came reads stopped, never clean, whatever the log's format (an
// export's reading looks at the stop too). The categories before it ran to their end; those after it were
// never reached.
TEST(EventLogTabs, AStopWhileALogIsReadLeavesItsTabStopped) {
    using namespace testsupport;
    struct Case {
        const char* what;
        std::function<void(const fs::path& logs)> make;
    };
    // Logs of no problem, long enough to read that the stop comes while they are read.
    const Case cases[] = {
        {"a binary System log",
         [](const fs::path& logs) {
             fs::remove(logs / "System.xml");
             ASSERT_TRUE(platform::writeEvtxFile(logs / "System.evtx", everydayLog(20000, {})).ok());
         }},
        {"a System log in the export format",
         [](const fs::path& logs) {
             std::ofstream out(logs / "System.xml", std::ios::binary);
             for (uint64_t record = 1; record <= 150000; ++record) {
                 EventSpec e;
                 e.provider = "Service Control Manager";
                 e.eventId = 7036;
                 e.level = 4;
                 e.recordId = record;
                 out << e.toXml("System") << "\r\n";
             }
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EngineWorld world;
        testsupport::ScopedEnv stateEnv("KESTRUM_STATE_FILE", (world.dir() / "state.txt").string());
        c.make(logsOf(world));
        TfrmMain& w = world.open();
        ASSERT_TRUE(waitUntil([&] { return !w.Scanning() || w.CurrentScanThread->SingleType() == kTabSystem; }));
        ASSERT_TRUE(w.Scanning()) << "the scan ended before the System log was read";

        DialogAnswerer dialogs;
        dialogs.answer("btnOK");
        click(w.btnStopScan);
        ASSERT_TRUE(waitUntil([&] { return !w.Scanning(); })) << "the scan did not end after the stop";
        EXPECT_EQ(dialogs.kinds, std::vector<int>{kMsgStopScan});
        ASSERT_EQ(w.Rows.get(kTabSystem), nullptr) << "the log has no problem to report";

        EXPECT_EQ(w.StateOfCategory(kTabSystem), TfrmMain::CategoryState::Stopped);
        EXPECT_EQ(w.StateOfCategory(kTabApp), TfrmMain::CategoryState::Scanned) << "read to its end before the stop";
        EXPECT_EQ(w.StateOfCategory(kTabDll), TfrmMain::CategoryState::NotScanned) << "never reached";
        EXPECT_EQ(countOf(w, kTabSystem), "\u2013");
        EXPECT_EQ(countOf(w, kTabApp), "0");
        w.SelectTab(kTabSystem);
        EXPECT_EQ(w.lblErrorCount1->text(), "Scan stopped");
        EXPECT_EQ(w.lblRepairDes->text(), "Stopped before this check finished");
        const std::string state = stateLines(world);
        EXPECT_NE(state.find("event-log-tab Application found 0\nevent-log-tab System not-scanned cut-short\n"
                             "all-tab found 1 not-finished System,DLL,Runtime\nscan-finished 1\n"),
                  std::string::npos)
            << state;
        world.closeWindows();
    }
}

// A repair from the All tab asks each log's task once, however many of its rows are ticked, and counts each
// log's rows by its own run; the file rows are repaired as before.
TEST(EventLogTabs, RepairOfAllRunsEachLogOnceAndCountsItsRows) {
    SlowRunWorld world(1);
    std::ofstream system(logsOf(world) / "System.xml", std::ios::binary);
    uint64_t record = 0;
    for (const char* provider : {"DCOM", "Service Control Manager", "DCOM"}) {
        testsupport::EventSpec e;
        e.provider = provider;
        e.eventId = 10016;
        e.recordId = ++record;
        system << e.toXml("System") << "\r\n";
    }
    system.close();
    TfrmMain& w = world.open();
    ASSERT_TRUE(waitUntil([&] { return !w.Scanning(); }));
    ASSERT_EQ(countOf(w, kTabApp), "3");
    ASSERT_EQ(countOf(w, kTabSystem), "2");
    const int ticked = CountProblemRows(w.Rows.get(kTabAll));

    click(w.btnRepair);
    ASSERT_TRUE(waitUntil([&] { return !w.Repairing(); }, std::chrono::seconds(240)));
    EXPECT_TRUE(stoppedTask(CategoryTaskIds().get(kTabApp)));
    EXPECT_TRUE(stoppedTask(CategoryTaskIds().get(kTabSystem)));
    EXPECT_EQ(backupsOf(world), 2u) << "each log cleared once";
    const std::string log = engineLog(world);
    size_t clears = 0;
    for (size_t at = log.find("has been cleared"); at != std::string::npos; at = log.find("has been cleared", at + 1)) ++clears;
    EXPECT_EQ(clears, 2u);
    EXPECT_EQ(w.lblRepairCount[0]->text(), QString::number(ticked));
    EXPECT_EQ(countOf(w, kTabApp), "0");
    EXPECT_EQ(countOf(w, kTabSystem), "0");
    EXPECT_FALSE(std::filesystem::exists(world.imageRoot() / "Windows/System32/m3.dll")) << "not served";
    EXPECT_NE(w.lblRepairCount[2]->text(), "0") << "m3.dll has no replacement anywhere";
}

// A stop during the System log after the Application log found errors: the problems found so far show, and
// every tab that covers what did not finish says so, with its findings too; the System tab, once its rows are
// repaired, still reads stopped (it ran, in part), never "did not run".
TEST(EventLogTabs, AStopDuringALogThatFoundProblemsIsToldOnEveryTabAndAfterTheRepair) {
    EngineWorld world;
    testsupport::ScopedEnv stateEnv("KESTRUM_STATE_FILE", (world.dir() / "state.txt").string());
    fs::create_directories(logsOf(world));
    writeApplicationLog(world);
    writeLongSystemLog(world, 8000);
    TfrmMain& w = world.open();
    ASSERT_TRUE(stopWhileTheSystemLogIsRead(w));

    EXPECT_EQ(w.StateOfCategory(kTabApp), TfrmMain::CategoryState::Scanned);
    EXPECT_EQ(w.StateOfCategory(kTabGame), TfrmMain::CategoryState::Scanned);
    EXPECT_EQ(w.StateOfCategory(kTabSystem), TfrmMain::CategoryState::Stopped);
    EXPECT_EQ(w.StateOfCategory(kTabCPlus), TfrmMain::CategoryState::NotScanned);
    EXPECT_EQ(w.StateOfCategory(kTabDll), TfrmMain::CategoryState::NotScanned);
    const QString systemCount = countOf(w, kTabSystem);
    EXPECT_NE(systemCount, "\u2013") << "the count of what was found before the stop";
    const int found = CountProblemRows(w.Rows.get(kTabAll));
    EXPECT_EQ(found, 3 + 1 + systemCount.toInt()) << "the Application log's, the DirectX file's and the System log's";
    const std::string state = stateLines(world);
    EXPECT_NE(state.find("event-log-tab Application found 3\nevent-log-tab System found " + systemCount.toStdString() +
                         " cut-short\nall-tab found " + std::to_string(found) + " not-finished System,DLL,Runtime\n" +
                         "scan-finished " + std::to_string(found) + "\n"),
              std::string::npos)
        << state;

    // The All tab: its findings, and after their description what did not finish.
    w.SelectTab(kTabAll);
    EXPECT_EQ(w.lblErrorCount1->text(), "Found");
    EXPECT_EQ(w.lblNumber->text(), QString::number(found));
    EXPECT_EQ(w.lblRepairDes->text(), "Repair them now");
    EXPECT_EQ(w.lblNotFinished->text(), "Stopped: System; Not scanned: System DLLs, Runtimes");
    EXPECT_TRUE(w.lblNotFinished->isVisible());
    // The System tab: what it found, and that the stop came before its check finished.
    w.SelectTab(kTabSystem);
    EXPECT_EQ(w.lblErrorCount1->text(), "Found");
    EXPECT_EQ(w.lblNumber->text(), systemCount);
    EXPECT_EQ(w.lblRepairDes->text(), "Repair them now");
    EXPECT_EQ(w.lblNotFinished->text(), "Stopped before this check finished");
    // A tab that ran to its end says nothing more.
    w.SelectTab(kTabApp);
    EXPECT_EQ(w.lblNotFinished->text(), "");

    w.SelectTab(kTabSystem);
    click(w.btnRepair);
    ASSERT_TRUE(w.Repairing());
    ASSERT_TRUE(waitUntil([&] { return !w.Repairing(); }, std::chrono::seconds(240)));
    click(w.btnRepairFinish);
    for (const TImageMaterial* r : w.Rows.get(kTabSystem)->rows()) EXPECT_TRUE(r->Repaired()) << r->FileInfo.strName.toStdString();
    EXPECT_EQ(w.StateOfCategory(kTabSystem), TfrmMain::CategoryState::Stopped);
    EXPECT_EQ(countOf(w, kTabSystem), "\u2013") << "nothing found is no result of a run cut short";
    EXPECT_EQ(w.lblErrorCount1->text(), "Scan stopped");
    EXPECT_EQ(w.lblRepairDes->text(), "Stopped before this check finished");
    EXPECT_EQ(w.lblNotFinished->text(), "");
    w.SelectTab(kTabAll);
    EXPECT_EQ(w.lblNumber->text(), QString::number(found - systemCount.toInt()));
    EXPECT_EQ(w.lblNotFinished->text(), "Stopped: System; Not scanned: System DLLs, Runtimes");
}

// A stop while the log is checked at the end of its category (the reader counting the records of a binary
// log) cuts the category short: the check that would tell it readable never ended.
TEST(EventLogTabs, AStopDuringTheLogsCheckCutsItsCategoryShort) {
    EngineWorld world;
    testsupport::ScopedEnv stateEnv("KESTRUM_STATE_FILE", (world.dir() / "state.txt").string());
    fs::remove(logsOf(world) / "Application.xml");
    // Large enough that its records take the reader a while to count.
    ASSERT_TRUE(platform::writeEvtxFile(logsOf(world) / "Application.evtx", testsupport::everydayLog(100000, {})).ok());
    TfrmMain& w = world.open();
    // Looked for every few milliseconds: the count takes the reader some hundred.
    ASSERT_TRUE(waitUntil([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        return !w.Scanning() || childRunsWith("--count");
    }, std::chrono::seconds(240)));
    ASSERT_TRUE(w.Scanning()) << "the scan ended before the log's check was seen";
    ASSERT_EQ(w.CurrentScanThread->SingleType(), kTabApp);
    w.CurrentScanThread->StopScan();
    ASSERT_TRUE(waitUntil([&] { return !w.Scanning(); }));
    EXPECT_EQ(w.StateOfCategory(kTabApp), TfrmMain::CategoryState::Stopped);
    const std::string state = stateLines(world);
    EXPECT_NE(state.find("event-log-tab Application not-scanned cut-short\n"), std::string::npos) << state;
    EXPECT_NE(state.find("all-tab found 0 not-finished Application,System,DLL,DirectX,Runtime\nscan-finished 0\n"),
              std::string::npos)
        << state;
}

// The look at the event logs serves the image the scan started on: the setting changed during the scan does
// not change which image's log the check at the end of a category opens.
TEST(EventLogTabs, TheLogCheckOpensTheLogOfTheImageTheScanStartedOn) {
    EngineWorld world;
    fs::create_directories(logsOf(world));
    writeApplicationLog(world);
    // Another PC, without event logs: a check of its Application log finds none to read.
    const fs::path other = world.dir() / "other-image";
    testsupport::ImageBuilder(other).windows(testsupport::WindowsFacts::windows10()).build();
    std::optional<testsupport::ScopedEnv> otherDrive;
    TfrmMain& w = world.open();
    // Once the Application log's first finding is shown, before its check, the setting names the other PC.
    const auto connectRow = w.Rows.onRowCreated;
    w.Rows.onRowCreated = [&](TImageMaterial* row) {
        connectRow(row);
        if (!otherDrive && row->nType() == kTabApp) otherDrive.emplace("TOVREL_SYSTEM_DRIVE", other.string());
    };
    ASSERT_TRUE(waitUntil([&] { return !w.Scanning(); }));
    ASSERT_TRUE(otherDrive.has_value()) << "no finding came";
    EXPECT_EQ(w.StateOfCategory(kTabApp), TfrmMain::CategoryState::Scanned);
    EXPECT_EQ(countOf(w, kTabApp), "3");
}
