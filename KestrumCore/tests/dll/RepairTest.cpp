// The whole road through the exports: StartTask(3) and (4) scan a system image, results arrive through the
// callbacks, RepairFile downloads the missing file from the HTTPS file server and puts it into place.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <mutex>
#include <thread>

#include "CoreLog.h"
#include "DllScanTask.h"
#include "DllTestSupport.h"
#include "EventData.h"
#include "ScanInterface.h"
#include "ScanService.h"
#include "testsupport/HttpsServer.h"

using namespace kestrum;
namespace fs = std::filesystem;
using testsupport::HttpsServer;

namespace {

std::string readAll(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), {});
}

void writeFile(const fs::path& p, const std::string& content) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << content;
}

// What the host receives, by user value.
struct Host {
    static inline std::mutex lock;
    static inline std::map<int32_t, std::vector<std::pair<std::string, EventData>>> results;
    static inline std::map<int32_t, std::vector<int>> percents;

    static int32_t onProgress(int32_t percent, const char*, int32_t user) {
        std::lock_guard<std::mutex> g(lock);
        percents[user].push_back(percent);
        return 0;
    }
    static int32_t onMessage(const char* category, const char* json, int32_t user) {
        std::lock_guard<std::mutex> g(lock);
        results[user].emplace_back(category, *eventDataFromText(json));
        return 0;
    }
    static int32_t idOf(int32_t user, const std::string& fullName) {
        std::lock_guard<std::mutex> g(lock);
        for (const auto& [category, finding] : results[user])
            if (finding.fullName == fullName) return finding.id;
        ADD_FAILURE() << "not reported: " << fullName;
        return -1;
    }
};

class RepairTest : public ::testing::Test {
protected:
    void SetUp() override {
        world.database({
            {"Win10_x64", "v.dll", "System32\\"},        // on the server in the version folder
            {"Win10_x64", "c.dll", "System32\\"},        // only in the common folder
            {"Win10_x64", "n.dll", "System32\\"},        // nowhere
            {"Win10_x64", "present.dll", "System32\\"},  // present but damaged
            {"DirectX_x64", "d3dx9_43.dll", "SysWow64\\"},
        });
        world.image().file("C:\\Windows\\System32\\present.dll", "damaged").build();
        const fs::path www = world.dir() / "www" / "DllFiles";
        writeFile(www / "Win10/Common/x64/System32/v.dll", "served v");
        writeFile(www / "Win10/Common/x64/System32/present.dll", "served present");
        writeFile(www / "Windows_Common/Common/x64/System32/c.dll", "served c");
        writeFile(www / "Win10/Common/x64/SysWow64/d3dx9_43.dll", "served dx");
        server = std::make_unique<HttpsServer>(world.dir() / "www");
        serverEnv = std::make_unique<enginetest::ScopedEnv>("TOVREL_FILE_SERVER", server->baseUrl());
        caEnv = std::make_unique<enginetest::ScopedEnv>("TOVREL_CA_FILE", server->caFile().string());
        ScanInitialize();
    }
    fs::path system32() const { return world.imageRoot() / "Windows" / "System32"; }
    static bool stoppedNow(int32_t id) {
        int32_t stopped = 0;
        IsStopped(id, &stopped);
        return stopped == 1;
    }
    std::string log() const {
        return readAll(coreLogFolder() / coreLogFileName(std::time(nullptr)));
    }
    int32_t scan(int32_t type, int32_t user) {
        int32_t id = 0;
        EXPECT_EQ(StartTask(type, &Host::onProgress, &Host::onMessage, user, &id), 0);
        EXPECT_EQ(ScanService::instance().wait(id), 0);
        return id;
    }

    dlltest::DllWorld world;
    std::unique_ptr<HttpsServer> server;
    std::unique_ptr<enginetest::ScopedEnv> serverEnv, caEnv;
};

TEST_F(RepairTest, ScanThenRepairThroughTheExports) {
    const int32_t id = scan(kTaskSystemDlls, 301);
    {
        std::lock_guard<std::mutex> g(Host::lock);
        ASSERT_EQ(Host::results[301].size(), 4u);
        for (const auto& [category, finding] : Host::results[301]) EXPECT_EQ(category, "DLL");
        EXPECT_EQ(Host::percents[301].back(), 100);
    }
    struct Case {
        std::string name;
        int32_t status;
        std::string content;   // empty: the file must not exist
    };
    const std::vector<Case> cases = {
        {"v.dll", 0, "served v"},
        {"c.dll", 0, "served c"},                // version folder 404, common folder has it
        {"n.dll", -2, ""},
        {"present.dll", 0, "served present"},    // a damaged file is replaced by the served one
    };
    for (const auto& c : cases) {
        EXPECT_EQ(RepairFile(id, Host::idOf(301, "C:\\Windows\\System32\\" + c.name), "DLL"), c.status) << c.name;
        if (c.content.empty()) EXPECT_FALSE(fs::exists(system32() / c.name)) << c.name;
        else EXPECT_EQ(readAll(system32() / c.name), c.content) << c.name;
        int32_t stopped = 0;
        IsStopped(id, &stopped);
        EXPECT_EQ(stopped, 1) << "stopped again once the repair has returned";
    }
    const std::string text = log();
    const std::string base = server->baseUrl() + "/DllFiles/";
    const auto versionTry = text.find("file url: " + base + "Win10/Common/x64/System32/c.dll");
    const auto commonTry = text.find("file url: " + base + "Windows_Common/Common/x64/System32/c.dll");
    EXPECT_NE(versionTry, std::string::npos);
    EXPECT_NE(commonTry, std::string::npos);
    EXPECT_LT(versionTry, commonTry) << "the version folder is tried first";
    EXPECT_NE(text.find("repair file: c.dll, success: true"), std::string::npos);
    EXPECT_NE(text.find("repair file: n.dll, success: false"), std::string::npos);

    EXPECT_EQ(RepairFile(id, 99, "DLL"), -2) << "never reported";
    EXPECT_EQ(RepairFile(id, 0, "VC"), -2) << "a category the task never reported";
    EXPECT_EQ(Close(id), 0);
    EXPECT_EQ(RepairFile(id, 0, "DLL"), -1);
}

TEST_F(RepairTest, DirectXFindingsAreRepairedLikeDlls) {
    const int32_t id = scan(kTaskDirectX, 302);
    const int32_t item = Host::idOf(302, "C:\\Windows\\SysWow64\\d3dx9_43.dll");
    EXPECT_EQ(RepairFile(id, item, "DLL"), 0);
    EXPECT_EQ(readAll(world.imageRoot() / "Windows" / "SysWOW64" / "d3dx9_43.dll"), "served dx");
    EXPECT_EQ(Close(id), 0);
}

TEST_F(RepairTest, RepairAllSucceedsOnlyWhenEveryMissingFileIsInPlace) {
    auto task = makeDllScanTask(9001);
    task->start();
    task->waitUntilIdle();
    EXPECT_FALSE(task->repairAll()) << "c.dll is not in the version folder and n.dll is nowhere";
    EXPECT_EQ(readAll(system32() / "v.dll"), "served v");
    EXPECT_EQ(readAll(system32() / "present.dll"), "damaged") << "present files are left to repairFile";

    writeFile(world.dir() / "www/DllFiles/Win10/Common/x64/System32/c.dll", "c in version folder");
    writeFile(world.dir() / "www/DllFiles/Win10/Common/x64/System32/n.dll", "n at last");
    EXPECT_TRUE(task->repairAll());
    EXPECT_EQ(readAll(system32() / "n.dll"), "n at last");
}

TEST_F(RepairTest, StopCancelsARepairUnderWay) {
    // The file server of this test answers slowly enough that only the stop can end the download.
    HttpsServer::writePatternFile(world.dir() / "www/DllFiles/Win10/Common/x64/System32/n.dll", 4 * 1024 * 1024);
    testsupport::HttpsServerOptions slow;
    slow.slowRate = 1024;
    HttpsServer slowServer(world.dir() / "www", slow);
    enginetest::ScopedEnv base("TOVREL_FILE_SERVER", slowServer.url("/_slow"));
    const int32_t id = scan(kTaskSystemDlls, 303);
    const int32_t item = Host::idOf(303, "C:\\Windows\\System32\\n.dll");
    enginetest::RepairThread repair([&] { return RepairFile(id, item, "DLL"); });
    EXPECT_TRUE(enginetest::waitUntil([&] { return !stoppedNow(id); }))   // the host's way to see that it has begun
        << "the repair never read as under way";
    EXPECT_EQ(Stop(id), 0);
    ASSERT_TRUE(repair.returnsWithin(enginetest::kStopDeadline, [&] { slowServer.stop(); }))
        << "the stop did not end the repair's download within " << enginetest::kStopDeadline.count() << " s";
    EXPECT_EQ(repair.status(), -2);
    EXPECT_FALSE(fs::exists(system32() / "n.dll"));
    EXPECT_EQ(Close(id), 0);
}

// The exports may be called from several threads: a repair asked for after a stop is a new one, and the
// stop still holds for the repair that was under way when it came.
TEST_F(RepairTest, AStopHoldsForTheRepairUnderWayWhenAnotherBegins) {
    HttpsServer::writePatternFile(world.dir() / "www/DllFiles/Win10/Common/x64/System32/n.dll", 128 * 1024);
    testsupport::HttpsServerOptions slow;
    slow.slowRate = 32 * 1024;
    HttpsServer slowServer(world.dir() / "www", slow);
    enginetest::ScopedEnv base("TOVREL_FILE_SERVER", slowServer.url("/_slow"));
    const int32_t id = scan(kTaskSystemDlls, 308);
    const int32_t stoppedItem = Host::idOf(308, "C:\\Windows\\System32\\n.dll");
    const int32_t nextItem = Host::idOf(308, "C:\\Windows\\System32\\v.dll");
    enginetest::RepairThread repair([&] { return RepairFile(id, stoppedItem, "DLL"); });
    EXPECT_TRUE(enginetest::waitUntil([&] { return !stoppedNow(id); })) << "the repair never read as under way";
    EXPECT_EQ(Stop(id), 0);
    EXPECT_EQ(RepairFile(id, nextItem, "DLL"), 0) << "the request after the stop runs";
    EXPECT_EQ(readAll(system32() / "v.dll"), "served v");
    ASSERT_TRUE(repair.returnsWithin(enginetest::kStopDeadline, [&] { slowServer.stop(); }))
        << "the stop did not end the repair that was under way within " << enginetest::kStopDeadline.count() << " s";
    EXPECT_EQ(repair.status(), -2) << "the stopped repair stays stopped";
    EXPECT_FALSE(fs::exists(system32() / "n.dll"));
    EXPECT_EQ(Close(id), 0);
}

// A repair that replaces a present file keeps the old one as a backup in the engine's data folder, and the
// new file gets the old one's permissions; each replacement keeps its own backup.
TEST_F(RepairTest, AReplacedFileIsBackedUpAndTheNewOneKeepsItsPermissions) {
    const int32_t id = scan(kTaskSystemDlls, 304);
    const int32_t item = Host::idOf(304, "C:\\Windows\\System32\\present.dll");
    const fs::path present = system32() / "present.dll";
    struct Step {
        fs::perms mode;
        std::string before;   // content the repair replaces
    };
    const Step steps[] = {
        {fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read, "damaged"},
        {fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec, "damaged again"},
    };
    std::vector<std::string> backups;
    for (const auto& step : steps) {
        SCOPED_TRACE(step.before);
        writeFile(present, step.before);
        fs::permissions(present, step.mode);
        ASSERT_EQ(RepairFile(id, item, "DLL"), 0);
        EXPECT_EQ(readAll(present), "served present");
        EXPECT_EQ(fs::status(present).permissions(), step.mode);
        backups.clear();
        for (const auto& e : fs::recursive_directory_iterator(world.dataFolder() / "backup"))
            if (e.is_regular_file()) {
                EXPECT_EQ(e.path().filename(), "present.dll");
                backups.push_back(readAll(e.path()));
            }
        std::sort(backups.begin(), backups.end());
        EXPECT_NE(std::find(backups.begin(), backups.end(), step.before), backups.end());
    }
    EXPECT_EQ(backups, (std::vector<std::string>{"damaged", "damaged again"}));
    EXPECT_EQ(Close(id), 0);
}

// A file at a DLL's place larger than the most a download of that DLL may have (4 times its size in the
// database, at least 64 MiB) is no DLL of that name: the repair leaves it as it is, backs nothing up and
// says why. A file of just that size is still repaired (and its backup costs what it holds: it is sparse).
TEST_F(RepairTest, AFileLargerThanItsDownloadCeilingIsNeitherBackedUpNorReplaced) {
    const int32_t id = scan(kTaskSystemDlls, 308);
    const int32_t item = Host::idOf(308, "C:\\Windows\\System32\\present.dll");
    const fs::path present = system32() / "present.dll";
    const fs::path backups = world.dataFolder() / "backup";
    constexpr uintmax_t kCeiling = uintmax_t{64} << 20;   // the database says 4096 bytes
    struct Case {
        uintmax_t size;
        int32_t status;
    };
    for (const Case& c : {Case{kCeiling + 1, -2}, Case{kCeiling, 0}}) {
        SCOPED_TRACE(c.size);
        writeFile(present, "damaged");
        fs::resize_file(present, c.size);   // sparse: cheap whatever its size
        std::error_code ec;
        fs::remove_all(backups, ec);
        EXPECT_EQ(RepairFile(id, item, "DLL"), c.status);
        if (c.status != 0) {
            EXPECT_EQ(fs::file_size(present), c.size);
            EXPECT_FALSE(fs::exists(backups) && !fs::is_empty(backups)) << "nothing was backed up";
            EXPECT_NE(log().find("replace C:\\Windows\\System32\\present.dll refused: the file there has " +
                                 std::to_string(c.size) + " bytes, more than the " + std::to_string(kCeiling)),
                      std::string::npos)
                << log();
        } else {
            EXPECT_EQ(readAll(present), "served present");
            size_t backedUp = 0;
            for (const auto& e : fs::recursive_directory_iterator(backups))
                if (e.is_regular_file()) backedUp += e.file_size() == c.size;
            EXPECT_EQ(backedUp, 1u);
        }
    }
    EXPECT_EQ(Close(id), 0);
}

// Reads may follow links out of the image (a junction of a mounted partition); a repair may not write
// through them. Each case puts a link where a repair would write, and nothing outside may change.
TEST_F(RepairTest, RepairsNeverWriteThroughALinkOutOfTheImage) {
    const fs::path outside = world.dir() / "outside";
    writeFile(outside / "victim" / "present.dll", "host file");
    fs::create_directories(outside / "partition");
    fs::remove(system32() / "present.dll");
    fs::create_symlink(outside / "victim" / "present.dll", system32() / "present.dll");   // the file is a link
    fs::create_symlink(outside / "victim" / "v.dll", system32() / "v.dll");               // a dangling one
    fs::remove_all(world.imageRoot() / "Windows" / "SysWOW64");
    fs::create_directory_symlink(outside / "partition", world.imageRoot() / "Windows" / "SysWOW64");

    const int32_t id = scan(kTaskSystemDlls, 305);
    const int32_t dx = scan(kTaskDirectX, 306);
    struct Case {
        int32_t task;
        int32_t user;
        const char* fullName;
    };
    const Case cases[] = {
        {id, 305, "C:\\Windows\\System32\\present.dll"},
        {id, 305, "C:\\Windows\\System32\\v.dll"},
        {dx, 306, "C:\\Windows\\SysWow64\\d3dx9_43.dll"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fullName);
        EXPECT_EQ(RepairFile(c.task, Host::idOf(c.user, c.fullName), "DLL"), -2);
    }
    EXPECT_EQ(readAll(outside / "victim" / "present.dll"), "host file");
    EXPECT_FALSE(fs::exists(outside / "victim" / "v.dll"));
    EXPECT_TRUE(fs::is_empty(outside / "partition"));
    EXPECT_NE(log().find("write refused: "), std::string::npos);
    EXPECT_NE(log().find("outside the system image"), std::string::npos);
    // The scan itself read through the link.
    std::lock_guard<std::mutex> g(Host::lock);
    for (const auto& [category, finding] : Host::results[305]) {
        if (finding.name == "present.dll") {
            EXPECT_TRUE(finding.exists);
        }
    }
}

// The image named through a link that its owner can point elsewhere (a Wine prefix's "dosdevices/c:"). A
// task works on the image it was created on: pointed at a look-alike after the scan, the link sends no write
// there; the scanned image is repaired.
TEST_F(RepairTest, ALinkToTheImagePointedElsewhereAfterTheScanRedirectsNoRepair) {
    const fs::path link = world.dir() / "prefix" / "dosdevices" / "c:";
    fs::create_directories(link.parent_path());
    fs::create_directory_symlink(world.imageRoot(), link);
    const fs::path decoy = world.dir() / "decoy";
    fs::copy(world.imageRoot(), decoy, fs::copy_options::recursive);
    enginetest::ScopedEnv drive("TOVREL_SYSTEM_DRIVE", link.string());

    const int32_t id = scan(kTaskSystemDlls, 311);
    const int32_t dx = scan(kTaskDirectX, 312);
    fs::remove(link);
    fs::create_directory_symlink(decoy, link);

    EXPECT_EQ(RepairFile(id, Host::idOf(311, "C:\\Windows\\System32\\v.dll"), "DLL"), 0);
    EXPECT_EQ(RepairFile(id, Host::idOf(311, "C:\\Windows\\System32\\present.dll"), "DLL"), 0);
    EXPECT_EQ(RepairFile(dx, Host::idOf(312, "C:\\Windows\\SysWow64\\d3dx9_43.dll"), "DLL"), 0);
    EXPECT_EQ(readAll(system32() / "v.dll"), "served v");
    EXPECT_EQ(readAll(system32() / "present.dll"), "served present");
    EXPECT_EQ(readAll(world.imageRoot() / "Windows" / "SysWOW64" / "d3dx9_43.dll"), "served dx");
    EXPECT_FALSE(fs::exists(decoy / "Windows" / "System32" / "v.dll"));
    EXPECT_EQ(readAll(decoy / "Windows" / "System32" / "present.dll"), "damaged");
    EXPECT_FALSE(fs::exists(decoy / "Windows" / "SysWOW64" / "d3dx9_43.dll"));
    EXPECT_EQ(Close(id), 0);
    EXPECT_EQ(Close(dx), 0);

    // A task created now works on the folder the link names now.
    const int32_t again = scan(kTaskSystemDlls, 313);
    EXPECT_EQ(RepairFile(again, Host::idOf(313, "C:\\Windows\\System32\\v.dll"), "DLL"), 0);
    EXPECT_EQ(readAll(decoy / "Windows" / "System32" / "v.dll"), "served v");
    EXPECT_EQ(Close(again), 0);
}

// Findings of a scan are not repaired with another Windows' files once the image's Windows cannot be told
// (its SYSTEM hive damaged after the scan).
TEST_F(RepairTest, NothingIsFetchedForAPcWhoseWindowsCannotBeTold) {
    const int32_t id = scan(kTaskSystemDlls, 307);
    const int32_t item = Host::idOf(307, "C:\\Windows\\System32\\v.dll");
    enginetest::damageHive(system32() / "config" / "SYSTEM", enginetest::HiveDamage::HeaderOnly);
    EXPECT_EQ(RepairFile(id, item, "DLL"), -2);
    EXPECT_FALSE(fs::exists(system32() / "v.dll"));
    EXPECT_EQ(log().find("file url: "), std::string::npos) << "nothing was asked of the server";
    EXPECT_EQ(Close(id), 0);
}

} // namespace
