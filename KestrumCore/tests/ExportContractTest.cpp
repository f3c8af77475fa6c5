// The engine as its host sees it: the built libKestrumCore.so loaded with dlopen (either build; the
// differences come from BuildDifferences.h), its exports and nothing else visible, their results for every kind of call, and the log file that ScanInitialize starts.
// GCC 12 takes std::regex's own std::function members for maybe-uninitialized when it builds with
// AddressSanitizer, a false positive of that compiler in the library header.
#if defined(__SANITIZE_ADDRESS__) && defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
#include <gtest/gtest.h>

#include <dlfcn.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <mutex>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "BuildDifferences.h"
#include "EngineTestSupport.h"
#include "ScanInterface.h"
#include "ScanService.h"
#include "core/Settings.h"

using enginetest::ScopedEnv;
using enginetest::TempFolder;

namespace {

using enginetest::kThisBuild;

// Guards g_calls, because the engine calls back from the threads of its tasks while the test reads
// the record on its own.
std::mutex g_mutex;
// Each callback becomes one text line ending in " user N"; each Engine constructor empties it, so
// a test sees only the calls of its own load.
std::vector<std::string> g_calls;

// The library's exports, looked up by name as a host binds them.
struct Engine {
    // RTLD_NOW resolves every symbol at load, so a missing dependency fails here rather than on a
    // later call. RTLD_LOCAL keeps the library's symbols out of the global namespace. On failure
    // the handle and all function members stay null, so each test checks the handle first.
    Engine() {
        {
            std::lock_guard lock(g_mutex);
            g_calls.clear();
        }
        handle = dlopen(KESTRUM_CORE_LIBRARY, RTLD_NOW | RTLD_LOCAL);
        if (!handle) return;
        bind(ScanInitialize, "ScanInitialize");
        bind(StartTask, "StartTask");
        bind(Pause, "Pause");
        bind(Stop, "Stop");
        bind(Close, "Close");
        bind(IsStopped, "IsStopped");
        bind(RepairFile, "RepairFile");
        // Bound only when this build exports it; otherwise the member stays null and the table
        // below drops the rows that would call it.
        if (kThisBuild.exports.count("RepairFileToPath")) bind(RepairFileToPath, "RepairFileToPath");
        bind(SearchByName, "SearchByName");
    }
    ~Engine() {
        // The reload test expects a fresh Engine after this to number tasks from 1 again.
        if (handle) dlclose(handle);
    }
    // Casts the dlsym result to the member's own pointer type; a name that is not found records a
    // test failure and leaves the member null.
    template <class F>
    void bind(F& f, const char* name) {
        f = reinterpret_cast<F>(dlsym(handle, name));
        EXPECT_NE(f, nullptr) << name;
    }
    // Polls as the host does until the task reads as stopped.
    void waitStopped(int32_t id) {
        // The loop ends on a stopped task or on any nonzero result of IsStopped, with no time
        // limit.
        int32_t stopped = 0;
        while (IsStopped(id, &stopped) == 0 && !stopped) std::this_thread::yield();
    }

    void* handle = nullptr;
    // Typed from the declarations in ScanInterface.h, so a changed signature there no longer
    // matches the bound symbol's use at compile time.
    decltype(&::ScanInitialize) ScanInitialize = nullptr;
    decltype(&::StartTask) StartTask = nullptr;
    decltype(&::Pause) Pause = nullptr;
    decltype(&::Stop) Stop = nullptr;
    decltype(&::Close) Close = nullptr;
    decltype(&::IsStopped) IsStopped = nullptr;
    decltype(&::RepairFile) RepairFile = nullptr;
    decltype(&::RepairFileToPath) RepairFileToPath = nullptr;
    decltype(&::SearchByName) SearchByName = nullptr;
};


int32_t onProgress(int32_t percent, const char* text, int32_t userValue) {
    std::lock_guard lock(g_mutex);
    // For example, a final report of 100 with an empty text for user value 13 is stored as
    // "progress 100 '' user 13", the exact line the contract test searches for.
    g_calls.push_back("progress " + std::to_string(percent) + " '" + text + "' user " + std::to_string(userValue));
    return 0;
}
// The middle argument is ignored; only the category and user value are recorded.
int32_t onResult(const char* category, const char*, int32_t userValue) {
    std::lock_guard lock(g_mutex);
    g_calls.push_back(std::string("result ") + category + " user " + std::to_string(userValue));
    return 0;
}

// A host environment without a system image or database: every reader ends at once with nothing found.
struct QuietHost {
    TempFolder temp;
    // The log file of ScanInitialize therefore lands under temp/KestrumAssistant/logs.
    ScopedEnv data{"XDG_DATA_HOME", temp.path().string()};
    // Points the system drive at a folder that is never created, so readers find nothing.
    ScopedEnv drive{platform::settings::kSystemDrive, (temp.path() / "no-image").string()};
};

} // namespace

TEST(ExportContract, OnlyTheExportsAreVisible) {
    // Lists the dynamic symbols the library itself defines; the symbol name is the last
    // space-separated field of each line.
    std::string command = std::string("nm -D --defined-only '") + KESTRUM_CORE_LIBRARY + "'";
    FILE* pipe = popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::set<std::string> defined;
    char line[1024];
    while (fgets(line, sizeof line, pipe)) {
        std::string text(line);
        // When a line has no space, find_last_of gives npos, cut + 1 wraps to 0, and the whole
        // line is kept.
        auto cut = text.find_last_of(' ');
        std::string name = text.substr(cut + 1);
        while (!name.empty() && (name.back() == '\n' || name.back() == '\r')) name.pop_back();
        defined.insert(name);
    }
    // A nonzero pclose status means nm failed. The sets are compared exactly, so one extra visible
    // symbol fails the test.
    ASSERT_EQ(pclose(pipe), 0) << command;
    EXPECT_EQ(defined, kThisBuild.exports);
}

TEST(ExportContract, ResultsOfEveryKindOfCall) {
    QuietHost host;
    Engine e;
    ASSERT_NE(e.handle, nullptr) << dlerror();
    // stopped starts at 7 so that a call which leaves it unwritten shows as a mismatch.
    int32_t id = 0, stopped = 7;
    const int32_t searchType = kThisBuild.searchType;
    struct Row {
        const char* call;
        std::function<int32_t()> invoke;
        int32_t result;
        std::function<void()> check;
    };
    // Rows run in order and share id and stopped, so later rows depend on earlier ones. Ids go 1,
    // then 2 and 3 used by the refused types 0 and 8, 4 for DirectX, 5 for search, 6 for the
    // silent task, and 7 used by the call with no place for the id. That is why the last row
    // expects 8.
    std::vector<Row> table = {
        {"first task gets id 1", [&] { return e.StartTask(kTaskSystemDlls, onProgress, onResult, 11, &id); }, 0,
         [&] { EXPECT_EQ(id, 1); }},
        {"type 0 is refused, id untouched", [&] { return e.StartTask(0, onProgress, onResult, 11, &id); }, -1,
         [&] { EXPECT_EQ(id, 1); }},
        {"type 8 is refused, id untouched", [&] { return e.StartTask(8, onProgress, onResult, 11, &id); }, -1,
         [&] { EXPECT_EQ(id, 1); }},
        {"refused types used numbers", [&] { return e.StartTask(kTaskDirectX, onProgress, onResult, 12, &id); },
         0, [&] { EXPECT_EQ(id, 4); }},
        {"search task", [&] { return e.StartTask(searchType, onProgress, onResult, 13, &id); }, 0,
         [&] { EXPECT_EQ(id, 5); }},
        {"silent task", [&] { return e.StartTask(kTaskSystemDlls, nullptr, nullptr, 0, &id); }, 0,
         [&] { EXPECT_EQ(id, 6); }},
        {"no place for the id", [&] { return e.StartTask(kTaskDirectX, nullptr, nullptr, 0, nullptr); }, -2, {}},
        {"IsStopped, never issued", [&] { return e.IsStopped(999, &stopped); }, 0, [&] { EXPECT_EQ(stopped, 0); }},
        {"IsStopped without a place", [&] { return e.IsStopped(1, nullptr); }, 0, {}},
        {"Pause flag 5", [&] { return e.Pause(1, 5); }, 0, {}},
        {"Pause flag 0", [&] { return e.Pause(1, 0); }, 0, {}},
        {"Pause, no task", [&] { return e.Pause(999, 1); }, -1, {}},
        {"Stop, no task", [&] { return e.Stop(999); }, -1, {}},
        {"RepairFile, no task", [&] { return e.RepairFile(999, 1, "DLL"); }, -1, {}},
        {"RepairFile, never reported", [&] { return e.RepairFile(1, 12345, "VC"); }, -2, {}},
        {"RepairFile, no category", [&] { return e.RepairFile(1, 12345, nullptr); }, -2, {}},
        {"RepairFileToPath, no task", [&] { return e.RepairFileToPath(999, 1, "C:\\x", "DLL"); }, -1, {}},
        {"RepairFileToPath on a scan", [&] { return e.RepairFileToPath(1, 1, "C:\\x", "DLL"); }, -2, {}},
        {"search on a scan task", [&] { return e.SearchByName(1, "x.dll"); }, -2, {}},
        {"search, no task", [&] { return e.SearchByName(999, "x.dll"); }, -1, {}},
        {"repair on the search task before a search", [&] { return e.RepairFile(5, 1, "Search"); }, -2, {}},
        {"search", [&] { return e.SearchByName(5, "x.dll"); }, 0, [&] { e.waitStopped(5); }},
        {"Stop", [&] { return e.Stop(4); }, 0, [&] { e.IsStopped(4, &stopped); EXPECT_EQ(stopped, 1); }},
        {"Close", [&] { return e.Close(1); }, 0, {}},
        {"Close twice", [&] { return e.Close(1); }, -1, {}},
        {"IsStopped after Close", [&] { stopped = 7; return e.IsStopped(1, &stopped); }, 0,
         [&] { EXPECT_EQ(stopped, 0); }},
        {"Stop after Close", [&] { return e.Stop(1); }, -1, {}},
        {"Close the others", [&] { return e.Close(4) + e.Close(5) + e.Close(6); }, 0, {}},
        {"next id after all of it", [&] { return e.StartTask(searchType, nullptr, nullptr, 0, &id); }, 0,
         [&] { EXPECT_EQ(id, 8); }},
    };
    // Drops every row whose label starts with RepairFileToPath when this build lacks that export.
    if (!kThisBuild.exports.count("RepairFileToPath"))
        std::erase_if(table, [](const Row& row) { return std::string(row.call).starts_with("RepairFileToPath"); });
    // The types of the other build that this one lacks are refused, and their numbers are used all the same.
    int32_t expectedId = 8;
    for (int32_t type = 1; type <= 7; ++type) {
        if (kThisBuild.taskTypes.count(type)) continue;
        ++expectedId;
        // The check expects id to stay 8 because a refused call does not write the id.
        table.push_back({"a type this build lacks", [&, type] { return e.StartTask(type, nullptr, nullptr, 0, &id); },
                         -1, [&] { EXPECT_EQ(id, 8); }});
    }
    table.push_back({"next id after the refused types",
                     [&] { return e.StartTask(searchType, nullptr, nullptr, 0, &id); }, 0,
                     [&, expectedId] { EXPECT_EQ(id, expectedId + 1); }});
    for (const auto& row : table) {
        // Labels each failure with the row's call text.
        SCOPED_TRACE(row.call);
        EXPECT_EQ(row.invoke(), row.result);
        if (row.check) row.check();
    }
    std::lock_guard lock(g_mutex);
    // Callbacks carry the user value of their task (the silent one makes none); the search reports 100 with
    // an empty text.
    for (const std::string& c : g_calls)
        EXPECT_TRUE(c.ends_with(" user 11") || c.ends_with(" user 12") || c.ends_with(" user 13")) << c;
    EXPECT_NE(std::find(g_calls.begin(), g_calls.end(), "progress 100 '' user 13"), g_calls.end());
}

TEST(ExportContract, ReloadingStartsNumberingAfreshAndStopsLeftoverTasks) {
    QuietHost host;
    int32_t id = 0;
    {
        Engine e;
        ASSERT_NE(e.handle, nullptr) << dlerror();
        ASSERT_EQ(e.StartTask(kThisBuild.searchType, nullptr, nullptr, 0, &id), 0);
        // The search is still open when the Engine is destroyed and the library closed.
        ASSERT_EQ(e.SearchByName(id, "x.dll"), 0);   // left open on purpose
    }
    Engine again;
    ASSERT_NE(again.handle, nullptr) << dlerror();
    ASSERT_EQ(again.StartTask(kThisBuild.searchType, nullptr, nullptr, 0, &id), 0);
    // The numbering restarts at 1 although the earlier load issued an id.
    EXPECT_EQ(id, 1);
}

TEST(ExportContract, ScanInitializeStartsTheDaysLogFile) {
    QuietHost host;
    Engine e;
    ASSERT_NE(e.handle, nullptr) << dlerror();
    // The expected name is computed before ScanInitialize, from the local date plus "[Core].log".
    std::string before = [] {
        std::time_t now = std::time(nullptr);
        std::tm local{};
        localtime_r(&now, &local);
        char buf[32];
        std::strftime(buf, sizeof buf, "%Y_%m_%d[Core].log", &local);
        return std::string(buf);
    }();
    EXPECT_EQ(e.ScanInitialize(), 0);
    // Both calls succeed, and the file checked below must still hold exactly four lines.
    EXPECT_EQ(e.ScanInitialize(), 0) << "a second set-up replaces the logger";
    auto logs = host.temp.path() / "KestrumAssistant" / "logs";
    ASSERT_TRUE(std::filesystem::is_directory(logs));
    auto file = logs / before;
    // If the day turned between computing the name and writing the file, the first file in the
    // folder is taken instead.
    if (!std::filesystem::exists(file)) file = std::filesystem::directory_iterator(logs)->path();   // midnight
    std::ifstream in(file);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    // Four lines are required, but only the first two are matched against patterns.
    ASSERT_EQ(lines.size(), 4u) << file;
    // Matches the timestamp, the info level, and the source file with a line number, ahead of the
    // message.
    const std::string prefix = R"(^\[\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2}\] \[info\] \[ScanInterface\.cpp:#\d+\] ScanInitialize: )";
    EXPECT_TRUE(std::regex_match(lines[0], std::regex(prefix + "Service initialized$"))) << lines[0];
    // The build time follows the compiler's date and time format, for example "Mar  5 2024
    // 10:01:02", with the day padded by a space.
    EXPECT_TRUE(std::regex_match(lines[1], std::regex(prefix + R"(Dll Build Time [A-Z][a-z]{2} [ \d]\d \d{4} \d{2}:\d{2}:\d{2}$)")))
        << lines[1];
}

// The flag of Pause chooses between the task's pause and resume (checked on the engine linked into this
// test, whose service can be asked for the running flag).
TEST(ExportContract, PauseFlagChoosesPauseOrResume) {
    QuietHost host;
    int32_t id = 0;
    // Calls the functions linked into the test rather than the dlopen'ed copy, so
    // ScanService::instance() is the same service that owns the task.
    ASSERT_EQ(::StartTask(kThisBuild.searchType, nullptr, nullptr, 0, &id), 0);
    auto& service = kestrum::ScanService::instance();
    struct Case {
        int32_t flag;
        int32_t running;
    };
    // Traced: flag 5 pauses (running 0), 0 resumes (1), 1 pauses, -1 pauses, and 0 resumes again.
    // Every nonzero flag tried pauses, and zero resumes.
    for (const auto& c : {Case{5, 0}, Case{0, 1}, Case{1, 0}, Case{-1, 0}, Case{0, 1}}) {
        EXPECT_EQ(::Pause(id, c.flag), 0);
        EXPECT_EQ(service.isRunning(id), c.running) << "flag " << c.flag;
    }
    EXPECT_EQ(::Close(id), 0);
}
