// Result lines from the engine: parsing into TFileInfo, and the callbacks that queue them only for the
// scan that is current.
#include <gtest/gtest.h>

#include "ScanAPI.h"
#include "ScanState.h"
#include "ThreadRepair.h"
#include "ThreadScanSystem.h"
#include "UIStructAndFunction.h"

using namespace kestrum;

// SplitEngineResultLine cuts at the first "*?%" only: the text before it is the category and
// everything after it is the JSON. For example, "A*?%B*?%C" gives "A" and "B*?%C". A line with no
// separator is all JSON with an empty category. MakeEngineResultLine does the reverse, joining
// category and JSON with that separator.
TEST(ResultLine, SplitsAtTheFirstSeparator) {
    struct Case {
        std::string line;
        std::string category;
        std::string json;
    };
    const Case cases[] = {
        {"DLL*?%{\"id\":1}", "DLL", "{\"id\":1}"},
        {"{\"id\":1}", "", "{\"id\":1}"},
        {"A*?%B*?%C", "A", "B*?%C"},
        {"*?%", "", ""},
    };
    for (const Case& c : cases) {
        const auto split = SplitEngineResultLine(c.line);
        EXPECT_EQ(split.category, c.category) << c.line;
        EXPECT_EQ(split.json, c.json) << c.line;
    }
    EXPECT_EQ(MakeEngineResultLine("VC", "{}"), "VC*?%{}");
}

// A line is accepted only if it holds an object with an id, a name and a boolean exists. Any other
// field that is missing reads as zero or empty, which is why a rejected case fills in nothing past
// accepted.
TEST(ResultLine, ParsingTable) {
    struct Case {
        const char* what;
        std::string line;
        bool accepted;
        int32_t id = 0;
        QString name = {};
        QString fullName = {};
        bool exists = false;
        int32_t eventId = 0;
        int64_t timestamp = 0;
        QString createTime = {};
        QString category = {};
    };
    // createTime is an object whose str and timestamp go to two separate fields, and vcInfo set to
    // null does not cause a rejection.
    const std::string full =
        R"(DLL*?%{"createTime":{"str":"2024-05-01 14:34:56","timestamp":4102444800},"eventId":-1,"exists":false,)"
        R"("fullName":"C:\\Windows\\System32\\x.dll","id":7,"name":"x.dll","vcInfo":null})";
    // In the 32-bit case, 4294967297 is 2^32 + 1, so keeping the low 32 bits leaves an id of 1.
    // The event-source case checks that a category with a space and a name with UTF-8 bytes
    // survive the parse.
    const Case cases[] = {
        {"engine record", full, true, 7, "x.dll", "C:\\Windows\\System32\\x.dll", false, -1, 4102444800LL,
         "2024-05-01 14:34:56", "DLL"},
        {"no fullName is fine", R"(VC*?%{"id":2,"name":"Runtime","exists":true})", true, 2, "Runtime", "", true, 0, 0,
         "", "VC"},
        {"no exists: skipped", R"(DLL*?%{"id":2,"name":"a.dll"})", false},
        {"no id: skipped", R"(DLL*?%{"name":"a.dll","exists":true})", false},
        {"no name: skipped", R"(DLL*?%{"id":2,"exists":true})", false},
        {"exists of the wrong kind: skipped", R"(DLL*?%{"id":2,"name":"a","exists":"yes"})", false},
        {"not an object: skipped", R"(DLL*?%[1,2,3])", false},
        {"not JSON: skipped", R"(DLL*?%{"id":)", false},
        {"no separator: whole line is JSON", R"({"id":3,"name":"n","exists":false})", true, 3, "n", "", false, 0, 0, "",
         ""},
        {"id keeps its low 32 bits", R"(X*?%{"id":4294967297,"name":"n","exists":false})", true, 1, "n", "", false, 0, 0,
         "", "X"},
        {"event source with non-ASCII text", "Application Error*?%{\"id\":9,\"name\":\"caf\xC3\xA9\",\"exists\":false,\"eventId\":1000}",
         true, 9, QString::fromUtf8("caf\xC3\xA9"), "", false, 1000, 0, "", "Application Error"},
    };
    for (const Case& c : cases) {
        TFileInfo info;
        // nType is set beforehand so that the last check can show the parser leaves it as it was.
        info.nType = 3;
        const bool ok = ParseScanResultLine(c.line, info);
        // An ASSERT failure ends the whole test, so the cases after a wrongly accepted or rejected
        // line are not run.
        ASSERT_EQ(ok, c.accepted) << c.what;
        if (!ok) continue;
        EXPECT_EQ(info.nID, c.id) << c.what;
        EXPECT_EQ(info.strName, c.name) << c.what;
        EXPECT_EQ(info.strFullName, c.fullName) << c.what;
        EXPECT_EQ(info.bExists, c.exists) << c.what;
        EXPECT_EQ(info.nEventID, c.eventId) << c.what;
        EXPECT_EQ(info.timestamp, c.timestamp) << c.what;
        EXPECT_EQ(info.strCreateTime, c.createTime) << c.what;
        EXPECT_EQ(info.strType, c.category) << c.what;
        EXPECT_EQ(info.nType, 3) << c.what;
    }
}

// SetEngineCodePage sets process-wide state that DecodeEngineText and EncodeEngineText both read.
// Under 1252, the single byte E9 and the UTF-8 pair C3 A9 map onto each other in both directions.
TEST(ResultLine, EngineTextsAreDecodedWithTheImagesCodePage) {
    SetEngineCodePage(1252);
    EXPECT_EQ(DecodeEngineText("caf\xE9"), "caf\xC3\xA9");
    EXPECT_EQ(EncodeEngineText(QString::fromUtf8("caf\xC3\xA9")), "caf\xE9");
    SetEngineCodePage(936);
    EXPECT_EQ(DecodeEngineText("\xC4\xE3\xBA\xC3"), "\xE4\xBD\xA0\xE5\xA5\xBD");   // two GBK characters
    SetEngineCodePage(65001);
    // Bytes that are not UTF-8 do not lose the rest of the text.
    EXPECT_EQ(DecodeEngineText("a\xFFz"), "a\xEF\xBF\xBDz");
    EXPECT_EQ(DecodeEngineText(nullptr), "");
}

// Each callback carries a scan serial as its last argument, and only a serial equal to
// CurrentScanSerial is acted on. Progress above 100 is clamped, so 250 reads as 100. A queued line
// is the category and the JSON joined by the separator. The queue must be created before any
// result can be kept.
TEST(ScanCallbacks, OnlyTheCurrentScanIsHeard) {
    ScanQueue().create();
    ScanQueue().clear();
    ScanProgress().store(0);
    CurrentScanSerial().store(5);

    ScanResultCallback("DLL", R"({"id":1})", 5);
    ScanResultCallback("DLL", R"({"id":2})", 4);   // a task of an earlier scan
    ScanResultCallback("DLL", R"({"id":3})", 0);   // no user value at all
    ScanProgressCallback(40, "file", 4);
    EXPECT_EQ(ScanProgress().load(), 0.0f);
    ScanProgressCallback(40, "file", 5);
    EXPECT_EQ(ScanProgress().load(), 40.0f);
    ScanProgressCallback(250, "file", 5);
    EXPECT_EQ(ScanProgress().load(), 100.0f);

    size_t count = 0;
    const auto lines = ScanQueue().readFrom(0, count);
    ASSERT_EQ(count, 1u);
    EXPECT_EQ(lines[0], "DLL*?%{\"id\":1}");

    // After the scan's queue is gone, late results are dropped.
    ScanQueue().destroy();
    ScanResultCallback("DLL", R"({"id":4})", 5);
    EXPECT_FALSE(ScanQueue().exists());
    CurrentScanSerial().store(0);
    ScanResultCallback("DLL", R"({"id":5})", 0);
    EXPECT_FALSE(ScanQueue().exists());
}

// Zero is kept out of the serials because a serial of 0 stands for a callback with no user value,
// which the test above shows is ignored.
TEST(ScanCallbacks, SerialNumbersAreNeverZeroAndNeverRepeatSoon) {
    const int32_t a = NextScanSerial();
    const int32_t b = NextScanSerial();
    EXPECT_NE(a, 0);
    EXPECT_NE(b, 0);
    EXPECT_NE(a, b);
}

// The expected values equal base + single/5 rounded to the nearest whole number, with a negative
// single taken as 0 and the total capped at 100. For example, 20 + 13/5 = 22.6 gives 23, 20 + 12/5
// = 22.4 gives 22, and 80 + 150/5 = 110 gives 100.
TEST(ScanProgressMath, FullScanPercentages) {
    struct Case {
        int32_t base;
        float single;
        float expected;
    };
    const Case cases[] = {
        {20, 13, 23}, {20, 12, 22}, {0, 0, 0}, {80, 100, 100}, {80, 150, 100}, {40, -5, 40}, {60, 50, 70},
    };
    for (const Case& c : cases)
        EXPECT_EQ(TThreadScanSystem::CombinedPercent(c.base, c.single), c.expected) << c.base << "+" << c.single;

    // Over passes 1 to 100, the expected layout passes are the multiples of 10 other than 30, 60
    // and 90.
    std::vector<int> layoutPasses;
    for (int pass = 1; pass <= 100; ++pass)
        if (TThreadScanSystem::LaysOutAllOnPass(pass)) layoutPasses.push_back(pass);
    EXPECT_EQ(layoutPasses, (std::vector<int>{10, 20, 40, 50, 70, 80, 100}));
}

// Only a DLL row answered with kEngineOk counts as repaired. Event-log rows never count from the
// answer, whatever the status.
TEST(RepairAnswers, WhatCountsAsRepaired) {
    struct Case {
        int32_t rowType;
        int32_t status;
        bool repaired;
    };
    const Case cases[] = {
        {kTabDll, kEngineOk, true},         {kTabDll, kEngineRefused, false},  {kTabDll, kEngineNoTask, false},
        {kTabGame, kEngineRefused, false},  {kTabCPlus, kEngineRefused, false},
        // An event-log task answers -2 at once and repairs on a thread of its own: its answer tells nothing,
        // what counts is how its run ends (the event-log tab tests follow that run).
        {kTabApp, kEngineRefused, false},   {kTabSystem, kEngineRefused, false}, {kTabApp, kEngineOk, false},
        {kTabApp, kEngineNoTask, false},    {kTabSystem, kEngineNoTask, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(TThreadRepair::CountsAsRepaired(c.rowType, c.status), c.repaired) << c.rowType << "/" << c.status;
}

// StartTask writes the new id through its last argument and returns 0. Closing a category drops
// the id from CategoryTaskIds and also ends the engine task: IsStopped then writes 0 over the
// preset 1, and RepairFile returns -1.
TEST(ScanCallbacks, AClosedTaskIdIsForgotten) {
    int32_t id = 0;
    ASSERT_EQ(StartTask(7, nullptr, nullptr, 0, &id), 0);   // a search task: no scan runs, nothing to set up
    CategoryTaskIds().set(3, id);
    CategoryTaskIds().close(3);
    EXPECT_EQ(CategoryTaskIds().get(3), 0) << "nothing can stop or repair it any more";
    int32_t stopped = 1;
    IsStopped(id, &stopped);
    EXPECT_EQ(stopped, 0) << "the engine no longer knows the task";
    EXPECT_EQ(RepairFile(id, 0, "DLL"), -1);
    CategoryTaskIds().close(3);   // a second close does nothing
    // Ids outside the five categories are never held.
    CategoryTaskIds().set(7, 99);
    EXPECT_EQ(CategoryTaskIds().get(7), 0);
}
