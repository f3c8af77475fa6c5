// The DLL-repair window while the real engine's scan reports 5,000 rows (half of them missing files):
//   - the longest stall of the UI thread, seen by a 5 ms timer, against the same timer's longest gap in an
//     idle event loop of the same run;
//   - the process's peak memory (VmHWM) against its resident size just before the window opened.
// Targets: stall < 50 ms, peak < 150 MB.
//
//   bench-kestrum [rows]
#include <SQLiteCpp/SQLiteCpp.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <fstream>
#include <string>

#include <QApplication>
#include <QElapsedTimer>
#include <QTimer>

#include "AppGlobals.h"
#include "MainFrm.h"
#include "ProcessAIChangeFrm.h"
#include "ThreadScanSystem.h"
#include "testsupport/ImageBuilder.h"
#include "testsupport/TempDir.h"

namespace {

long statusKb(const char* field) {
    std::ifstream in("/proc/self/status");
    std::string line;
    const std::string key = std::string(field) + ":";
    while (std::getline(in, line))
        if (line.rfind(key, 0) == 0) return std::strtol(line.c_str() + key.size(), nullptr, 10);
    return 0;
}

// Longest gap between ticks of a 5 ms timer while `running` holds (or for `forMs`), in milliseconds.
double longestGap(const std::function<bool()>& running, int forMs = 0) {
    QElapsedTimer clock;
    clock.start();
    qint64 last = clock.nsecsElapsed();
    double worst = 0;
    QTimer tick;
    tick.setTimerType(Qt::PreciseTimer);
    tick.setInterval(5);
    QObject::connect(&tick, &QTimer::timeout, [&] {
        const qint64 now = clock.nsecsElapsed();
        worst = std::max(worst, (now - last) / 1e6);
        last = now;
    });
    tick.start();
    while (forMs > 0 ? clock.elapsed() < forMs : running()) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    return worst;
}

void writeDatabase(const std::filesystem::path& path, int rows) {
    std::filesystem::create_directories(path.parent_path());
    SQLite::Database db(path.string(), SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
    db.exec("CREATE TABLE Win10_x64 (Id INTEGER PRIMARY KEY, FileName TEXT, FilePath TEXT, FileSize INTEGER,"
            " Desc TEXT, ModifyTime TEXT, Version TEXT)");
    SQLite::Transaction tx(db);
    SQLite::Statement ins(db, "INSERT INTO Win10_x64 (FileName, FilePath, FileSize, Desc, ModifyTime, Version)"
                              " VALUES (?, 'System32\\', 4096, 'bench', '2021-03-04 05:06:07', '10.0.1')");
    for (int i = 0; i < rows; ++i) {
        ins.bind(1, "bench" + std::to_string(i) + ".dll");
        ins.exec();
        ins.reset();
    }
    tx.commit();
}

}  // namespace

int main(int argc, char* argv[]) {
    const int rows = argc > 1 ? std::atoi(argv[1]) : 5000;
    testsupport::TempDir dir("bench-kestrum");
    setenv("TOVREL_SYSTEM_DRIVE", (dir.path() / "image").c_str(), 1);
    setenv("XDG_DATA_HOME", (dir.path() / "data").c_str(), 1);
    setenv("TMPDIR", dir.path().c_str(), 1);
    if (!getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
    setenv("QT_ENABLE_HIGHDPI_SCALING", "0", 1);

    testsupport::ImageBuilder image(dir.path() / "image");
    image.windows(testsupport::WindowsFacts::windows10());
    for (int i = 0; i < rows; i += 2) image.file("C:\\Windows\\System32\\bench" + std::to_string(i) + ".dll", "x");
    image.build();
    writeDatabase(dir.path() / "data/KestrumAssistant/fileinfo.db", rows);

    QApplication app(argc, argv);
    ::ProgramFolder = QString::fromStdString(TOVREL_SUITE_DIR_KESTRUM);

    const double idleGap = longestGap({}, 2000);
    const long baseKb = statusKb("VmRSS");

    auto* main = new kestrum::TfrmMain(kestrum::RepairToolArgs{});
    auto* hidden = new kestrum::TfrmProcessAIChange(main);
    main->SetHiddenWindow(hidden);
    const auto start = std::chrono::steady_clock::now();
    main->show();
    const double scanGap = longestGap([&] { return main->Scanning(); });
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const int shown = main->Rows.get(kestrum::kTabDll) ? main->Rows.get(kestrum::kTabDll)->count() : 0;
    const long peakKb = statusKb("VmHWM");

    std::printf("rows reported: %d of %d in %.1f s\n", shown, rows, seconds);
    std::printf("longest UI stall while rows arrive: %.1f ms (idle loop reference %.1f ms, ratio %.2f; target < 50 ms)\n",
                scanGap, idleGap, idleGap > 0 ? scanGap / idleGap : 0.0);
    std::printf("peak memory: %.1f MB (before the window %.1f MB, ratio %.2f; target < 150 MB)\n", peakKb / 1024.0,
                baseKb / 1024.0, baseKb > 0 ? static_cast<double>(peakKb) / baseKb : 0.0);
    delete hidden;
    delete main;
    return shown == rows ? 0 : 1;
}
