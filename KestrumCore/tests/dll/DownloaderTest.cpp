// The file downloader against a real nginx over HTTPS on 127.0.0.1: the server paths of known files, the
// certificate and redirect rules, the failures a server can produce, cancelling, and the placement of the
// file (atomic, never mixed with another download, nothing left behind in the download folder).
#include <gtest/gtest.h>

#include <condition_variable>
#include <fstream>
#include <mutex>
#include <thread>

#include "CoreLog.h"
#include "DllTestSupport.h"
#include "FileDownloader.h"
#include "testsupport/HttpsServer.h"

using namespace kestrum;
namespace fs = std::filesystem;
using testsupport::HttpsServer;
using testsupport::HttpsServerOptions;

namespace {

std::string readAll(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), {});
}

// Creates any missing parent folders first, because the server's tree under www is laid out one
// file at a time.
void writeFile(const fs::path& p, const std::string& content) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << content;
}

// An empty table means the record belongs to no table; fileUrl then serves it from the Windows
// version's own folder, as the first FileUrlTest case shows.
std::shared_ptr<FileInfo> record(const std::string& name, const std::string& path, const std::string& table = {}) {
    auto info = std::make_shared<FileInfo>();
    info->fileName = name;
    info->filePath = path;
    info->tableName = table;
    return info;
}

// A Config for a Windows 10 x64 PC; the tests that pass "unused" as the base show that the address
// comes from the downloader's own base instead.
std::shared_ptr<Config> win10x64(const std::string& base) {
    auto config = std::make_shared<Config>();
    config->versionName = "Win10";
    config->arch = "x64";
    config->bits = 64;
    config->serverBase = base;
    return config;
}

// The URL is built from the downloader's base, a folder chosen by the table, Common, the
// architecture, the path with slashes in place of backslashes, and the escaped name: no table or
// the version's own table gives the Config's version name, a Common_ table gives Windows_Common
// and a Search_ table gives Windows_Search.
TEST(FileUrlTest, KnownFilesLiveUnderVersionCommonOrSearchFolders) {
    FileDownloader downloader("https://files.test/DllFiles", std::make_shared<FileSystem>());
    struct Case {
        std::string table, path, name, url, pathAfter;
    };
    // Spaces, # and ? in a name are percent-escaped as %20, %23 and %3F, and a path without a
    // trailing backslash gives the same URL.
    const std::vector<Case> cases = {
        {"", "System32\\", "version.dll", "https://files.test/DllFiles/Win10/Common/x64/System32/version.dll", "System32"},
        {"Win10_x64", "SysWow64\\", "a.dll", "https://files.test/DllFiles/Win10/Common/x64/SysWow64/a.dll", "SysWow64"},
        {"Common_x64", "System32\\", "version.dll",
         "https://files.test/DllFiles/Windows_Common/Common/x64/System32/version.dll", "System32"},
        {"Search_x64", "System32\\drivers\\", "b.sys",
         "https://files.test/DllFiles/Windows_Search/Common/x64/System32/drivers/b.sys", "System32/drivers"},
        {"", "System32", "two words#?.dll", "https://files.test/DllFiles/Win10/Common/x64/System32/two%20words%23%3F.dll",
         "System32"},
    };
    auto config = win10x64("unused");
    for (const auto& c : cases) {
        auto info = record(c.name, c.path, c.table);
        EXPECT_EQ(downloader.fileUrl(*info, *config), c.url);
        EXPECT_EQ(info->filePath, c.pathAfter) << "the record keeps the address form";
    }
}

class DownloaderTest : public ::testing::Test {
protected:
    void SetUp() override {
        setUpLogger();   // the reasons of failures go to the console of the test
        // The image's damaged.dll holds the text damaged; the failure tests check that it is left
        // untouched, and the success test checks that it is replaced.
        world.image().file("C:\\Windows\\System32\\damaged.dll", "damaged").build();
        // Each served file has distinct content, so a test can tell whether a download came from
        // the Win10 folder or from Windows_Common.
        writeFile(serverRoot() / "DllFiles/Win10/Common/x64/System32/version.dll", "version bytes v10");
        writeFile(serverRoot() / "DllFiles/Win10/Common/x64/System32/damaged.dll", "healthy bytes");
        // A zero-byte file, which must end in the error file is empty rather than be installed.
        writeFile(serverRoot() / "DllFiles/Win10/Common/x64/System32/empty.dll", "");
        writeFile(serverRoot() / "DllFiles/Windows_Common/Common/x64/System32/version.dll", "version bytes common");
    }
    fs::path serverRoot() const { return world.dir() / "www"; }
    fs::path system32() const { return world.imageRoot() / "Windows" / "System32"; }
    // Nothing of a download may stay behind in the download folder.
    void expectDownloadFolderEmpty() {
        if (!fs::exists(world.downloadFolder())) return;
        for (const auto& e : fs::directory_iterator(world.downloadFolder())) ADD_FAILURE() << "left: " << e.path();
    }
    // The base is the server's address plus /DllFiles, matching the tree written in SetUp; limits
    // stay at a default TransferLimits unless a test passes its own.
    FileDownloader downloaderFor(const HttpsServer& server, TransferLimits limits = {}) {
        return FileDownloader(server.baseUrl() + "/DllFiles", std::make_shared<FileSystem>(), nullptr, limits);
    }

    dlltest::DllWorld world;
    std::atomic<bool> noCancel{false};
};

// A PC whose Windows could not be read gets nothing from any server folder: the files of another Windows
// would be wrong for it (Config of such a PC: version and architecture empty).
TEST_F(DownloaderTest, NothingIsFetchedForAPcWhoseWindowsIsNotKnown) {
    HttpsServer server(serverRoot());
    // Each test names its server's CA in TOVREL_CA_FILE; the untrusted-certificate case shows that
    // naming a different CA makes the download fail.
    enginetest::ScopedEnv ca("TOVREL_CA_FILE", server.caFile().string());
    auto downloader = downloaderFor(server);
    for (const std::string table : {"", "Common_x64"}) {
        SCOPED_TRACE(table);
        // Only serverBase is set; even the Common_x64 record, whose server folder holds
        // version.dll, must not be fetched for this PC.
        auto unknown = std::make_shared<Config>();
        unknown->serverBase = server.baseUrl() + "/DllFiles";
        auto result = downloader.download(record("version.dll", "System32\\", table), "C:\\Windows\\System32",
                                          noCancel, unknown);
        EXPECT_FALSE(result.succeeded());
    }
    EXPECT_FALSE(fs::exists(system32() / "version.dll"));
    expectDownloadFolderEmpty();
}

TEST_F(DownloaderTest, KnownFileComesFromItsServerPathIntoItsFolder) {
    HttpsServer server(serverRoot());
    enginetest::ScopedEnv ca("TOVREL_CA_FILE", server.caFile().string());
    auto downloader = downloaderFor(server);
    auto config = win10x64(server.baseUrl() + "/DllFiles");

    // C:\Windows\System32 lands under the image root, the drive that TOVREL_SYSTEM_DRIVE names, as
    // the readAll paths show.
    auto fromVersion = downloader.download(record("version.dll", "System32\\"), "C:\\Windows\\System32", noCancel, config);
    EXPECT_TRUE(fromVersion.succeeded()) << fromVersion.error();
    EXPECT_EQ(readAll(system32() / "version.dll"), "version bytes v10");

    // The destination argument, not the record's System32 path, decides where the file lands: the
    // Windows_Common copy goes into SysWOW64.
    auto fromCommon = downloader.download(record("version.dll", "System32\\", "Common_x64"), "C:\\Windows\\SysWOW64",
                                          noCancel, config);
    EXPECT_TRUE(fromCommon.succeeded()) << fromCommon.error();
    EXPECT_EQ(readAll(world.imageRoot() / "Windows" / "SysWOW64" / "version.dll"), "version bytes common");

    // Names that climb out of the folder or contain a backslash are refused: the result holds the
    // value false rather than an error.
    for (const char* escaping : {"..", "../../../outside.dll", "sub\\x.dll"}) {
        auto refused = downloader.download(record(escaping, "System32\\"), "C:\\Windows\\System32", noCancel, config);
        EXPECT_TRUE(refused.hasValue() && !refused.value()) << escaping;
    }
    auto damaged = downloader.download(record("damaged.dll", "System32\\"), "C:\\Windows\\System32", noCancel, config);
    EXPECT_TRUE(damaged.succeeded()) << damaged.error();
    EXPECT_EQ(readAll(system32() / "damaged.dll"), "healthy bytes") << "a damaged file is replaced";

    // downloadUrl takes a full address and a full destination path; three redirects are followed
    // to reach version.dll, while the failure cases show that a chain of eight is refused.
    auto viaUrl = downloader.downloadUrl(server.url(HttpsServer::redirectChainPath(3, "DllFiles/Win10/Common/x64/System32/version.dll")),
                                         "C:\\Windows\\System32\\installer.bin", noCancel);
    EXPECT_TRUE(viaUrl.succeeded()) << viaUrl.error();
    EXPECT_EQ(readAll(system32() / "installer.bin"), "version bytes v10");
    expectDownloadFolderEmpty();
}

TEST_F(DownloaderTest, FailuresLeaveTheDestinationAsItWasAndNothingBehind) {
    struct Case {
        std::string label;
        HttpsServerOptions options;
        std::string caFile;           // empty: the server's CA
        std::string url;              // a path of the server, or empty for the record below
        std::string name = "damaged.dll";
        std::string expected;
    };
    // The only case that needs a server option: a certificate issued for another host name.
    HttpsServerOptions wrongHost;
    wrongHost.wrongHostCertificate = true;
    const std::string damagedPath = "DllFiles/Win10/Common/x64/System32/damaged.dll";
    // Every failure gives one of two error texts: file is empty for a zero-byte body, whether
    // served as a file or as an empty answer, and curl download failed for everything else, a
    // missing file included.
    const std::vector<Case> cases = {
        {"not on the server", {}, "", "", "missing.dll", "curl download failed"},
        {"empty file", {}, "", "", "empty.dll", "file is empty"},
        {"empty answer", {}, "", HttpsServer::emptyPath(), "damaged.dll", "file is empty"},
        {"untrusted certificate", {}, testsupport::TestCa::shared().untrustedCaCert().string(), "", "damaged.dll",
         "curl download failed"},
        {"wrong host name", wrongHost, "", "", "damaged.dll", "curl download failed"},
        {"redirect to http", {}, "", HttpsServer::redirectToHttpPath(damagedPath), "damaged.dll", "curl download failed"},
        {"redirect loop", {}, "", HttpsServer::redirectLoopPath(), "damaged.dll", "curl download failed"},
        {"too many redirects", {}, "", HttpsServer::redirectChainPath(8, damagedPath), "damaged.dll",
         "curl download failed"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // Each case starts its own server with that case's options, and names its CA before the
        // downloader is built.
        HttpsServer server(serverRoot(), c.options);
        enginetest::ScopedEnv ca("TOVREL_CA_FILE", c.caFile.empty() ? server.caFile().string() : c.caFile);
        auto downloader = downloaderFor(server);
        DownloadResult result = false;
        if (c.url.empty()) {
            result = downloader.download(record(c.name, "System32\\"), "C:\\Windows\\System32", noCancel,
                                         win10x64(server.baseUrl() + "/DllFiles"));
        } else {
            result = downloader.downloadUrl(server.url(c.url), "C:\\Windows\\System32\\damaged.dll", noCancel);
        }
        EXPECT_FALSE(result.succeeded());
        EXPECT_EQ(result.error(), c.expected);
        // After every failure the old damaged.dll is untouched, no missing.dll appears and the
        // download folder holds nothing.
        EXPECT_EQ(readAll(system32() / "damaged.dll"), "damaged");
        EXPECT_FALSE(fs::exists(system32() / "missing.dll"));
        expectDownloadFolderEmpty();
    }
}

// Small limits make both stalls, one before the headers and one in the body, end within seconds;
// both must fail as a curl error and leave the destination as it was.
TEST_F(DownloaderTest, StalledServerIsGivenUp) {
    HttpsServer server(serverRoot());
    enginetest::ScopedEnv ca("TOVREL_CA_FILE", server.caFile().string());
    TransferLimits quick;
    quick.connectSeconds = 2;
    quick.lowSpeedBytes = 100;
    quick.lowSpeedSeconds = 1;
    auto downloader = downloaderFor(server, quick);
    for (const auto& path : {HttpsServer::stalledHeadersPath(), HttpsServer::stalledBodyPath()}) {
        auto result = downloader.downloadUrl(server.url(path), "C:\\Windows\\System32\\damaged.dll", noCancel);
        EXPECT_EQ(result.error(), "curl download failed") << path;
        EXPECT_EQ(readAll(system32() / "damaged.dll"), "damaged");
    }
    expectDownloadFolderEmpty();
}

// Lets the test know that a transfer has begun, then runs it with libcurl.
class SignallingCurl : public RealCurlWrapper {
public:
    // started is set under the lock and the waiter is woken before the real transfer begins, so
    // waitStarted returns only once perform has been entered.
    CURLcode perform(CURL* handle) override {
        {
            std::lock_guard<std::mutex> g(m);
            started = true;
        }
        cv.notify_all();
        return RealCurlWrapper::perform(handle);
    }
    void waitStarted() {
        std::unique_lock<std::mutex> lock(m);
        cv.wait(lock, [&] { return started; });
    }

private:
    std::mutex m;
    std::condition_variable cv;
    bool started = false;
};

TEST_F(DownloaderTest, CancelEndsARunningTransfer) {
    HttpsServer server(serverRoot());
    enginetest::ScopedEnv ca("TOVREL_CA_FILE", server.caFile().string());
    auto curl = std::make_shared<SignallingCurl>();
    TransferLimits patient;
    patient.lowSpeedSeconds = 600;   // only the cancel can end this transfer
    FileDownloader downloader(server.baseUrl() + "/DllFiles", std::make_shared<FileSystem>(), curl, patient);
    std::atomic<bool> cancel{false};
    // Starts as true, so only the download itself can turn it into a failure.
    DownloadResult result = true;
    std::thread worker([&] {
        result = downloader.downloadUrl(server.url(HttpsServer::stalledBodyPath()), "C:\\Windows\\System32\\damaged.dll",
                                        cancel);
    });
    // Waiting for perform to start makes the cancel hit a transfer that is already running rather
    // than one that has not yet begun.
    curl->waitStarted();
    cancel = true;
    worker.join();
    // A cancel reports the error text cancel, distinct from curl download failed, and changes
    // neither the destination nor the download folder.
    EXPECT_EQ(result.error(), "cancel");
    EXPECT_EQ(readAll(system32() / "damaged.dll"), "damaged");
    expectDownloadFolderEmpty();
}

// libcurl as it is, noting how many body bytes each transfer received, so a test sees where a transfer
// was stopped.
class MeasuringCurl : public RealCurlWrapper {
public:
    // The count is read from the handle after perform returns, whether or not it succeeded, and it
    // is held in an atomic because the test thread reads it.
    CURLcode perform(CURL* handle) override {
        const CURLcode status = RealCurlWrapper::perform(handle);
        curl_off_t bytes = -1;
        curl_easy_getinfo(handle, CURLINFO_SIZE_DOWNLOAD_T, &bytes);
        received = bytes;
        return status;
    }
    std::atomic<int64_t> received{-1};
};

// A body without end, announced or not, fails the download once it outgrows the ceiling, and the bytes
// written so far go with it; a file up to the ceiling arrives.
TEST_F(DownloaderTest, BodyBeyondTheCeilingIsAFailedDownload) {
    // The ceiling is 1 << 20 = 1,048,576 bytes; exact.bin is exactly that size and arrives, while
    // over.bin is one byte larger and fails like both endless bodies.
    constexpr int64_t ceiling = 1 << 20;
    HttpsServer::writePatternFile(serverRoot() / "exact.bin", ceiling);
    HttpsServer::writePatternFile(serverRoot() / "over.bin", ceiling + 1);
    HttpsServer server(serverRoot());
    enginetest::ScopedEnv ca("TOVREL_CA_FILE", server.caFile().string());
    auto curl = std::make_shared<MeasuringCurl>();
    TransferLimits limits;
    limits.maxBytes = ceiling;
    FileDownloader downloader(server.baseUrl() + "/DllFiles", std::make_shared<FileSystem>(), curl, limits);
    struct Case {
        std::string path;
        bool arrives;
    };
    for (const Case& c : {Case{HttpsServer::endlessBodyPath(), false}, Case{HttpsServer::endlessAnnouncedPath(), false},
                          Case{"/over.bin", false}, Case{"/exact.bin", true}}) {
        SCOPED_TRACE(c.path);
        curl->received = -1;
        DownloadResult result = true;
        // The download runs on a RepairThread, and returnsWithin is given server.stop() for a
        // download that overruns kCeilingDeadline.
        enginetest::RepairThread download([&] {
            result = downloader.downloadUrl(server.url(c.path), "C:\\Windows\\System32\\damaged.dll", noCancel);
            return 0;
        });
        ASSERT_TRUE(download.returnsWithin(enginetest::kCeilingDeadline, [&] { server.stop(); }))
            << "the download did not end at its ceiling within " << enginetest::kCeilingDeadline.count() << " s";
        // The transfer may run slightly past the ceiling before it is stopped, but by no more than
        // 256 KiB: at most 1,048,576 + 262,144 = 1,310,720 bytes.
        EXPECT_LE(curl->received.load(), ceiling + (256 << 10)) << "received far beyond the ceiling";
        if (c.arrives) {
            EXPECT_TRUE(result.succeeded()) << result.error();
            // Comparing with == inside EXPECT_TRUE keeps a megabyte of content out of the failure
            // message that EXPECT_EQ would print.
            EXPECT_TRUE(readAll(system32() / "damaged.dll") == readAll(serverRoot() / "exact.bin"));
        } else {
            EXPECT_EQ(result.error(), "curl download failed");
            EXPECT_TRUE(readAll(system32() / "damaged.dll") == "damaged") << "the destination changed";
        }
        expectDownloadFolderEmpty();
    }
}

// A known file may outgrow its database size (a newer build of it), up to four times that size and never
// less than 64 MiB; an endless body at its address stops there. The server's folder is the endless one.
TEST_F(DownloaderTest, KnownFileStopsAtItsOwnCeiling) {
    // grown.dll is 4 MiB, 1024 times its database size of 4096 bytes, yet it arrives because the
    // ceiling never falls below 64 MiB.
    writeFile(serverRoot() / "DllFiles/Win10/Common/x64/System32/grown.dll", std::string(4 << 20, 'g'));
    HttpsServer server(serverRoot());
    enginetest::ScopedEnv ca("TOVREL_CA_FILE", server.caFile().string());
    auto curl = std::make_shared<MeasuringCurl>();

    FileDownloader normal(server.baseUrl() + "/DllFiles", std::make_shared<FileSystem>(), curl);
    auto grown = record("grown.dll", "System32\\");
    grown->fileSize = 4096;
    auto arrived = normal.download(grown, "C:\\Windows\\System32", noCancel, win10x64(server.baseUrl() + "/DllFiles"));
    EXPECT_TRUE(arrived.succeeded()) << arrived.error();
    EXPECT_EQ(fs::file_size(system32() / "grown.dll"), 4u << 20);

    // The "unused" config base below shows that only this downloader's base decides the address.
    FileDownloader endless(server.url(HttpsServer::endlessBodyPath()), std::make_shared<FileSystem>(), curl);
    struct Case {
        int64_t databaseSize;
        int64_t ceiling;
    };
    // The ceiling is four times the database size, with 64 MiB as the floor: 4 × 4096 = 16 KiB
    // gives 64 MiB, while 4 × 17 MiB = 68 MiB is above the floor and stands.
    for (const Case& c : {Case{4096, int64_t{64} << 20}, Case{int64_t{17} << 20, int64_t{68} << 20}}) {
        SCOPED_TRACE(c.databaseSize);
        auto info = record("damaged.dll", "System32\\");
        info->fileSize = c.databaseSize;
        curl->received = -1;
        DownloadResult result = true;
        enginetest::RepairThread download([&] {
            result = endless.download(info, "C:\\Windows\\System32", noCancel, win10x64("unused"));
            return 0;
        });
        ASSERT_TRUE(download.returnsWithin(enginetest::kCeilingDeadline, [&] { server.stop(); }))
            << "the download did not end at its ceiling within " << enginetest::kCeilingDeadline.count() << " s";
        EXPECT_EQ(result.error(), "curl download failed");
        // The count must fall within 1 MiB either side of the ceiling: for the 64 MiB case, above
        // 63 MiB and at most 65 MiB.
        EXPECT_GT(curl->received.load(), c.ceiling - (1 << 20)) << "stopped before the ceiling";
        EXPECT_LE(curl->received.load(), c.ceiling + (1 << 20)) << "ran on past the ceiling";
        EXPECT_TRUE(readAll(system32() / "damaged.dll") == "damaged") << "the destination changed";
        expectDownloadFolderEmpty();
    }
}

TEST_F(DownloaderTest, DownloadsOfTheSameNameAtOnceNeverMix) {
    // Both sources are 3 MiB, the Win10 copy a pattern and the Windows_Common copy all c, so a
    // mixed file differs from both.
    const size_t size = 3 * 1024 * 1024;
    HttpsServer::writePatternFile(serverRoot() / "DllFiles/Win10/Common/x64/System32/same.dll", size);
    writeFile(serverRoot() / "DllFiles/Windows_Common/Common/x64/System32/same.dll", std::string(size, 'c'));
    HttpsServer server(serverRoot());
    enginetest::ScopedEnv ca("TOVREL_CA_FILE", server.caFile().string());
    auto config = win10x64(server.baseUrl() + "/DllFiles");
    std::vector<std::thread> threads;
    std::vector<std::string> errors(4);
    for (int i = 0; i < 4; ++i)
        threads.emplace_back([&, i] {
            // Each thread builds its own downloader; even threads fetch from the Win10 folder and
            // odd ones from Windows_Common, each into its own folder, Out0 to Out3.
            auto downloader = downloaderFor(server);
            auto result = downloader.download(record("same.dll", "System32\\", i % 2 ? "Common_x64" : ""),
                                              "C:\\Windows\\Out" + std::to_string(i), noCancel, config);
            if (!result.succeeded()) errors[i] = "failed: " + result.error();
        });
    for (auto& t : threads) t.join();
    const std::string pattern = readAll(serverRoot() / "DllFiles/Win10/Common/x64/System32/same.dll");
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(errors[i], "");
        const std::string got = readAll(world.imageRoot() / "Windows" / ("Out" + std::to_string(i)) / "same.dll");
        // Each file must equal its own source byte for byte; a shared temporary name in the
        // download folder would leave one thread with another thread's bytes.
        EXPECT_TRUE(got == (i % 2 ? std::string(size, 'c') : pattern)) << "download " << i << " was mixed";
    }
    expectDownloadFolderEmpty();
}

TEST_F(DownloaderTest, MoveFileNeedsASourceAndADestination) {
    FileDownloader downloader("https://127.0.0.1:1/DllFiles", std::make_shared<FileSystem>());
    const auto src = world.dir() / "src.bin";
    writeFile(src, "payload");
    EXPECT_TRUE(downloader.moveFile(src.string(), src.string()).succeeded()) << "same path: nothing to do";
    EXPECT_EQ(readAll(src), "payload");
    // An empty destination and a missing source are refusals with the value false, not errors.
    auto empty = downloader.moveFile(src.string(), "");
    EXPECT_TRUE(empty.hasValue());
    EXPECT_FALSE(empty.value());
    auto gone = downloader.moveFile((world.dir() / "gone.bin").string(), "C:\\Windows\\System32\\x.dll");
    EXPECT_TRUE(gone.hasValue());
    EXPECT_FALSE(gone.value());
    auto moved = downloader.moveFile(src.string(), "C:\\Windows\\System32\\damaged.dll");
    EXPECT_TRUE(moved.succeeded());
    EXPECT_EQ(readAll(system32() / "damaged.dll"), "payload");
    EXPECT_FALSE(fs::exists(src)) << "the download is removed once it is in place";
    // With TOVREL_SYSTEM_DRIVE emptied the destination cannot be placed, which is the error copy
    // file failed, and the source is kept.
    enginetest::ScopedEnv noImage("TOVREL_SYSTEM_DRIVE", "");
    writeFile(src, "payload");
    EXPECT_EQ(downloader.moveFile(src.string(), "C:\\Windows\\System32\\damaged.dll").error(), "copy file failed");
    EXPECT_TRUE(fs::exists(src));
}

} // namespace
