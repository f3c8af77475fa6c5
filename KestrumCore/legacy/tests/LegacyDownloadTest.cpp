// Downloads of the legacy build through the URL-download service, against a real nginx over HTTPS on
// 127.0.0.1: only the Windows version's server folder is asked, every transport failure reads the same,
// a short or refused transfer leaves nothing at the destination or in the download folder, and a cancel
// is seen only around the transfer.
#include <gtest/gtest.h>

#include <fstream>
#include <functional>

#include "CoreLog.h"
#include "DllScanTask.h"
#include "DllTestSupport.h"
#include "FileDownloader.h"
#include "SystemDllReader.h"
#include "testsupport/HttpsServer.h"

using namespace kestrum;
namespace fs = std::filesystem;
using testsupport::HttpsServer;

namespace {

// The whole file as bytes; a missing file reads as empty.
std::string readAll(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), {});
}

void writeFile(const fs::path& p, const std::string& content) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << content;
}

// The number of entries directly in `folder`, 0 when it does not exist; used to see that nothing
// was left beside a target.
size_t entries(const fs::path& folder) {
    if (!fs::exists(folder)) return 0;
    return static_cast<size_t>(std::distance(fs::directory_iterator(folder), fs::directory_iterator()));
}

class LegacyDownloadTest : public ::testing::Test {
protected:
    void SetUp() override {
        setUpLogger();
        // Builds the system image that the repairs write into.
        world.image().build();
        // Two files under the Win10 version folder and one only under Windows_Common, so a repair
        // shows which folder was asked.
        writeFile(www() / "DllFiles/Win10/Common/x64/System32/v.dll", "served v");
        writeFile(www() / "DllFiles/Win10/Common/x64/System32/empty.dll", "");
        writeFile(www() / "DllFiles/Windows_Common/Common/x64/System32/c.dll", "served c");
        server = std::make_unique<HttpsServer>(www());
        // Points the engine at the test server's CA certificate through the environment, held by
        // the fixture.
        ca = std::make_unique<enginetest::ScopedEnv>("TOVREL_CA_FILE", server->caFile().string());
    }
    fs::path www() const { return world.dir() / "www"; }
    fs::path system32() const { return world.imageRoot() / "Windows" / "System32"; }

    dlltest::DllWorld world;
    std::unique_ptr<HttpsServer> server;
    std::unique_ptr<enginetest::ScopedEnv> ca;
};

TEST_F(LegacyDownloadTest, OutcomesOfOneDownload) {
    struct Case {
        const char* name;
        std::string url;
        bool cancelled;
        std::string error;     // empty: success
        std::string content;   // at the destination afterwards
    };
    // Each case starts from a target holding "old", so a failure must leave it unchanged; the last
    // two show a cancel is seen only after a transfer that succeeded, while a failed transfer
    // reports its own error first.
    const std::vector<Case> cases = {
        {"a file", server->url("/DllFiles/Win10/Common/x64/System32/v.dll"), false, "", "served v"},
        {"missing on the server", server->url("/DllFiles/Win10/Common/x64/System32/n.dll"), false,
         "download file failed", "old"},
        {"body ends short of its length", server->url(HttpsServer::shortBodyPath()), false, "download file failed",
         "old"},
        {"redirection to plain http", server->url(HttpsServer::redirectToHttpPath("DllFiles/Win10/Common/x64/System32/v.dll")),
         false, "download file failed", "old"},
        {"empty file", server->url("/DllFiles/Win10/Common/x64/System32/empty.dll"), false, "file is empty", "old"},
        {"cancelled, the transfer succeeds", server->url("/DllFiles/Win10/Common/x64/System32/v.dll"), true, "cancel",
         "old"},
        {"cancelled, the transfer fails first", server->url("/DllFiles/none.dll"), true, "download file failed",
         "old"},
    };
    // The base address matters only for known files; downloadUrl is given the whole address.
    FileDownloader downloader(server->url("/DllFiles"), std::make_shared<FileSystem>());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path target = world.dir() / "out" / "target.dll";
        // Rewritten each round so every case starts from the same destination content.
        writeFile(target, "old");
        std::atomic<bool> cancel{c.cancelled};
        auto result = downloader.downloadUrl(c.url, target.string(), cancel);
        EXPECT_EQ(result.succeeded(), c.error.empty());
        EXPECT_EQ(result.error(), c.error);
        EXPECT_EQ(readAll(target), c.content);
        // Exactly one entry: no temporary file is left next to the target.
        EXPECT_EQ(entries(target.parent_path()), 1u);
        // The download folder must be empty after every case, success or failure.
        EXPECT_EQ(entries(world.downloadFolder()), 0u) << "nothing left in the download folder";
    }
}

// A body without end fails through the URL-download service too, at the ceiling of the download: the
// caller's for an address, the known file's own (here 64 MiB for a 4096-byte file) for a repair file.
TEST_F(LegacyDownloadTest, EndlessBodyFailsAtTheCeiling) {
    constexpr long long slack = 32 << 20;   // what nginx and the sockets hold between server and client
    TransferLimits limits;
    limits.maxBytes = 1 << 20;
    FileDownloader addresses(server->url("/DllFiles"), std::make_shared<FileSystem>(), nullptr, limits);
    FileDownloader knownFiles(server->url(HttpsServer::endlessBodyPath()), std::make_shared<FileSystem>());
    // A known 4096-byte file in System32, fetched with a Win10 x64 configuration.
    auto info = std::make_shared<FileInfo>();
    info->fileName = "target.dll";
    info->filePath = "System32\\";
    info->fileSize = 4096;
    auto config = std::make_shared<Config>();
    config->versionName = "Win10";
    config->arch = "x64";

    struct Case {
        const char* name;
        std::function<DownloadResult(const fs::path& folder, std::atomic<bool>&)> run;
        long long ceiling;
    };
    // Three ways in, each with the ceiling its bytes are held to: the address cases the 1 MiB of
    // `limits`, the known file 64 MiB.
    const std::vector<Case> cases = {
        {"an address, no length announced",
         [&](const fs::path& folder, std::atomic<bool>& cancel) {
             return addresses.downloadUrl(server->url(HttpsServer::endlessBodyPath()), (folder / "target.dll").string(),
                                          cancel);
         },
         limits.maxBytes},
        {"an address, 1 TiB announced",
         [&](const fs::path& folder, std::atomic<bool>& cancel) {
             return addresses.downloadUrl(server->url(HttpsServer::endlessAnnouncedPath()),
                                          (folder / "target.dll").string(), cancel);
         },
         limits.maxBytes},
        {"a known file",
         [&](const fs::path& folder, std::atomic<bool>& cancel) {
             return knownFiles.download(info, folder.string(), cancel, config);
         },
         64 << 20},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path folder = world.dir() / "out";
        writeFile(folder / "target.dll", "old");
        // The server's counter runs across all cases, so each case measures only its own
        // difference.
        const long long before = server->endlessBytesSent();
        std::atomic<bool> cancel{false};
        // Starts as success, so the expected error can only come from the download.
        DownloadResult result = true;
        // The service sees a cancel only around the transfer: a transfer that runs on ends when the server goes.
        enginetest::RepairThread download([&] {
            result = c.run(folder, cancel);
            return 0;
        });
        // A download that has not returned within kCeilingDeadline fails the test with the message
        // below.
        ASSERT_TRUE(download.returnsWithin(enginetest::kCeilingDeadline, [&] { server->stop(); }))
            << "the download did not end at its ceiling within " << enginetest::kCeilingDeadline.count() << " s";
        EXPECT_EQ(result.error(), "download file failed");
        // An address case passes with up to 1 MiB + 32 MiB = 33 MiB sent since `before`, the known
        // file with up to 64 + 32 = 96 MiB.
        EXPECT_LE(server->endlessBytesSent() - before, c.ceiling + slack) << "ran on past the ceiling";
        EXPECT_TRUE(readAll(folder / "target.dll") == "old") << "the destination changed";
        EXPECT_EQ(entries(folder), 1u);
        EXPECT_EQ(entries(world.downloadFolder()), 0u) << "nothing left in the download folder";
    }
}

TEST_F(LegacyDownloadTest, DllRepairFetchesFromTheVersionFolderOnly) {
    const fs::path db = world.dir() / "host" / "fileinfo.db";
    // Two rows in the platform table Win10_x64 and one in Common_x64; this build reads only the
    // former, so the scan finds two files.
    dlltest::writeFileInfoDb(db, {{"Win10_x64", "v.dll", "System32\\"},
                                  {"Win10_x64", "c.dll", "System32\\"},
                                  {"Common_x64", "shared.dll", "System32\\"}});
    // Repairs fetch from this server through the file-server setting.
    enginetest::ScopedEnv base("TOVREL_FILE_SERVER", server->baseUrl());
    auto reader = std::make_shared<WinDllReader>(std::make_shared<FileDatabase>(db.string()), makeConfig(),
                                                 std::make_unique<WinDllParser>());
    auto task = std::make_shared<DllScanTask>(1, reader);
    task->start();
    // Waits for the scan to finish so storedResults holds every finding.
    task->waitUntilIdle();
    std::map<std::string, int32_t> ids;
    // Finding ids by file name, as the repair calls take them.
    for (const auto& [category, findings] : task->storedResults())
        for (const auto& f : findings) ids[f->name] = f->id;
    ASSERT_EQ(ids.size(), 2u) << "the Common_ table is not read";
    ASSERT_TRUE(ids.count("v.dll") && ids.count("c.dll"));
    // Served under the Win10 folder, so it lands in the image's System32.
    EXPECT_TRUE(task->repairFile(ids["v.dll"], "DLL"));
    EXPECT_EQ(readAll(system32() / "v.dll"), "served v");
    // c.dll exists only under Windows_Common, which this build does not ask: the repair fails and
    // writes nothing.
    EXPECT_FALSE(task->repairFile(ids["c.dll"], "DLL")) << "kept only under Windows_Common";
    EXPECT_FALSE(fs::exists(system32() / "c.dll"));
    EXPECT_EQ(entries(world.downloadFolder()), 0u);
}

} // namespace
