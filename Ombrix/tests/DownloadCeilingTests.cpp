// The ceiling of one download, against the real local HTTPS server. A length announced beyond it, by the
// probe or by the answer itself, fails the download before any byte is written; a body whose length nobody
// announces fails once it passes it (status 2 either way, no file left); a file within it arrives whole,
// in ranges or in one stream.
#include <gtest/gtest.h>

#include <curl/curl.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "Download.h"
#include "testsupport/HttpsServer.h"
#include "testsupport/ProcessEnvironment.h"
#include "testsupport/TempDir.h"

using namespace testsupport;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// Waits for the download to end. One that runs on for a minute, or writes more than `budget` bytes, is
// stopped there and fails the test: a download the ceiling does not hold must not fill the disk first.
CURLDownloadInfo waitForEnd(ombrix::Download& download, int64_t budget) {
    auto deadline = std::chrono::steady_clock::now() + 60s;
    bool stopped = false;
    CURLDownloadInfo info{};
    for (download.info(info); info.status == CURLDOWNLOAD_RUNNING; download.info(info)) {
        if (!stopped && (info.receivedBytes > budget || std::chrono::steady_clock::now() > deadline)) {
            ADD_FAILURE() << "the download still ran after " << info.receivedBytes << " bytes (at most " << budget
                          << " expected) or a minute; stopped by the test";
            download.stop();
            stopped = true;
            deadline = std::chrono::steady_clock::now() + 60s;
        } else if (stopped && std::chrono::steady_clock::now() > deadline) {
            ADD_FAILURE() << "the download did not end within a minute of its stop";
            break;
        }
        std::this_thread::sleep_for(5ms);
    }
    return info;
}

} // namespace

TEST(OmbrixDownloadCeiling, ALoweredCeilingHoldsForEveryKindOfAnswer) {
    constexpr int64_t ceiling = 4 << 20;
    constexpr int64_t big = 3 * (1 << 20) + 12345;   // within the ceiling, and ranged in three
    TempDir served("ombrix-served");
    TempDir out("ombrix-out");
    HttpsServer::writePatternFile(served / "big.bin", big);
    HttpsServer::writePatternFile(served / "over.bin", ceiling + 1);
    HttpsServer server(served.path());
    ScopedEnv ca("TOVREL_CA_FILE", server.caFile().string());

    struct Case {
        const char* name;
        std::string path;
        int32_t status;
        int32_t ranges;
        int32_t error;
    } cases[] = {
        {"endless, no length", HttpsServer::endlessBodyPath(), CURLDOWNLOAD_FAILED, 1, CURLE_WRITE_ERROR},
        {"announced, in ranges", "big.bin", CURLDOWNLOAD_FINISHED, 3, 0},
        {"announced, one stream", HttpsServer::noRangesPath("big.bin"), CURLDOWNLOAD_FINISHED, 1, 0},
        {"announced by the answer only", HttpsServer::headRefusedPath(405, "big.bin"), CURLDOWNLOAD_FINISHED, 1, 0},
        // Refused after the probe: no range and no stream is ever asked for.
        {"announced beyond the ceiling", "over.bin", CURLDOWNLOAD_FAILED, 0, CURLE_FILESIZE_EXCEEDED},
        {"announced beyond the ceiling by the answer only", HttpsServer::headRefusedPath(501, "over.bin"),
         CURLDOWNLOAD_FAILED, 1, CURLE_FILESIZE_EXCEEDED},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path target = out / "module.zip_tmp";
        std::ofstream(target) << "an older download";   // goes with a failed one too
        ombrix::Download download(server.url(c.path), target, 3, ceiling);
        ASSERT_TRUE(download.start());
        const CURLDownloadInfo info = waitForEnd(download, 2 * ceiling);
        EXPECT_EQ(info.status, c.status);
        EXPECT_EQ(info.ranges, c.ranges);
        EXPECT_EQ(info.error, c.error);
        if (c.status == CURLDOWNLOAD_FINISHED) {
            EXPECT_TRUE(fileBytes(target) == fileBytes(served / "big.bin")) << "the file differs from the served one";
            continue;
        }
        EXPECT_FALSE(fs::exists(target)) << "a failed download left a file";
        if (c.error == CURLE_FILESIZE_EXCEEDED) {
            EXPECT_EQ(info.receivedBytes, 0) << "bytes written before the announced length was refused";
        } else {
            EXPECT_LE(info.receivedBytes, ceiling);
            EXPECT_GT(info.receivedBytes, ceiling / 2) << "stopped long before the ceiling";
        }
    }
}

// A server that announces 100 GiB and sends without end, under the library's own ceiling: the download
// fails before it writes a byte, whether the probe announces the length or only the answer does (the probe
// refused, or answered with no length), and the server is not drained either.
TEST(OmbrixDownloadCeiling, AHundredGibibytesAnnouncedFailBeforeAnyByteIsWritten) {
    constexpr long long announced = 100LL << 30;
    static_assert(announced > ombrix::Download::kMaxDownloadBytes);
    constexpr int64_t budget = 16 << 20;   // a download that writes this much has not refused the length
    TempDir served("ombrix-served");
    TempDir out("ombrix-out");
    HttpsServer server(served.path());
    ScopedEnv ca("TOVREL_CA_FILE", server.caFile().string());

    using Head = HttpsServer::HeadAnswer;
    struct Case {
        const char* name;
        Head head;
        int32_t ranges;
    } cases[] = {
        {"announced by the probe", Head::SameAsGet, 0},
        {"the probe refused", Head::Refused, 1},
        {"the probe without a length", Head::NoLength, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path target = out / "module.zip_tmp";
        std::ofstream(target) << "an older download";
        const long long sentBefore = server.endlessBytesSent();
        ombrix::Download download(server.url(HttpsServer::endlessAnnouncedPath(announced, c.head)), target, 3);
        ASSERT_TRUE(download.start());
        const CURLDownloadInfo info = waitForEnd(download, budget);
        EXPECT_EQ(info.status, CURLDOWNLOAD_FAILED);
        EXPECT_EQ(info.error, CURLE_FILESIZE_EXCEEDED);
        EXPECT_EQ(info.ranges, c.ranges);
        EXPECT_EQ(info.receivedBytes, 0) << "bytes written before the announced length was refused";
        EXPECT_EQ(info.totalBytes, c.head == Head::SameAsGet ? announced : -1);
        EXPECT_FALSE(fs::exists(target)) << "a failed download left a file";
        EXPECT_LT(server.endlessBytesSent() - sentBefore, budget) << "the server was drained on";
    }
}
