// The reader framework: storing findings by category under the process-wide lock, reporting under it, and
// the parsers' wide-text entry.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "EngineTestSupport.h"
#include "IReader.h"
#include "core/Settings.h"

using namespace kestrum;

namespace {

// A reader whose findings come from the test, one addResult each.
class ListReader : public IReader {
public:
    using IReader::IReader;
    // Hands each finding to addResult in vector order and always returns 0. The tests below rely
    // on this order when they check arrival order and the order of reports.
    int scan() override {
        for (const auto& f : findings) addResult(f);
        return 0;
    }
    // The test fills this before scan runs. The entries are shared pointers, so a results() copy
    // can be checked for identity against them, as the first test does.
    std::vector<std::shared_ptr<EventData>> findings;
};

// Builds an EventData with only id and name set. The name is the category that addResult files the
// finding under.
std::shared_ptr<EventData> finding(int id, const std::string& name) {
    auto f = std::make_shared<EventData>();
    f->id = id;
    f->name = name;
    return f;
}

struct Reported {
    std::string category;
    std::string json;
    bool lockHeld;
};

// Probes the lock instead of reading its state directly. A failed try_lock is taken to mean the
// lock is held. A successful one is undone at once, so the probe leaves the lock as it found it.
void recordReport(const char* category, const char* json, void* context) {
    // The report is made while the process-wide results lock is held.
    bool free = IReader::resultsLock.try_lock();
    if (free) IReader::resultsLock.unlock();
    // The context is the pointer given to setCallbacks as its third argument, which here is the
    // test's vector.
    static_cast<std::vector<Reported>*>(context)->push_back({category, json, !free});
}

} // namespace

// Three findings give two categories, because the first and third share "Application Error". There
// are still three reports, one per addResult, in the same order as the findings.
TEST(ReaderFramework, AddResultStoresByNameAndReportsUnderTheResultsLock) {
    ListReader reader;
    std::vector<Reported> reported;
    reader.setCallbacks(nullptr, recordReport, &reported);
    reader.findings = {finding(1, "Application Error"), finding(2, ""), finding(3, "Application Error")};
    reader.scan();

    auto results = reader.results();
    ASSERT_EQ(results.size(), 2u);
    EXPECT_EQ(results.at("").size(), 1u) << "an empty name is a category of its own";
    ASSERT_EQ(results.at("Application Error").size(), 2u);
    EXPECT_EQ(results.at("Application Error")[1]->id, 3) << "kept in arrival order";
    EXPECT_EQ(results.at("Application Error")[0], reader.findings[0]) << "the copy shares the findings";

    ASSERT_EQ(reported.size(), 3u);
    for (size_t i = 0; i < reported.size(); ++i) {
        EXPECT_TRUE(reported[i].lockHeld);
        EXPECT_EQ(reported[i].category, reader.findings[i]->name);
        EXPECT_EQ(reported[i].json, eventDataToText(*reader.findings[i]));
    }
    reader.clear();
    EXPECT_TRUE(reader.results().empty());
}

TEST(ReaderFramework, WithoutCallbacksAScanStillStores) {
    ListReader reader;
    reader.findings = {finding(1, "x.dll")};
    reader.scan();
    EXPECT_EQ(reader.results().at("x.dll").size(), 1u);
}

// The writer's 2000 findings alternate: even i goes to "even", starting at 0. A copy taken between
// whole stores therefore has even equal to odd, or one more. For example, after three stores even
// is 2 and odd is 1.
TEST(ReaderFramework, ResultsReadWhileAnotherReaderStoresAreConsistent) {
    ListReader writer, other;
    for (int i = 0; i < 2000; ++i) writer.findings.push_back(finding(i, i % 2 ? "odd" : "even"));
    other.findings = {finding(1, "other")};
    std::thread scanning([&] { writer.scan(); });
    // The second reader stores at the same time, so both readers compete for the process-wide lock
    // while copies are taken.
    std::thread alsoScanning([&] { other.scan(); });
    for (int i = 0; i < 200; ++i) {
        auto copy = writer.results();
        size_t odd = copy.count("odd") ? copy.at("odd").size() : 0;
        size_t even = copy.count("even") ? copy.at("even").size() : 0;
        EXPECT_TRUE(even == odd || even == odd + 1) << "a copy never catches half a store";
    }
    scanning.join();
    alsoScanning.join();
    EXPECT_EQ(writer.results().at("odd").size(), 1000u);
}

namespace {
class RecordingParser : public IParser {
public:
    std::shared_ptr<EventData> parse(const std::string& text, const std::string& extra) override {
        calls.push_back(text + "|" + extra);
        return finding(0, text);
    }
    std::vector<std::string> calls;
};
} // namespace

// An empty text returns null before parse is ever called. Because the system drive points at a
// folder that does not exist, the conversion yields UTF-8, so U+00E9 arrives as the bytes C3 A9.
TEST(ReaderFramework, ParseWideConvertsToTheAnsiCodePage) {
    enginetest::TempFolder temp;
    enginetest::ScopedEnv drive(platform::settings::kSystemDrive, (temp.path() / "none").string());   // UTF-8
    RecordingParser parser;
    EXPECT_EQ(parser.parseWide(u"", u"extra"), nullptr);
    EXPECT_TRUE(parser.calls.empty()) << "an empty text never reaches parse";
    auto parsed = parser.parseWide(u"caf\u00e9.dll", u"System32");
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parser.calls, (std::vector<std::string>{"caf\xC3\xA9.dll|System32"}));
}
