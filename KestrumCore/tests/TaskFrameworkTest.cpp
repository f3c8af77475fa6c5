// The task service and the scan task framework, with readers and tasks whose timing the test drives through
// gates: stop, pause and resume reaching a running scan, Close waiting for the task's threads, repairs that
// outlive the scan, and faults that must never leave a thread or the host process.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "EngineTestSupport.h"
#include "ScanService.h"
#include "TestTasks.h"
#include "process/Process.h"
#include "testsupport/LeftoverProcesses.h"
#include "testsupport/TempDir.h"

using namespace kestrum;
using enginetest::Gate;
using enginetest::GatedReader;
using enginetest::GatedScanTask;

namespace {

struct Recorded {
    std::string category;
    std::string json;
    int32_t userValue;
};

// The host's side of the callbacks: plain functions, as the host passes them.
std::mutex g_mutex;
std::vector<Recorded> g_results;
std::vector<int32_t> g_percents;

int32_t onResult(const char* category, const char* json, int32_t userValue) {
    std::lock_guard lock(g_mutex);
    g_results.push_back({category, json, userValue});
    return 0;
}
int32_t onProgress(int32_t percent, const char*, int32_t) {
    std::lock_guard lock(g_mutex);
    g_percents.push_back(percent);
    return 0;
}
std::vector<Recorded> results() {
    std::lock_guard lock(g_mutex);
    return g_results;
}

// A service whose type 3 builds a gated task over `reader`; `task` receives the task it built.
struct GatedService {
    explicit GatedService(std::shared_ptr<GatedReader> r) : reader(std::move(r)) {
        {
            std::lock_guard lock(g_mutex);
            g_results.clear();
            g_percents.clear();
        }
        service = std::make_unique<ScanService>(TaskFactoryTable{
            {kTaskSystemDlls, [this](int32_t id) {
                 task = std::make_shared<GatedScanTask>(id, reader);
                 return task;
             }}});
    }
    int32_t start(int32_t userValue = 77) {
        int32_t id = 0;
        EXPECT_EQ(service->createTask(kTaskSystemDlls, onProgress, onResult, userValue, &id), kEngineOk);
        return id;
    }

    std::shared_ptr<GatedReader> reader;
    std::shared_ptr<GatedScanTask> task;
    std::unique_ptr<ScanService> service;
};

} // namespace

TEST(TaskFramework, ScanReportsStoresAndEnds) {
    GatedService s(std::make_shared<GatedReader>(5));
    int32_t id = s.start(4242);
    ASSERT_EQ(s.service->wait(id), kEngineOk);
    EXPECT_EQ(s.service->isStopped(id), 1);
    auto seen = results();
    ASSERT_EQ(seen.size(), 5u);
    for (const auto& r : seen) {
        EXPECT_EQ(r.category, "DLL");
        EXPECT_EQ(r.userValue, 4242);
    }
    EXPECT_EQ(eventDataFromText(seen[3].json)->fullName, "C:\\Windows\\System32\\f3.dll");
    EXPECT_EQ(s.task->resultCount(), 5) << "one category: its number of findings";
    {
        std::lock_guard lock(g_mutex);
        EXPECT_EQ(g_percents.back(), 100);
    }
    EXPECT_EQ(s.reader->results().at("DLL").size(), 5u);
    EXPECT_EQ(s.service->close(id), kEngineOk);
}

TEST(TaskFramework, StopReachesARunningScan) {
    GatedService s(std::make_shared<GatedReader>(1000, 3));
    int32_t id = s.start();
    s.reader->reached.wait();   // the scan is inside item 3
    EXPECT_EQ(s.service->isStopped(id), 0);
    EXPECT_EQ(s.service->stop(id), kEngineOk);
    EXPECT_EQ(s.service->isStopped(id), 1) << "stopped at once, while the worker is still inside the reader";
    EXPECT_EQ(s.service->close(id), kEngineOk);
    EXPECT_EQ(s.task->liveThreads(), 0);
    // The item at hand is finished, the next check ends the scan.
    EXPECT_EQ(s.reader->examined, (std::vector<int>{0, 1, 2, 3}));
    EXPECT_EQ(s.service->close(id), kEngineNoTask);
}

TEST(TaskFramework, PauseHoldsTheScanAndResumeLetsItFinish) {
    GatedService s(std::make_shared<GatedReader>(50, 3));
    int32_t id = s.start();
    s.reader->reached.wait();
    EXPECT_EQ(s.service->pause(id), kEngineOk);
    EXPECT_EQ(s.service->isRunning(id), 0);
    s.reader->release.open();   // item 3 is finished; the check before item 4 must hold the scan
    EXPECT_EQ(s.service->isStopped(id), 0) << "a paused task is not stopped";
    EXPECT_EQ(s.service->resume(id), kEngineOk);
    EXPECT_EQ(s.service->wait(id), kEngineOk);
    EXPECT_EQ(s.service->close(id), kEngineOk);
    EXPECT_FALSE(s.reader->examinedWhilePaused);
    EXPECT_EQ(s.reader->examined.size(), 50u);
}

TEST(TaskFramework, StopWakesAPausedScan) {
    GatedService s(std::make_shared<GatedReader>(50, 3));
    int32_t id = s.start();
    s.reader->reached.wait();
    EXPECT_EQ(s.service->pause(id), kEngineOk);
    EXPECT_EQ(s.service->close(id), kEngineOk) << "would hang if the stop left the reader paused";
    EXPECT_EQ(s.reader->examined, (std::vector<int>{0, 1, 2, 3}));
    EXPECT_FALSE(s.reader->examinedWhilePaused);
}

TEST(TaskFramework, PauseAndResumeInQuickSuccessionNeverLoseTheWakeUp) {
    GatedService s(std::make_shared<GatedReader>(2000));
    int32_t id = s.start();
    for (int i = 0; i < 500; ++i) {
        s.service->pause(id);
        s.service->resume(id);
    }
    EXPECT_EQ(s.service->wait(id), kEngineOk);
    EXPECT_EQ(s.reader->examined.size(), 2000u);
    EXPECT_EQ(s.service->close(id), kEngineOk);
}

TEST(TaskFramework, CloseReturnsOnlyAfterTheWorkerHasLeft) {
    GatedService s(std::make_shared<GatedReader>(1000, 2));
    int32_t id = s.start();
    s.reader->reached.wait();
    std::weak_ptr<GatedScanTask> weak = s.task;
    // The worker is held inside the reader; Close's stop opens the gate, and Close must wait for the worker
    // to leave the reader and its thread to end.
    EXPECT_EQ(s.service->close(id), kEngineOk);
    EXPECT_EQ(s.task->liveThreads(), 0);
    EXPECT_EQ(s.reader->examined, (std::vector<int>{0, 1, 2}));
    EXPECT_EQ(s.service->isStopped(id), kEngineNoTask);
    s.task.reset();
    s.service.reset();
    EXPECT_TRUE(weak.expired() || weak.lock()->liveThreads() == 0);
}

// A repair that runs while the scan ends: the end of the scan must neither cancel it nor make the task
// read as stopped.
TEST(TaskFramework, ScanEndingDuringARepairLeavesTheRepairAlone) {
    GatedService s(std::make_shared<GatedReader>(10, 5));
    int32_t id = s.start();
    s.reader->reached.wait();   // findings 0-4 are stored
    int32_t repairAnswer = 99;
    std::thread host([&] { repairAnswer = s.service->repairFile(id, 2, "DLL"); });
    s.task->repairStarted.wait();
    s.reader->release.open();
    s.task->waitUntilIdle();   // the scan has ended and its thread is gone
    EXPECT_EQ(s.service->isStopped(id), 0) << "a repair is still under way";
    EXPECT_FALSE(s.task->cancelFlag().load()) << "the end of the scan cancelled the repair";
    s.task->repairRelease.open();
    host.join();
    EXPECT_EQ(repairAnswer, kEngineOk);
    EXPECT_EQ(s.service->isStopped(id), 1);
    EXPECT_EQ(s.service->close(id), kEngineOk);
}

TEST(TaskFramework, StopCancelsARepairButTheTaskReadsBusyUntilItReturns) {
    GatedService s(std::make_shared<GatedReader>(4));
    int32_t id = s.start();
    s.service->wait(id);
    int32_t repairAnswer = 99;
    std::thread host([&] { repairAnswer = s.service->repairFile(id, 1, "DLL"); });
    s.task->repairStarted.wait();
    EXPECT_EQ(s.service->isStopped(id), 0);
    EXPECT_EQ(s.service->stop(id), kEngineOk);
    EXPECT_TRUE(s.task->cancelFlag().load());
    EXPECT_EQ(s.service->isStopped(id), 0) << "the repair has not returned yet";
    s.task->repairRelease.open();
    host.join();
    EXPECT_EQ(repairAnswer, kEngineRefused);
    EXPECT_EQ(s.service->isStopped(id), 1);
    // A finding that was never reported, or a category the task does not hold.
    EXPECT_EQ(s.service->repairFile(id, 99, "DLL"), kEngineRefused);
    EXPECT_EQ(s.service->repairFile(id, 1, "VC"), kEngineRefused);
    EXPECT_EQ(s.service->close(id), kEngineOk);
}

TEST(TaskFramework, FaultsStayInsideTheEngine) {
    // A reader that throws ends its task as stopped; the host keeps running.
    auto broken = std::make_shared<GatedReader>(10);
    broken->throwAt = 4;
    GatedService s(broken);
    int32_t id = s.start();
    EXPECT_EQ(s.service->wait(id), kEngineOk);
    EXPECT_EQ(s.service->isRunning(id), 0);
    EXPECT_EQ(broken->examined.size(), 4u);

    // A result text that does not read back is dropped: not stored, not handed to the host.
    size_t before = results().size();
    EXPECT_EQ(s.task->reportResult("DLL", "{\"id\":"), 0);
    EXPECT_EQ(s.task->reportResult("DLL", "{}"), 0);
    EXPECT_EQ(results().size(), before);
    EXPECT_EQ(s.task->resultCount(), 4);
    EXPECT_EQ(s.service->close(id), kEngineOk);
}

TEST(TaskFramework, ResultCountCountsCategoriesWhenThereAreSeveral) {
    GatedService s(std::make_shared<GatedReader>(0));
    int32_t id = s.start();
    s.service->wait(id);
    EXPECT_EQ(s.task->resultCount(), 0);
    EventData finding;
    finding.name = "";
    EXPECT_EQ(s.task->reportResult("Application Error", eventDataToText(finding)), 0);
    EXPECT_EQ(s.task->reportResult("Application Error", eventDataToText(finding)), 0);
    EXPECT_EQ(s.task->resultCount(), 2);
    EXPECT_EQ(s.task->reportResult("", eventDataToText(finding)), 0);
    EXPECT_EQ(s.task->resultCount(), 2) << "two categories";
    auto stored = s.task->storedResults();
    EXPECT_EQ(stored.begin()->first, "") << "categories in byte order";
    EXPECT_EQ(stored.at("Application Error").size(), 2u);
    EXPECT_EQ(s.service->close(id), kEngineOk);
}

namespace {
class UnstartableTask : public PendingScanTask {
public:
    using PendingScanTask::PendingScanTask;
    void start() override { throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again)); }
};
} // namespace

TEST(TaskFramework, ATaskWhoseThreadCannotStartIsRefusedAndForgotten) {
    ScanService service(TaskFactoryTable{
        {1, [](int32_t id) { return std::make_shared<UnstartableTask>(id); }},
        {2, [](int32_t id) -> std::shared_ptr<ScanTask> { throw std::runtime_error("no database"); }},
        {3, [](int32_t id) { return std::make_shared<PendingScanTask>(id); }},
    });
    int32_t id = -5;
    EXPECT_EQ(service.createTask(1, nullptr, nullptr, 0, &id), kEngineRefused);
    EXPECT_EQ(id, -5);
    EXPECT_EQ(service.isStopped(1), kEngineNoTask) << "the refused task is not kept";
    EXPECT_EQ(service.createTask(2, nullptr, nullptr, 0, &id), kEngineRefused);
    EXPECT_EQ(service.createTask(3, nullptr, nullptr, 0, nullptr), kEngineRefused) << "no place for the id";
    EXPECT_EQ(service.createTask(3, nullptr, nullptr, 0, &id), kEngineOk);
    EXPECT_EQ(id, 4) << "every call used a number";
    EXPECT_EQ(service.close(4), kEngineOk);
}

TEST(TaskFramework, ServiceDestructionStopsAndWaitsForOpenTasks) {
    auto reader = std::make_shared<GatedReader>(1000, 1);
    GatedService s(reader);
    s.start();
    reader->reached.wait();
    s.service.reset();   // never closed by the host
    EXPECT_EQ(s.task->liveThreads(), 0);
    EXPECT_EQ(reader->examined, (std::vector<int>{0, 1}));
}

TEST(TaskFramework, ExportsMayBeCalledFromManyThreadsAtOnce) {
    ScanService service(TaskFactoryTable{{3, [](int32_t id) {
        return std::make_shared<GatedScanTask>(id, std::make_shared<GatedReader>(20));
    }}});
    std::vector<std::thread> hosts;
    std::mutex idsMutex;
    std::vector<int32_t> ids;
    for (int t = 0; t < 6; ++t) {
        hosts.emplace_back([&, t] {
            for (int i = 0; i < 10; ++i) {
                int32_t id = 0;
                ASSERT_EQ(service.createTask(3, nullptr, nullptr, t, &id), kEngineOk);
                service.pause(id);
                service.resume(id);
                if (i % 2) service.stop(id);
                service.isStopped(id);
                if (i % 3 == 0) {
                    EXPECT_EQ(service.close(id), kEngineOk);
                } else {
                    std::lock_guard lock(idsMutex);
                    ids.push_back(id);
                }
            }
        });
    }
    for (auto& h : hosts) h.join();
    std::sort(ids.begin(), ids.end());
    EXPECT_EQ(std::adjacent_find(ids.begin(), ids.end()), ids.end()) << "ids are unique";
    for (int32_t id : ids) EXPECT_EQ(service.close(id), kEngineOk);
}

namespace {
ScanService* g_closingService = nullptr;
int32_t closeOwnTaskOnFirstResult(const char*, const char*, int32_t userValue) {
    // The host closes the task from inside its own result callback.
    static std::atomic<bool> once{false};
    if (!once.exchange(true)) {
        EXPECT_EQ(g_closingService->close(userValue), kEngineOk);
    }
    return 0;
}
} // namespace

TEST(TaskFramework, CloseFromTheTasksOwnCallbackDoesNotWaitForItself) {
    GatedService s(std::make_shared<GatedReader>(100));
    g_closingService = s.service.get();
    int32_t id = 0;
    // The id is the user value, so the callback knows which task to close: the first task gets 1.
    ASSERT_EQ(s.service->createTask(kTaskSystemDlls, nullptr, closeOwnTaskOnFirstResult, 1, &id), kEngineOk);
    ASSERT_EQ(id, 1);
    s.task->waitUntilIdle();
    EXPECT_EQ(s.task->liveThreads(), 0);
    EXPECT_EQ(s.reader->examined, (std::vector<int>{0})) << "the stop of the close ends the scan";
    EXPECT_EQ(s.service->isStopped(id), kEngineNoTask);
}

namespace {
// A task whose repairAll runs on a thread of its own, held at a gate, as an event-log repair list does.
class ThreadedRepairTask : public PendingScanTask {
public:
    using PendingScanTask::PendingScanTask;
    bool repairAll() override {
        launchRepairThread([this] {
            started.open();
            release.wait();
            reportProgress(100, "");
        });
        return true;
    }
    Gate started;
    Gate release;
};
} // namespace

TEST(TaskFramework, ARepairOnItsOwnThreadKeepsTheTaskBusyAndCloseWaitsForIt) {
    std::shared_ptr<ThreadedRepairTask> task;
    ScanService service(TaskFactoryTable{{1, [&](int32_t id) { return task = std::make_shared<ThreadedRepairTask>(id); }}});
    int32_t id = 0;
    ASSERT_EQ(service.createTask(1, nullptr, nullptr, 0, &id), kEngineOk);
    ASSERT_EQ(service.wait(id), kEngineOk);
    ASSERT_EQ(service.repairAll(id), kEngineOk);
    EXPECT_EQ(service.isStopped(id), 0) << "busy from the request on, before the thread has even begun";
    task->started.wait();
    EXPECT_EQ(service.isStopped(id), 0);
    std::thread closer([&] { EXPECT_EQ(service.close(id), kEngineOk); });
    task->release.open();
    closer.join();
    EXPECT_EQ(task->liveThreads(), 0);
    EXPECT_TRUE(task->isStopped());
}

namespace {
// A repair that runs one program, as the repair steps do: under the process reaper, on the task's thread.
class ProgramRepairTask : public PendingScanTask {
public:
    ProgramRepairTask(int32_t id, std::string script) : PendingScanTask(id), m_script(std::move(script)) {}
    bool repairAll() override {
        launchRepairThread([this] {
            platform::ProcessOptions options;
            options.program = "/bin/sh";
            options.arguments = {"-c", m_script};
            options.endDescendants = true;
            auto run = platform::runProcess(options);
            code = run ? run->status.code : -1;
        });
        return true;
    }
    std::atomic<int> code{-2};

private:
    std::string m_script;
};
} // namespace

// A repair's program that leaves daemons in sessions of their own and ends: the repair ends with the
// program, and the daemons run on until the task's Stop or its Close ends them.
TEST(TaskFramework, WhatARepairsProgramLeftRunsUntilTheTasksStopOrClose) {
    for (const bool byClose : {false, true}) {
        SCOPED_TRACE(byClose ? "close" : "stop");
        testsupport::TempDir dir("task-leftovers");
        testsupport::LeftoverProcesses leftovers(dir.path());
        std::shared_ptr<ProgramRepairTask> task;
        ScanService service(TaskFactoryTable{{1, [&](int32_t id) {
            return task = std::make_shared<ProgramRepairTask>(id, leftovers.startScript() + leftovers.waitScript() +
                                                                      "exit 3\n");
        }}});
        int32_t id = 0;
        ASSERT_EQ(service.createTask(1, nullptr, nullptr, 0, &id), kEngineOk);
        ASSERT_EQ(service.wait(id), kEngineOk);
        ASSERT_EQ(service.repairAll(id), kEngineOk);
        ASSERT_EQ(service.wait(id), kEngineOk);  // the repair has ended
        EXPECT_EQ(task->code, 3);
        EXPECT_GE(leftovers.running().size(), 4u) << "running:\n" << leftovers.describeRunning();
        if (byClose) {
            EXPECT_EQ(service.close(id), kEngineOk);
        } else {
            EXPECT_EQ(service.stop(id), kEngineOk);
            // The Stop only orders; a limit that catches an order never carried out, not a measure of speed.
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
            while (!leftovers.running().empty() && std::chrono::steady_clock::now() < deadline)
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        EXPECT_EQ(leftovers.running(), std::vector<pid_t>{}) << "still running:\n" << leftovers.describeRunning();
        service.close(id);
    }
}

namespace {
// A task whose requests each run one program on the thread that makes the request, as a runtime repair
// runs its installer on the host's thread; its search runs one on a thread of the task, as a search does.
class CallerProgramTask : public PendingScanTask {
public:
    CallerProgramTask(int32_t id, std::string script) : PendingScanTask(id), m_script(std::move(script)) {}
    bool repairAll() override { return runProgram(); }
    bool repairFile(int32_t, const std::string&) override { return runProgram(); }
    bool repairFileToPath(int32_t, const std::string&, const std::string&) override { return runProgram(); }
    bool search(const std::string&) override {
        launchThread([this] { runProgram(); });
        return true;
    }

private:
    bool runProgram() {
        platform::ProcessOptions options;
        options.program = "/bin/sh";
        options.arguments = {"-c", m_script};
        options.endDescendants = true;
        auto run = platform::runProcess(options);
        return run && run->status.success();
    }
    std::string m_script;
};
} // namespace

// Whatever a task starts belongs to it, on whichever thread: what a program started by a request on the
// host's thread (or on a thread of the task) left running runs on after the request, and ends at the task's
// Stop or Close, not only when the library goes.
TEST(TaskFramework, WhatARequestsProgramLeftOnTheCallersThreadIsTheTasks) {
    struct Request {
        const char* name;
        std::function<int32_t(ScanService&, int32_t)> make;
    };
    const std::vector<Request> requests = {
        {"RepairAll", [](ScanService& s, int32_t id) { return s.repairAll(id); }},
        {"RepairFile", [](ScanService& s, int32_t id) { return s.repairFile(id, 0, "VC"); }},
        {"RepairFileToPath", [](ScanService& s, int32_t id) { return s.repairFileToPath(id, 0, "/tmp", "Search"); }},
        {"SearchByName, on the search's thread", [](ScanService& s, int32_t id) { return s.search(id, "a.dll"); }},
    };
    for (const auto& request : requests) {
        for (const bool byClose : {false, true}) {
            SCOPED_TRACE(std::string(request.name) + (byClose ? ", close" : ", stop"));
            testsupport::TempDir dir("caller-leftovers");
            enginetest::SessionLeftovers leftovers(dir.path());
            std::shared_ptr<CallerProgramTask> task;
            ScanService service(TaskFactoryTable{{1, [&](int32_t id) {
                return task = std::make_shared<CallerProgramTask>(id, leftovers.startScript());
            }}});
            int32_t id = 0;
            ASSERT_EQ(service.createTask(1, nullptr, nullptr, 0, &id), kEngineOk);
            ASSERT_EQ(service.wait(id), kEngineOk);
            ASSERT_EQ(request.make(service, id), kEngineOk);
            task->waitUntilIdle();   // the search's thread has returned
            ASSERT_TRUE(enginetest::waitUntil([&] { return leftovers.running().size() == 1; }))
                << "the program's child never ran";
            if (byClose) {
                EXPECT_EQ(service.close(id), kEngineOk);
            } else {
                EXPECT_EQ(service.stop(id), kEngineOk);
                // The Stop only orders; a limit that catches an order never carried out, not a measure of speed.
                enginetest::waitUntil([&] { return leftovers.running().empty(); },
                                      enginetest::SessionLeftovers::kOrderLimit);
            }
            EXPECT_EQ(leftovers.running(), std::vector<pid_t>{});
            service.close(id);
        }
    }
}
