// Repairs whose image is named by a path its owner can change after the scan: a link standing for a Wine
// prefix's "dosdevices/c:" pointed at another image, or the image's own folder moved away and another image
// put at its path. The task works on the image it was started on, or on none: whatever runs on the task's
// threads (the event-log repair list) or through the Windows runner writes nothing into the other image.
#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "EventData.h"
#include "RuntimeWorld.h"
#include "ScanInterface.h"

using namespace runtimetest;
using testsupport::WindowsFacts;
namespace fs = std::filesystem;

namespace {

using Host = ResultsHost;

const std::string kVc2015x64Key = "HKLM\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\{NEW2015X64}";
const std::string kVc2015x64Reg =
    entry("{NEW2015X64}", "Microsoft Visual C++ 2015-2022 Redistributable (x64)", "14.40.1");

std::string engineLog(const RuntimeWorld& world) {
    std::string all;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(world.dir() / "data/KestrumAssistant/logs", ec))
        all += testsupport::fileBytes(e.path());
    return all;
}

using enginetest::ImageSwap;

// The event-log repair list runs on a thread of the task: its runtime installer and the .NET tools are
// refused (they would run through the runner on the other image), and the log cleared is the held image's.
TEST(HeldImageRepair, TheEventLogRepairListWorksOnTheHeldImageOnly) {
    for (const ImageSwap swap : {ImageSwap::LinkRepointed, ImageSwap::FolderMovedAndReplaced}) {
        SCOPED_TRACE(enginetest::imageSwapName(swap));
        Host::reset();
        RuntimeWorld world(WindowsFacts::windows10());
        testsupport::EventSpec error;
        error.provider = "Service Control Manager";
        error.eventId = 7000;
        testsupport::ImageBuilder(world.image())
            .windows(WindowsFacts::windows10())
            .registry(vcRuntimesBut("2015x64") + kEveryFramework)
            .event("System", error)
            .build();
        world.serveInstaller(kVcAio, kVc2015x64Reg);
        EXPECT_EQ(ScanInitialize(), 0);   // the engine's log in this world's data folder
        const auto named = enginetest::nameImage(world.dir(), world.image(), swap);
        const int32_t id = scanned(kTaskSystemEvents, &Host::onProgress, &Host::onResult);
        const fs::path log = "Windows/System32/winevt/Logs/System.xml";
        const fs::path software = "Windows/System32/config/SOFTWARE";
        const std::string heldSoftware = testsupport::fileBytes(world.image() / software);

        const auto swapped = enginetest::swapImage(world.dir(), world.image(), swap);
        const auto otherBefore = enginetest::folderSnapshot(swapped.other);
        ASSERT_NE(testsupport::fileBytes(swapped.other / log).find("7000"), std::string::npos);

        EXPECT_EQ(RepairFile(id, 0, "Service Control Manager"), -2);   // starts the list
        waitStopped(id);
        EXPECT_EQ(Close(id), 0);

        EXPECT_EQ(enginetest::changedEntries(otherBefore, swapped.other), std::vector<std::string>{})
            << "the other image was changed";
        EXPECT_EQ(testsupport::fileBytes(swapped.held / log).find("7000"), std::string::npos)
            << "the held image's log was not cleared";
        EXPECT_EQ(filesBelow(world.dir() / "data/KestrumAssistant/EventLogBackup"), 1u);
        EXPECT_TRUE(testsupport::fileBytes(swapped.held / software) == heldSoftware)
            << "the installer ran, though the runner would have found the other image";
        EXPECT_FALSE(fs::exists(swapped.held / "StandIns/calls.log"));
        EXPECT_NE(engineLog(world).find("start process failed: the system image changed"), std::string::npos);
    }
}

// A runtime repair's installer runs through the runner, which finds the image by the setting: once the
// setting names another image the start is refused and nothing of that image changes; named as it was, the
// same repair installs into the image the task holds.
TEST(HeldImageRepair, ARuntimeInstallerIsRefusedOnceTheSettingNamesAnotherImage) {
    Host::reset();
    RuntimeWorld world(WindowsFacts::windows10(), vcRuntimesBut("2015x64") + kEveryFramework);
    world.serveInstaller(kVcAio, kVc2015x64Reg);
    EXPECT_EQ(ScanInitialize(), 0);
    const auto named = enginetest::nameImage(world.dir(), world.image(), ImageSwap::LinkRepointed);
    const int32_t id = scanned(kTaskVcRuntimes, &Host::onProgress, &Host::onResult);
    int32_t item = -1;
    {
        std::lock_guard g(Host::lock);
        for (const auto& json : Host::results) {
            auto finding = kestrum::eventDataFromText(json);
            if (finding->vcInfo && !finding->exists && finding->vcInfo->vcVersion == "2015" &&
                finding->vcInfo->architecture == "x64")
                item = finding->id;
        }
    }
    ASSERT_NE(item, -1) << "the scan did not report the missing runtime";

    const auto swapped = enginetest::swapImage(world.dir(), world.image(), ImageSwap::LinkRepointed);
    const fs::path software = swapped.other / "Windows/System32/config/SOFTWARE";
    const std::string otherSoftware = testsupport::fileBytes(software);
    EXPECT_EQ(RepairFile(id, item, "VC"), -2);
    EXPECT_TRUE(testsupport::fileBytes(software) == otherSoftware) << "the installer changed the other image's hive";
    EXPECT_FALSE(fs::exists(swapped.other / "StandIns/calls.log"));
    EXPECT_TRUE(world.calls().empty());
    EXPECT_FALSE(world.keyExists(kVc2015x64Key));
    EXPECT_NE(engineLog(world).find("start process failed: the system image changed"), std::string::npos);

    // The link back on the held image: the runner is started, told that image, and installs into its hive.
    fs::remove(enginetest::imageLink(world.dir()));
    fs::create_directory_symlink(world.image(), enginetest::imageLink(world.dir()));
    EXPECT_EQ(RepairFile(id, item, "VC"), 0);
    EXPECT_TRUE(world.keyExists(kVc2015x64Key));
    EXPECT_EQ(world.callsOf("VisualCppRedist_AIO_x86_x64.exe").size(), 1u);
    EXPECT_TRUE(testsupport::fileBytes(software) == otherSoftware) << "the other image's hive changed";
    EXPECT_EQ(Close(id), 0);
}

} // namespace
