// The download library's contract, against the real local HTTPS server (nginx with the test CA): what
// the launcher relies on (status codes, percentage, stop, close) and what keeps a download honest (bytes
// equal to the served file, certificate and host checked, no way down to plain http, nothing left behind).
#include <gtest/gtest.h>

#include <curl/curl.h>

#include <chrono>
#include <cstring>
#include <optional>
#include <fstream>
#include <random>
#include <thread>

#include "Ombrix.h"
#include "testsupport/HttpsServer.h"
#include "testsupport/ProcessEnvironment.h"
#include "testsupport/TempDir.h"
#include "text/CodePage.h"

using namespace testsupport;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// Random bytes, so a range written at the wrong offset cannot match by accident.
void writeRandomFile(const fs::path& file, size_t size, uint32_t seed) {
    std::mt19937 rng(seed);
    std::string bytes(size, '\0');
    for (auto& c : bytes) c = static_cast<char>(rng());
    std::ofstream(file, std::ios::binary) << bytes;
}

struct Params {
    std::u16string url, file;
    CURLDownloadParamsW block{};
    Params(const std::string& u, const fs::path& f, int connections = 3)
        : url(platform::utf8ToUtf16(u)), file(platform::utf8ToUtf16(f.string())) {
        block.url = url.c_str();
        block.file = file.c_str();
        block.connections = connections;
    }
};

CURLDownloadInfo infoOf(void* handle) {
    CURLDownloadInfo info;
    std::memset(&info, 0xAB, sizeof info);   // the library must fill every field it promises
    EXPECT_EQ(CURLDownload_GetDownloadInfo(handle, &info), 1);
    return info;
}

bool ended(int32_t status) {
    return status == CURLDOWNLOAD_FINISHED || status == CURLDOWNLOAD_FAILED || status == CURLDOWNLOAD_STOPPED;
}

CURLDownloadInfo waitForEnd(void* handle) {
    const auto deadline = std::chrono::steady_clock::now() + 120s;
    CURLDownloadInfo info = infoOf(handle);
    while (!ended(info.status) && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(5ms);
        info = infoOf(handle);
    }
    return info;
}

// Waits until the running download has received at least `bytes`.
void waitForBytes(void* handle, int64_t bytes) {
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    while (infoOf(handle).receivedBytes < bytes && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(5ms);
}

struct Served {
    TempDir dir{"ombrix-served"};
    TempDir out{"ombrix-out"};
    static constexpr size_t kBig = 9 * (1 << 20) + 12345;   // several ranges, an uneven last one
    Served() {
        writeRandomFile(dir / "big.bin", kBig, 17);
        writeRandomFile(dir / "small.bin", 100'000, 18);
        dir.writeFile("empty.bin", "");
        dir.writeFile("qz/corvane/corvane-module.json", "{\"version\":\"1.0.2\",\"ocr\":\"ocr.zip\"}");
    }
};

struct DownloadCase {
    const char* name;
    std::string path;          // on the server
    const char* served;        // file whose bytes must arrive; null for a failure
    int connections;
    int32_t status;
    int32_t error;             // for failures: HTTP status or transfer error code
    int32_t ranges;            // for successes: ranges used
};

} // namespace

TEST(OmbrixDownload, StatusBytesAndRangesPerCase) {
    Served s;
    HttpsServer server(s.dir.path());
    ScopedEnv ca("TOVREL_CA_FILE", server.caFile().string());

    const DownloadCase cases[] = {
        {"several ranges", "big.bin", "big.bin", 3, CURLDOWNLOAD_FINISHED, 0, 3},
        {"ranges capped at 16", "big.bin", "big.bin", 99, CURLDOWNLOAD_FINISHED, 0, 9},
        {"one connection asked", "big.bin", "big.bin", 1, CURLDOWNLOAD_FINISHED, 0, 1},
        {"server without ranges", HttpsServer::noRangesPath("big.bin"), "big.bin", 3, CURLDOWNLOAD_FINISHED, 0, 1},
        {"small file in one stream", "small.bin", "small.bin", 3, CURLDOWNLOAD_FINISHED, 0, 1},
        {"empty file", "empty.bin", "empty.bin", 3, CURLDOWNLOAD_FINISHED, 0, 1},
        // The library reports what the server sent: an empty body is a finished download of 0 bytes.
        {"empty answer", HttpsServer::emptyPath(), "empty.bin", 3, CURLDOWNLOAD_FINISHED, 0, 1},
        // Without a usable probe the file still comes, in one stream.
        {"HEAD refused with 405", HttpsServer::headRefusedPath(405, "big.bin"), "big.bin", 3, CURLDOWNLOAD_FINISHED,
         0, 1},
        {"HEAD refused with 501", HttpsServer::headRefusedPath(501, "small.bin"), "small.bin", 3,
         CURLDOWNLOAD_FINISHED, 0, 1},
        {"HEAD refused, file missing", HttpsServer::headRefusedPath(405, "nothing-here.zip"), nullptr, 3,
         CURLDOWNLOAD_FAILED, 404, 0},
        {"https redirects followed", HttpsServer::redirectChainPath(3, "big.bin"), "big.bin", 3,
         CURLDOWNLOAD_FINISHED, 0, 3},
        {"missing file", "nothing-here.zip", nullptr, 3, CURLDOWNLOAD_FAILED, 404, 0},
        {"redirect to http", HttpsServer::redirectToHttpPath("big.bin"), nullptr, 3, CURLDOWNLOAD_FAILED,
         CURLE_UNSUPPORTED_PROTOCOL, 0},
        {"redirect loop", HttpsServer::redirectLoopPath(), nullptr, 3, CURLDOWNLOAD_FAILED,
         CURLE_TOO_MANY_REDIRECTS, 0},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A name outside ASCII checks the UTF-16 path of the parameter block.
        const fs::path target = s.out / ("模块 " + std::to_string(n++) + ".zip_tmp");
        Params p(server.url(c.path), target, c.connections);
        void* handle = CURLDownload_CreateW(&p.block, 0);
        ASSERT_NE(handle, nullptr);
        EXPECT_EQ(infoOf(handle).status, CURLDOWNLOAD_IDLE);
        ASSERT_EQ(CURLDownload_StartDownloadMTR(handle), 1);
        const CURLDownloadInfo info = waitForEnd(handle);
        EXPECT_EQ(info.size, 48);
        EXPECT_EQ(info.status, c.status);
        if (c.served) {
            const std::string expected = fileBytes(s.dir / c.served);
            EXPECT_EQ(info.percent, 100.0);
            EXPECT_EQ(info.totalBytes, static_cast<int64_t>(expected.size()));
            EXPECT_EQ(info.receivedBytes, static_cast<int64_t>(expected.size()));
            EXPECT_EQ(info.ranges, c.ranges);
            EXPECT_EQ(info.error, 0);
            EXPECT_TRUE(fileBytes(target) == expected) << "the file differs from the served one";
        } else {
            EXPECT_EQ(info.error, c.error);
            EXPECT_FALSE(fs::exists(target)) << "a failed download left its file";
        }
        EXPECT_EQ(CURLDownload_Close(handle), 1);
    }
}

// The certificate is always checked: without the test CA, or with a certificate for another host, no
// byte is written.
TEST(OmbrixDownload, UntrustedCertificatesFail) {
    Served s;
    HttpsServer right(s.dir.path());
    HttpsServerOptions wrongHost;
    wrongHost.wrongHostCertificate = true;
    HttpsServer wrong(s.dir.path(), wrongHost);

    struct Case {
        const char* name;
        std::string url;
        std::optional<std::string> caFile;
    } cases[] = {
        {"CA not trusted", right.url("small.bin"), std::nullopt},
        {"certificate of another host", wrong.url("small.bin"), right.caFile().string()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScopedEnv ca("TOVREL_CA_FILE", c.caFile);
        const fs::path target = s.out / "cert.zip_tmp";
        Params p(c.url, target);
        void* handle = CURLDownload_CreateW(&p.block, 0);
        ASSERT_EQ(CURLDownload_StartDownloadMTR(handle), 1);
        const CURLDownloadInfo info = waitForEnd(handle);
        EXPECT_EQ(info.status, CURLDOWNLOAD_FAILED);
        EXPECT_TRUE(info.error == CURLE_PEER_FAILED_VERIFICATION || info.error == CURLE_SSL_CACERT_BADFILE)
            << info.error;
        EXPECT_FALSE(fs::exists(target));
        EXPECT_EQ(CURLDownload_Close(handle), 1);
        int32_t length = -1;
        EXPECT_EQ(CURL_GetWebContent(c.url.c_str(), &length), nullptr);
        EXPECT_EQ(length, 0);
    }
}

// A stop from another thread than the one polling ends the download with status 3 and no file; the
// percentage meanwhile only grows and stays within 0..100.
TEST(OmbrixDownload, StopFromAnotherThreadReportsStoppedAndRemovesTheFile) {
    for (const bool ranges : {true, false}) {
        SCOPED_TRACE(ranges ? "ranges" : "one stream");
        Served s;
        HttpsServerOptions slow;
        slow.slowRate = 512 * 1024;
        HttpsServer server(s.dir.path(), slow);
        ScopedEnv ca("TOVREL_CA_FILE", server.caFile().string());
        const fs::path target = s.out / "stopped.zip_tmp";
        Params p(server.url(HttpsServer::slowPath("big.bin")), target, ranges ? 3 : 1);
        void* handle = CURLDownload_CreateW(&p.block, 0);
        ASSERT_EQ(CURLDownload_StartDownloadMTR(handle), 1);
        double last = 0;
        for (int64_t bytes : {64 * 1024, 256 * 1024, 512 * 1024}) {
            waitForBytes(handle, bytes);
            const CURLDownloadInfo info = infoOf(handle);
            EXPECT_EQ(info.status, CURLDOWNLOAD_RUNNING);
            EXPECT_GE(info.percent, last);
            EXPECT_GT(info.percent, 0.0);
            EXPECT_LT(info.percent, 100.0);
            EXPECT_EQ(info.totalBytes, static_cast<int64_t>(Served::kBig));
            last = info.percent;
        }
        EXPECT_TRUE(fs::exists(target));
        std::thread stopper([handle] { EXPECT_EQ(CURLDownload_Stop(handle), 1); });
        stopper.join();
        const CURLDownloadInfo info = waitForEnd(handle);
        EXPECT_EQ(info.status, CURLDOWNLOAD_STOPPED);
        EXPECT_FALSE(fs::exists(target)) << "a stopped download left its partial file";
        EXPECT_EQ(CURLDownload_Close(handle), 1);
    }
}

// Closing a running download ends it at once; the handle is then dead for every call, also for a stop
// that arrives late from another thread.
TEST(OmbrixDownload, CloseDuringARunReleasesTheHandle) {
    Served s;
    HttpsServerOptions slow;
    slow.slowRate = 256 * 1024;
    HttpsServer server(s.dir.path(), slow);
    ScopedEnv ca("TOVREL_CA_FILE", server.caFile().string());
    const fs::path target = s.out / "closed.zip_tmp";
    Params p(server.url(HttpsServer::slowPath("big.bin")), target);
    void* handle = CURLDownload_CreateW(&p.block, 0);
    ASSERT_EQ(CURLDownload_StartDownloadMTR(handle), 1);
    waitForBytes(handle, 32 * 1024);
    EXPECT_EQ(CURLDownload_Close(handle), 1);
    EXPECT_FALSE(fs::exists(target));

    CURLDownloadInfo info{};
    EXPECT_EQ(CURLDownload_GetDownloadInfo(handle, &info), 0);
    EXPECT_EQ(CURLDownload_Stop(handle), 0);
    EXPECT_EQ(CURLDownload_StartDownloadMTR(handle), 0);
    EXPECT_EQ(CURLDownload_Close(handle), 0);
}

// Calls out of order or with bad arguments do nothing and say so.
TEST(OmbrixDownload, MisuseIsRefused) {
    Served s;
    HttpsServer server(s.dir.path());
    ScopedEnv ca("TOVREL_CA_FILE", server.caFile().string());

    CURLDownloadParamsW empty{};
    EXPECT_EQ(CURLDownload_CreateW(nullptr, 0), nullptr);
    EXPECT_EQ(CURLDownload_CreateW(&empty, 0), nullptr);
    Params noFile(server.url("small.bin"), "");
    EXPECT_EQ(CURLDownload_CreateW(&noFile.block, 0), nullptr);

    // Stopped before it starts: it never starts and reports the stop.
    Params p(server.url("small.bin"), s.out / "never.zip_tmp");
    void* early = CURLDownload_CreateW(&p.block, 0);
    EXPECT_EQ(CURLDownload_Stop(early), 1);
    EXPECT_EQ(CURLDownload_StartDownloadMTR(early), 0);
    EXPECT_EQ(infoOf(early).status, CURLDOWNLOAD_STOPPED);
    EXPECT_FALSE(fs::exists(s.out / "never.zip_tmp"));
    EXPECT_EQ(CURLDownload_GetDownloadInfo(early, nullptr), 0);
    EXPECT_EQ(CURLDownload_Close(early), 1);

    // Started twice: the second start is refused, the first runs on.
    void* twice = CURLDownload_CreateW(&p.block, 0);
    EXPECT_EQ(CURLDownload_StartDownloadMTR(twice), 1);
    EXPECT_EQ(CURLDownload_StartDownloadMTR(twice), 0);
    EXPECT_EQ(waitForEnd(twice).status, CURLDOWNLOAD_FINISHED);
    // A stop after the end changes nothing.
    EXPECT_EQ(CURLDownload_Stop(twice), 1);
    EXPECT_EQ(infoOf(twice).status, CURLDOWNLOAD_FINISHED);
    EXPECT_TRUE(fs::exists(s.out / "never.zip_tmp"));
    EXPECT_EQ(CURLDownload_Close(twice), 1);

    // A folder that does not exist cannot take the file.
    Params noFolder(server.url("small.bin"), s.out / "missing" / "x.zip_tmp");
    void* handle = CURLDownload_CreateW(&noFolder.block, 0);
    EXPECT_EQ(CURLDownload_StartDownloadMTR(handle), 1);
    EXPECT_EQ(waitForEnd(handle).status, CURLDOWNLOAD_FAILED);
    EXPECT_EQ(CURLDownload_Close(handle), 1);
}

TEST(OmbrixWebContent, BodyOrNothingPerCase) {
    Served s;
    HttpsServer server(s.dir.path());
    ScopedEnv ca("TOVREL_CA_FILE", server.caFile().string());
    const std::string manifest = fileBytes(s.dir / "qz/corvane/corvane-module.json");

    struct Case {
        const char* name;
        std::string url;
        std::string body;   // empty: no body expected
    } cases[] = {
        {"manifest", server.url("qz/corvane/corvane-module.json"), manifest},
        {"after https redirects", server.url(HttpsServer::redirectChainPath(2, "qz/corvane/corvane-module.json")),
         manifest},
        {"binary body", server.url("small.bin"), fileBytes(s.dir / "small.bin")},
        {"404", server.url("qz/corvane/none.json"), ""},
        {"empty body", server.url(HttpsServer::emptyPath()), ""},
        {"redirect to http", server.url(HttpsServer::redirectToHttpPath("qz/corvane/corvane-module.json")), ""},
        {"plain http", server.plainBaseUrl() + "/qz/corvane/corvane-module.json", ""},
        {"no server", "https://127.0.0.1:1/qz/corvane/corvane-module.json", ""},
        {"not an address", "no address", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        int32_t length = -1;
        char* buffer = CURL_GetWebContent(c.url.c_str(), &length);
        if (c.body.empty()) {
            EXPECT_EQ(buffer, nullptr);
            EXPECT_EQ(length, 0);
        } else {
            ASSERT_NE(buffer, nullptr);
            ASSERT_EQ(length, static_cast<int32_t>(c.body.size()));
            EXPECT_TRUE(std::string(buffer, static_cast<size_t>(length)) == c.body);
            EXPECT_EQ(buffer[length], '\0');
        }
        CURL_FreeBuffer(buffer);
    }
    EXPECT_EQ(CURL_GetWebContent(nullptr, nullptr), nullptr);
}
