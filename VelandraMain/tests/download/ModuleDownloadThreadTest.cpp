// The download worker against the real local HTTPS server: progress over two files, cancel, the finished
// file replacing the old one in one step, and failures that leave nothing half-written. It needs Qt Core
// only, so it also runs in the sanitizer builds.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QFile>
#include <fstream>

#include "DownloadThread.h"
#include "testsupport/HttpsServer.h"
#include "testsupport/ProcessEnvironment.h"
#include "testsupport/TempDir.h"

using namespace velandra;
using namespace testsupport;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

QString q(const fs::path& p) { return QString::fromStdString(p.string()); }

// The one application of the test process: the thread that made it is the user-interface thread.
void app() {
    static int argc = 1;
    static char name[] = "velandra_download_tests";
    static char* argv[] = {name, nullptr};
    static QCoreApplication* instance = new QCoreApplication(argc, argv);
    (void)instance;
}

// The progress window's side: what the worker reported, in order.
struct RecordingView : IDownloadProgressView {
    std::vector<double> positions;
    int ends = 0;
    bool success = false;
    void SetPbPosition(double nPos) override { positions.push_back(nPos); }
    void DownloadEnded(bool bSuccess) override {
        ++ends;
        success = bSuccess;
    }
};

struct Fixture {
    TempDir served{"velandra-served"};
    TempDir work{"velandra-work"};
    Fixture() {
        app();
        HttpsServer::writePatternFile(served / "ocr.zip", 3 * (1 << 20) + 7);
        HttpsServer::writePatternFile(served / "wasm.zip", 2 * (1 << 20) + 3);
    }
};

// Runs one request the way the progress window does: the view registered, the worker started, waited
// for on this (the user-interface) thread; `whileRunning` sees every pass of the wait.
void runRequest(TThreadDownloadModel& thread, RecordingView& view,
                const std::function<void(TThreadDownloadModel&)>& whileRunning = {}) {
    CurrentDownloadView = &view;
    CurrentDownloadThread = &thread;
    thread.Start();
    while (!thread.WaitFor(5ms))
        if (whileRunning) whileRunning(thread);
    CurrentDownloadView = nullptr;
}

} // namespace

// Two files: the bar runs 0-50 % for the first and 50-100 % for the second, both arrive whole under
// their final names, no temporary file stays, and the end is reported once.
TEST(ModuleDownloadThread, ProgressOverTwoFiles) {
    Fixture f;
    HttpsServerOptions slow;
    slow.slowRate = 4 * 1024 * 1024;
    HttpsServer server(f.served.path(), slow);
    ScopedEnv ca("TOVREL_CA_FILE", server.caFile().string());
    const fs::path user = f.work / "user";
    const QStringList urls{q(server.url(HttpsServer::slowPath("ocr.zip")).c_str()),
                           q(server.url(HttpsServer::slowPath("wasm.zip")).c_str())};
    const QStringList dirs{q(f.work.path()) + "/", q(user) + "/"};
    const QStringList names{"ocr.zip", "wasm.zip"};
    TThreadDownloadModel thread(urls, dirs, names, false);
    thread.pollInterval = 50ms;
    EXPECT_EQ(DownloadFileCount, 2);
    RecordingView view;
    runRequest(thread, view);

    EXPECT_EQ(view.ends, 1);
    EXPECT_TRUE(view.success);
    EXPECT_EQ(CurrentDownloadThread, nullptr);
    EXPECT_EQ(DownloadFinishedCount, 2);
    EXPECT_TRUE(fileBytes(f.work / "ocr.zip") == fileBytes(f.served / "ocr.zip"));
    EXPECT_TRUE(fileBytes(user / "wasm.zip") == fileBytes(f.served / "wasm.zip"));
    EXPECT_FALSE(fs::exists(f.work / "ocr.zip_tmp"));
    EXPECT_FALSE(fs::exists(user / "wasm.zip_tmp"));

    ASSERT_FALSE(view.positions.empty());
    EXPECT_TRUE(std::is_sorted(view.positions.begin(), view.positions.end()));
    const bool firstHalf = std::any_of(view.positions.begin(), view.positions.end(),
                                       [](double p) { return p > 0 && p < 50; });
    const bool secondHalf = std::any_of(view.positions.begin(), view.positions.end(),
                                        [](double p) { return p > 50 && p < 100; });
    EXPECT_TRUE(firstHalf && secondHalf) << "positions seen: " << view.positions.size();
    EXPECT_LE(view.positions.back(), 100.0);
}

// A cancel while the first file arrives: the library stops, its temporary file is gone, the second file
// is never started, and the window learns of the end with failure.
TEST(ModuleDownloadThread, CancelLeavesNoFileAndStartsNothingMore) {
    Fixture f;
    HttpsServerOptions slow;
    slow.slowRate = 256 * 1024;
    HttpsServer server(f.served.path(), slow);
    ScopedEnv ca("TOVREL_CA_FILE", server.caFile().string());
    const QStringList urls{q(server.url(HttpsServer::slowPath("ocr.zip")).c_str()),
                           q(server.url("wasm.zip").c_str())};
    const QStringList dirs{q(f.work.path()) + "/", q(f.work.path()) + "/"};
    const QStringList names{"ocr.zip", "wasm.zip"};
    TThreadDownloadModel thread(urls, dirs, names, false);
    thread.pollInterval = 20ms;
    RecordingView view;
    bool cancelled = false;
    runRequest(thread, view, [&](TThreadDownloadModel& t) {
        if (!cancelled && !view.positions.empty() && view.positions.back() > 0) {
            EXPECT_TRUE(fs::exists(f.work / "ocr.zip_tmp"));
            t.StopDownload();
            cancelled = true;
        }
    });
    EXPECT_TRUE(cancelled);
    EXPECT_EQ(view.ends, 1);
    EXPECT_FALSE(view.success);
    EXPECT_FALSE(fs::exists(f.work / "ocr.zip_tmp"));
    EXPECT_FALSE(fs::exists(f.work / "ocr.zip"));
    EXPECT_FALSE(fs::exists(f.work / "wasm.zip")) << "the second file was started after the cancel";
    EXPECT_FALSE(fs::exists(f.work / "wasm.zip_tmp"));
}

// The finished file replaces an old one; a failed download (404, an empty archive) or a rename that cannot
// happen leaves the old file as it was and no temporary file; the in-memory path of older systems saves the
// same bytes.
TEST(ModuleDownloadThread, ReplacementAndFailuresPerCase) {
    Fixture f;
    HttpsServer server(f.served.path());
    ScopedEnv ca("TOVREL_CA_FILE", server.caFile().string());
    struct Case {
        const char* name;
        std::string path;
        bool useHttpClient;
        bool targetIsFolder;
        bool success;
    } cases[] = {
        {"replaces the old file", "ocr.zip", false, false, true},
        {"in-memory client", "ocr.zip", true, false, true},
        {"404 keeps the old file", "missing.zip", false, false, false},
        {"404 through the in-memory client", "missing.zip", true, false, false},
        {"rename refused", "ocr.zip", false, true, false},
        {"empty archive", HttpsServer::emptyPath(), false, false, false},
        {"empty archive through the in-memory client", HttpsServer::emptyPath(), true, false, false},
        {"server refusing HEAD", HttpsServer::headRefusedPath(405, "ocr.zip"), false, false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path target = f.work / "module.zip";
        fs::remove_all(target);
        if (c.targetIsFolder) {
            fs::create_directories(target / "inside");
        } else {
            std::ofstream(target) << "old";
        }
        const QStringList urls{q(server.url(c.path).c_str())};
        const QStringList dirs{q(f.work.path()) + "/"};
        const QStringList names{"module.zip"};
        TThreadDownloadModel thread(urls, dirs, names, c.useHttpClient);
        RecordingView view;
        runRequest(thread, view);
        EXPECT_EQ(view.ends, 1);
        EXPECT_EQ(view.success, c.success);
        // The old file that stays is no download of this run.
        EXPECT_EQ(thread.Downloaded(0), c.success);
        EXPECT_FALSE(fs::exists(f.work / "module.zip_tmp"));
        if (c.success) EXPECT_TRUE(fileBytes(target) == fileBytes(f.served / "ocr.zip"));
        else if (c.targetIsFolder) EXPECT_TRUE(fs::is_directory(target / "inside"));
        else EXPECT_EQ(fileBytes(target), "old");
    }
}
