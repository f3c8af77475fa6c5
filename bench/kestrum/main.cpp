// The DLL-repair window with the real engine:
//   - while a scan reports 5,000 rows (half of them missing files): the longest stall of the UI thread,
//     seen by a 5 ms timer, against the same timer's longest gap in an idle event loop of the same run, and
//     the process's peak memory against its resident size just before the window opened. The peak counts
//     the memory files the process holds (the copies of registry hives are such files) whether they are
//     mapped or not: it is the larger of VmHWM and the highest of (resident memory other than shared memory
//     + the bytes of the memory files held), sampled every 10 ms;
//   - a broad search of 2,000 hits on the Hand tab, five times: the time from the search to the last row
//     shown, against the time from the search to the window's first row plus the same rows added with no
//     event handling in between (and one paint), the run of median ratio reported; and the longest stall
//     of the UI thread meanwhile.
// Targets: stall < 50 ms, peak < 150 MB, search ratio <= 1.2.
//
//   bench-kestrum [rows] [hits]
#include <SQLiteCpp/SQLiteCpp.h>

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <fstream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <QApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QScrollArea>
#include <QTimer>

#include "AppGlobals.h"
#include "MainFrm.h"
#include "ProcessAIChangeFrm.h"
#include "RowList.h"
#include "ScanAPI.h"
#include "ScanState.h"
#include "SearchFlow.h"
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

// The bytes of the memory files (memfd) the process holds open, each counted once, in KiB.
long memoryFilesKb() {
    long total = 0;
    std::set<ino_t> seen;
    std::error_code ec;
    for (std::filesystem::directory_iterator it("/proc/self/fd", ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code linkError;
        const std::string target = std::filesystem::read_symlink(it->path(), linkError).string();
        struct stat st {};
        if (linkError || target.rfind("/memfd:", 0) != 0 || ::stat(it->path().c_str(), &st) != 0) continue;
        if (seen.insert(st.st_ino).second) total += static_cast<long>(st.st_blocks) / 2;
    }
    return total;
}

// Samples, every 10 ms while it lives, the process's memory counting its memory files whether mapped or not.
class MemorySampler {
public:
    MemorySampler() : m_thread([this] {
        while (!m_stop.load()) {
            sample();
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }) {}
    ~MemorySampler() { stop(); }
    void stop() {
        m_stop = true;
        if (m_thread.joinable()) m_thread.join();
    }
    void sample() {
        const long files = memoryFilesKb();
        const long kb = statusKb("VmRSS") - statusKb("RssShmem") + files;
        if (kb > m_peakKb.load()) {
            m_peakKb = kb;
            m_filesAtPeakKb = files;
        }
        m_filesPeakKb = std::max(m_filesPeakKb.load(), files);
    }
    long peakKb() const { return m_peakKb; }
    long filesAtPeakKb() const { return m_filesAtPeakKb; }
    long filesPeakKb() const { return m_filesPeakKb; }

private:
    std::atomic<bool> m_stop{false};
    std::atomic<long> m_peakKb{0}, m_filesAtPeakKb{0}, m_filesPeakKb{0};
    std::thread m_thread;
};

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

// The scan's rows in the version table; the search's hits in the search table, which no scan reads. The
// tables of files common to every version and of DirectX files are there too, empty: the scans read them.
void writeDatabase(const std::filesystem::path& path, int rows, int hits) {
    std::filesystem::create_directories(path.parent_path());
    SQLite::Database db(path.string(), SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
    SQLite::Transaction tx(db);
    const std::pair<const char*, const char*> tables[] = {{"Win10_x64", "bench"}, {"Search_x64", "hit"}, {"Common_x64", "common"},
                                                          {"DirectX_x64", "directx"}};
    for (const auto& [table, stem] : tables) {
        db.exec(std::string("CREATE TABLE ") + table +
                " (Id INTEGER PRIMARY KEY, FileName TEXT, FilePath TEXT, FileSize INTEGER,"
                " Desc TEXT, ModifyTime TEXT, Version TEXT)");
        SQLite::Statement ins(db, std::string("INSERT INTO ") + table +
                                      " (FileName, FilePath, FileSize, Desc, ModifyTime, Version)"
                                      " VALUES (?, 'System32\\', 4096, 'bench', '2021-03-04 05:06:07', '10.0.1')");
        const int count = std::string(table) == "Win10_x64" ? rows : std::string(table) == "Search_x64" ? hits : 0;
        for (int i = 0; i < count; ++i) {
            ins.bind(1, stem + std::to_string(i) + ".dll");
            ins.exec();
            ins.reset();
        }
    }
    tx.commit();
}

struct SearchTiming {
    double shownMs = 0;        // from the search to the last row shown
    double engineEndMs = -1;   // from the search to the engine's end of it (seen by the 5 ms timer)
    double fillStartMs = -1;   // from the search to the first row the window adds (the list's first child)
    double addMs = 0;          // the same rows added with no event handling in between, and one paint
    double worstGapMs = 0;     // longest stall of the UI thread while the search ran and its rows arrived
    int listed = 0;
};

// Notes the moment the first row widget joins the search list's box.
class FirstChild : public QObject {
public:
    FirstChild(QWidget* box, const QElapsedTimer& clock, double& at) : m_clock(clock), m_at(at) {
        box->installEventFilter(this);
    }
    bool eventFilter(QObject*, QEvent* e) override {
        if (e->type() == QEvent::ChildAdded && m_at < 0) m_at = m_clock.nsecsElapsed() / 1e6;
        return false;
    }

private:
    const QElapsedTimer& m_clock;
    double& m_at;
};

int searchRows(const kestrum::TfrmMain& main) {
    const kestrum::TRowList* list = main.Rows.get(kestrum::kTypeSearch);
    return list ? list->count() : 0;
}

SearchTiming timeBroadSearch(kestrum::TfrmMain& main, const QString& name, int hits) {
    SearchTiming t;
    main.SelectTab(kestrum::kTabHand);
    main.edSearchNameEnter();
    main.edSearchName->setText(name);
    QCoreApplication::processEvents();

    QElapsedTimer clock;
    clock.start();
    qint64 last = clock.nsecsElapsed();
    QTimer tick;
    tick.setTimerType(Qt::PreciseTimer);
    tick.setInterval(5);
    QObject::connect(&tick, &QTimer::timeout, [&] {
        const qint64 now = clock.nsecsElapsed();
        t.worstGapMs = std::max(t.worstGapMs, (now - last) / 1e6);
        last = now;
        int32_t stopped = 0;
        const int32_t id = kestrum::SearchTaskId().load();
        if (t.engineEndMs < 0 && id != 0 && ::IsStopped(id, &stopped) == 0 && stopped != 0)
            t.engineEndMs = now / 1e6;
    });
    tick.start();
    FirstChild firstRow(main.sbListSearch->widget(), clock, t.fillStartMs);
    main.btnSearchClick();
    // The window's loop returns here only between its own passes: once the list is full, AddSearchResult
    // has returned.
    while (main.Searching() || searchRows(main) < hits) {
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
        if (clock.elapsed() > 600'000) break;
    }
    QCoreApplication::processEvents();   // the last rows painted
    t.shownMs = clock.nsecsElapsed() / 1e6;
    tick.stop();
    t.listed = searchRows(main);

    // The same rows again, straight into an emptied list, then one paint.
    size_t count = 0;
    const std::vector<std::string> lines = kestrum::SearchQueue().readFrom(0, count);
    main.Rows.FreeRowList(kestrum::kTypeSearch);
    QCoreApplication::processEvents();
    QElapsedTimer add;
    add.start();
    for (const std::string& line : lines) {
        kestrum::TFileInfo info;
        info.nType = kestrum::kTypeSearch;
        if (kestrum::ParseSearchResultLine(line, info)) main.Rows.AddResultRow(info, kestrum::kTypeSearch);
    }
    QCoreApplication::processEvents();
    t.addMs = add.nsecsElapsed() / 1e6;
    return t;
}

}  // namespace

int main(int argc, char* argv[]) {
    const int rows = argc > 1 ? std::atoi(argv[1]) : 5000;
    const int hits = argc > 2 ? std::atoi(argv[2]) : 2000;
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
    // Its event logs are there and empty, as a cleared log is: read, nothing found.
    std::filesystem::create_directories(dir.path() / "image/Windows/System32/winevt/Logs");
    for (const char* log : {"Application.xml", "System.xml"}) std::ofstream(dir.path() / "image/Windows/System32/winevt/Logs" / log);
    writeDatabase(dir.path() / "data/KestrumAssistant/fileinfo.db", rows, hits);

    QApplication app(argc, argv);
    ::ProgramFolder = QString::fromStdString(TOVREL_SUITE_DIR_KESTRUM);

    const double idleGap = longestGap({}, 2000);
    const long baseKb = statusKb("VmRSS");

    MemorySampler sampler;
    auto* main = new kestrum::TfrmMain(kestrum::RepairToolArgs{});
    auto* hidden = new kestrum::TfrmProcessAIChange(main);
    main->SetHiddenWindow(hidden);
    const auto start = std::chrono::steady_clock::now();
    main->show();
    const double scanGap = longestGap([&] { return main->Scanning(); });
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const int shown = main->Rows.get(kestrum::kTabDll) ? main->Rows.get(kestrum::kTabDll)->count() : 0;
    sampler.stop();
    const long mappedPeakKb = statusKb("VmHWM");
    const long peakKb = std::max(mappedPeakKb, sampler.peakKb());

    std::printf("rows reported: %d of %d in %.1f s\n", shown, rows, seconds);
    std::printf("longest UI stall while rows arrive: %.1f ms (idle loop reference %.1f ms, ratio %.2f; target < 50 ms)\n",
                scanGap, idleGap, idleGap > 0 ? scanGap / idleGap : 0.0);
    std::printf("peak memory: %.1f MB (before the window %.1f MB, ratio %.2f; target < 150 MB); VmHWM %.1f MB, memory "
                "files held at most %.2f MB (%.2f MB of them at the peak)\n",
                peakKb / 1024.0, baseKb / 1024.0, baseKb > 0 ? static_cast<double>(peakKb) / baseKb : 0.0,
                mappedPeakKb / 1024.0, sampler.filesPeakKb() / 1024.0, sampler.filesAtPeakKb() / 1024.0);

    // The reference starts the same rows where the window started its own: the engine's search and the
    // window's 200 ms look at its end are the same in both.
    // Five searches, the one of median ratio reported (the machine's other load varies from run to run).
    std::vector<SearchTiming> runs;
    auto ratioOf = [](const SearchTiming& r) { return r.shownMs / std::max(1e-9, r.fillStartMs + r.addMs); };
    for (int i = 0; i < 5; ++i) runs.push_back(timeBroadSearch(*main, QStringLiteral("hit"), hits));
    std::sort(runs.begin(), runs.end(), [&](const SearchTiming& a, const SearchTiming& b) { return ratioOf(a) < ratioOf(b); });
    std::printf("broad search ratios of 5 runs:");
    for (const SearchTiming& r : runs) std::printf(" %.3f", ratioOf(r));
    std::printf("\n");
    const SearchTiming search = runs[runs.size() / 2];
    double worstGap = 0;
    bool allListed = true;
    for (const SearchTiming& r : runs) {
        worstGap = std::max(worstGap, r.worstGapMs);
        allListed = allListed && r.listed == hits;
    }
    const double reference = search.fillStartMs + search.addMs;
    std::printf("broad search: %d of %d hits shown %.0f ms after the search (engine done at %.0f ms, first row at "
                "%.0f ms, so %.0f ms filling); reference: first row at %.0f ms + the same rows added without event "
                "handling %.0f ms = %.0f ms; ratio %.3f (target <= 1.2); longest UI stall %.1f ms (target < 50 ms)\n",
                search.listed, hits, search.shownMs, search.engineEndMs, search.fillStartMs,
                search.shownMs - search.fillStartMs, search.fillStartMs, search.addMs, reference,
                reference > 0 ? search.shownMs / reference : 0.0, search.worstGapMs);
    std::printf("longest UI stall over the five searches: %.1f ms\n", worstGap);
    delete hidden;
    delete main;
    return shown == rows && allListed ? 0 : 1;
}
