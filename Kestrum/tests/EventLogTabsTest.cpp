// The window's two event-log tabs against the real engine: a scan fills them with one row per event source
// (its entries counted on the row) from the image's Application log and its binary System log, and their
// repair runs the engine's repair list once and ends with a summary that counts every row.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>

#include "EngineWorld.h"
#include "ScanAPI.h"
#include "ScanState.h"
#include "eventlog/EvtxWriter.h"
#include "testsupport/EventLogs.h"

using namespace kestrum;
using namespace kestrumtest;
namespace fs = std::filesystem;

namespace {

fs::path logsOf(const EngineWorld& world) { return world.imageRoot() / "Windows/System32/winevt/Logs"; }

// Two sources with errors, one of them twice, a critical entry, and entries that are no problem.
void writeApplicationLog(const EngineWorld& world) {
    const std::vector<std::tuple<std::string, uint32_t, uint32_t>> entries = {
        {"Application Error", 1000, 2}, {"Software Protection", 1003, 4}, {"SideBySide", 33, 2},
        {"Application Error", 1000, 2}, {"Application Hang", 1002, 1},   {"Winlogon", 6000, 3}};
    std::ofstream out(logsOf(world) / "Application.xml", std::ios::binary);
    uint64_t record = 0;
    for (const auto& [provider, id, level] : entries) {
        testsupport::EventSpec e;
        e.provider = provider;
        e.eventId = id;
        e.level = level;
        e.recordId = ++record;
        out << e.toXml("Application") << "\r\n";
    }
}

std::map<std::string, int> rowsWithCounts(const TRowList* list) {
    std::map<std::string, int> rows;
    if (list)
        for (const TImageMaterial* r : list->rows()) rows[r->FileInfo.strName.toStdString()] = r->ErrorCount();
    return rows;
}

QString countOf(const TfrmMain& w, int32_t tab) { return w.Tabs[static_cast<size_t>(tab)].count->text(); }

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

    // The window does not wait for the engine's list; the task reads as stopped once the list has ended,
    // which it did by clearing the Application log after its backup; the System log is untouched.
    const int32_t task = CategoryTaskIds().get(kTabApp);
    ASSERT_NE(task, 0);
    int32_t stopped = 0;
    ASSERT_TRUE(waitUntil([&] { return ::IsStopped(task, &stopped) == 0 && stopped == 1; }, std::chrono::seconds(240)));
    const fs::path backups = world.dir() / "data/KestrumAssistant/EventLogBackup";
    ASSERT_TRUE(fs::is_directory(backups));
    EXPECT_EQ(std::distance(fs::directory_iterator(backups), fs::directory_iterator()), 1);
    EXPECT_EQ(fs::file_size(logsOf(world) / "Application.xml"), 0u);
    EXPECT_EQ(fs::file_size(systemLog), systemLogSize);
}
