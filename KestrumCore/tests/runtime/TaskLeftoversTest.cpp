// What the programs of a repair leave running belongs to the task that ran them, through the engine's
// exports: the runtime installers that RepairFile runs on the host's own thread, and the tools and installers
// of the event-log repair list on the task's thread. The Windows runner leaves a child in a session of its
// own behind each program, as Wine leaves its server: it runs on after the repair, and ends at the task's
// Stop or Close, never only when the library goes.
#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "EventData.h"
#include "RuntimeWorld.h"
#include "ScanInterface.h"

using namespace runtimetest;
using testsupport::WindowsFacts;

namespace {

using Host = ResultsHost;

const std::string kNet48 =
    "[HKLM\\SOFTWARE\\Microsoft\\NET Framework Setup\\NDP\\v4\\Full]\n"
    "\"Install\"=dword:00000001\n\"Release\"=dword:00080eb1\n\"Version\"=\"4.8.04084\"\n";

struct Repair {
    const char* name;
    // Lays out what the repair needs and makes it on a scanned task; the task's id.
    std::function<int32_t(RuntimeWorld&)> run;
};

const std::vector<Repair> kRepairs = {
    {"a Visual C++ runtime (task 5), on the host's thread",
     [](RuntimeWorld& world) {
         world.serveInstaller(kVcAio, entry("{VC2015X64}", "Microsoft Visual C++ 2015-2022 Redistributable (x64)",
                                            "14.38.33130"));
         const int32_t id = scanned(kTaskVcRuntimes, nullptr, &Host::onResult);
         const int32_t item = Host::idOf("Microsoft Visual C++ 2015-2022 x64");
         EXPECT_GE(item, 0);
         EXPECT_EQ(RepairFile(id, item, "VC"), 0);
         return id;
     }},
    {"a .NET desktop runtime (task 6), on the host's thread",
     [](RuntimeWorld& world) {
         world.serveInstaller("/DllFiles/runtime/x64/windowsdesktop-runtime-8.0.10-win-x64.exe",
                              entry("{DESKTOP8X64}", "Microsoft Windows Desktop Runtime - 8.0.10 (x64)", "8.0.10"));
         const int32_t id = scanned(kTaskNetRuntimes, nullptr, &Host::onResult);
         const int32_t item = Host::idOf("Microsoft Windows Desktop Runtime - 8.0.10 (x64)");
         EXPECT_GE(item, 0);
         EXPECT_EQ(RepairFile(id, item, "VC"), 0);
         return id;
     }},
    {"the event-log repair list (task 2), on the task's thread",
     [](RuntimeWorld& world) {
         testsupport::EventSpec error;
         error.provider = "Service Control Manager";
         error.eventId = 7000;
         testsupport::ImageBuilder(world.image())
             .windows(WindowsFacts::windows10())
             .registry(vcRuntimesBut("2010x86") + kNet48)
             .event("System", error)
             .build();
         world.serveInstaller(kVcAio, entry("{NEW2010X86}", "Microsoft Visual C++ 2010 Redistributable (x86)",
                                            "10.0.40219", true));
         const int32_t id = scanned(kTaskSystemEvents, nullptr, &Host::onResult);
         EXPECT_EQ(RepairFile(id, 0, "Service Control Manager"), -2);   // starts the list on its thread
         waitStopped(id);
         EXPECT_TRUE(world.waitForCalls("VisualCppRedist_AIO_x86_x64.exe"));
         return id;
     }},
};

TEST(TaskLeftovers, WhatARepairsProgramsLeftRunsUntilTheTasksStopOrClose) {
    for (const auto& repair : kRepairs) {
        for (const bool byClose : {false, true}) {
            SCOPED_TRACE(std::string(repair.name) + (byClose ? ", close" : ", stop"));
            Host::reset();
            RuntimeWorld world(WindowsFacts::windows10());
            enginetest::SessionLeftovers leftovers(world.dir());
            enginetest::ScopedEnv runner("TOVREL_WINDOWS_RUNNER",
                                         leftovers.writeRunner(world.dir() / "leaving-runner", TOVREL_WINDOWS_RUNNER_PATH));
            const int32_t id = repair.run(world);
            // The repair has returned (or its list has ended): what its programs left runs on.
            EXPECT_FALSE(leftovers.running().empty()) << "the runner's child never ran";
            if (byClose) {
                EXPECT_EQ(Close(id), 0);
            } else {
                EXPECT_EQ(Stop(id), 0);
                // The Stop only orders; a limit that catches an order never carried out, not a measure of speed.
                enginetest::waitUntil([&] { return leftovers.running().empty(); },
                                      enginetest::SessionLeftovers::kOrderLimit);
            }
            EXPECT_EQ(leftovers.running(), std::vector<pid_t>{}) << "left running after the task's "
                                                                 << (byClose ? "Close" : "Stop");
            Close(id);
        }
    }
}

} // namespace
