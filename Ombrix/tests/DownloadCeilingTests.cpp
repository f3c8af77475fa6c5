// One download with a lowered ceiling for a body whose length nobody announces, against the real local
// HTTPS server: such a body fails the download once it passes the ceiling (status 2, the write error, no
// file left), while a file of announced length arrives whatever its size, in ranges or in one stream.
#include <gtest/gtest.h>

#include <curl/curl.h>

#include <chrono>
#include <thread>

#include "Download.h"
#include "testsupport/HttpsServer.h"
#include "testsupport/ProcessEnvironment.h"
#include "testsupport/TempDir.h"

using namespace testsupport;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

CURLDownloadInfo waitForEnd(const ombrix::Download& download) {
    const auto deadline = std::chrono::steady_clock::now() + 120s;
    CURLDownloadInfo info{};
    for (download.info(info); info.status == CURLDOWNLOAD_RUNNING && std::chrono::steady_clock::now() < deadline;
         download.info(info))
        std::this_thread::sleep_for(5ms);
    return info;
}

} // namespace

TEST(OmbrixDownloadCeiling, UnannouncedBodyStopsAtTheCeiling) {
    constexpr int64_t ceiling = 1 << 20;
    constexpr int64_t big = 3 * ceiling + 12345;   // past the ceiling, and ranged in three
    TempDir served("ombrix-served");
    TempDir out("ombrix-out");
    HttpsServer::writePatternFile(served / "big.bin", big);
    HttpsServer server(served.path());
    ScopedEnv ca("TOVREL_CA_FILE", server.caFile().string());

    struct Case {
        const char* name;
        std::string path;
        int32_t status;
        int32_t ranges;
    } cases[] = {
        {"endless, no length", HttpsServer::endlessBodyPath(), CURLDOWNLOAD_FAILED, 1},
        {"announced, in ranges", "big.bin", CURLDOWNLOAD_FINISHED, 3},
        {"announced, one stream", HttpsServer::noRangesPath("big.bin"), CURLDOWNLOAD_FINISHED, 1},
        {"announced by the answer only", HttpsServer::headRefusedPath(405, "big.bin"), CURLDOWNLOAD_FINISHED, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path target = out / "module.zip_tmp";
        ombrix::Download download(server.url(c.path), target, 3, ceiling);
        ASSERT_TRUE(download.start());
        const CURLDownloadInfo info = waitForEnd(download);
        EXPECT_EQ(info.status, c.status);
        EXPECT_EQ(info.ranges, c.ranges);
        if (c.status == CURLDOWNLOAD_FINISHED) {
            EXPECT_EQ(info.error, 0);
            EXPECT_TRUE(fileBytes(target) == fileBytes(served / "big.bin")) << "the file differs from the served one";
        } else {
            EXPECT_EQ(info.error, CURLE_WRITE_ERROR);
            EXPECT_LE(info.receivedBytes, ceiling);
            EXPECT_GT(info.receivedBytes, ceiling / 2) << "stopped long before the ceiling";
            EXPECT_FALSE(fs::exists(target)) << "a failed download left its partial file";
        }
    }
}
