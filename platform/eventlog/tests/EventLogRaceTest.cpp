// Whoever owns the image may change its files while the suite works on them. These tests do what such an
// owner could: put a hard link or a FIFO under a log's name the moment a clearing moves the log away, and
// exchange logs and hives with FIFOs while they are read. Whatever runs the suite's code runs on a thread of
// its own with a deadline; a FIFO that holds it is given a partner then, so a fault fails the test instead of
// hanging it.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <functional>
#include <future>
#include <iostream>
#include <thread>

#include "core/Fd.h"
#include "eventlog/EventLog.h"
#include "eventlog/EvtxWriter.h"
#include "eventlog/LogFileCheck.h"
#include "registry/Registry.h"
#include "testsupport/EventLogs.h"
#include "testsupport/ImageBuilder.h"
#include "testsupport/TempDir.h"

namespace fs = std::filesystem;
using namespace platform;
using namespace testsupport;

namespace {

constexpr auto kDeadline = std::chrono::seconds(60);

fs::path logsFolder(const fs::path& image) {
    return image / "Windows/System32/winevt/Logs";
}

// Runs `work` on a thread of its own and waits for it at most kDeadline. When it is still running then (held
// by a FIFO), the FIFOs are opened from the other end until it ends, and the test fails saying so.
void runWithDeadline(const std::string& what, const std::function<void()>& work, const std::vector<fs::path>& fifos) {
    auto done = std::async(std::launch::async, work);
    if (done.wait_for(kDeadline) == std::future_status::ready) return done.get();
    ADD_FAILURE() << what << " had not ended by itself after " << kDeadline.count() << " s";
    while (done.wait_for(std::chrono::milliseconds(50)) != std::future_status::ready)
        for (const auto& fifo : fifos) {
            const Fd partner(::open(fifo.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC));
        }
    done.get();
}

// Watches a folder and, the moment the entry `name` is moved away or removed, puts a hard link to `target`
// (when given) or else a FIFO under that name, never over an entry that is there.
class Planter {
public:
    Planter(const fs::path& folder, std::string name, fs::path target)
        : m_folder(folder), m_name(std::move(name)), m_target(std::move(target)),
          m_inotify(::inotify_init1(IN_CLOEXEC | IN_NONBLOCK)) {
        if (m_inotify.get() < 0 || ::inotify_add_watch(m_inotify.get(), folder.c_str(), IN_MOVED_FROM | IN_DELETE) < 0)
            throw std::runtime_error("no inotify watch on " + folder.string());
        m_thread = std::thread([this] { run(); });
    }
    ~Planter() {
        m_stop = true;
        m_thread.join();
    }
    int planted() const { return m_planted.load(); }

private:
    void run() {
        alignas(inotify_event) char buffer[4096];
        while (!m_stop) {
            pollfd fd{m_inotify.get(), POLLIN, 0};
            if (::poll(&fd, 1, 20) <= 0) continue;
            const ssize_t got = ::read(m_inotify.get(), buffer, sizeof buffer);
            bool moved = false;
            for (ssize_t at = 0; at < got;) {
                const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
                if (event->len && m_name == event->name) moved = true;
                at += ssize_t(sizeof(inotify_event) + event->len);
            }
            if (!moved) continue;
            const fs::path entry = m_folder / m_name;
            const int made = m_target.empty() ? ::mkfifo(entry.c_str(), 0666) : ::link(m_target.c_str(), entry.c_str());
            if (made == 0) ++m_planted;
        }
    }

    fs::path m_folder;
    std::string m_name;
    fs::path m_target;
    Fd m_inotify;
    std::atomic<bool> m_stop{false};
    std::atomic<int> m_planted{0};
    std::thread m_thread;
};

// Exchanges each pair of entries (renameat2 RENAME_EXCHANGE) over and over on a thread of its own.
class Exchanger {
public:
    explicit Exchanger(std::vector<std::pair<fs::path, fs::path>> pairs) : m_pairs(std::move(pairs)) {
        m_thread = std::thread([this] {
            while (!m_stop) {
                for (const auto& [a, b] : m_pairs)
                    if (::renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE) == 0) ++m_exchanges;
                std::this_thread::sleep_for(std::chrono::microseconds(200));
            }
        });
    }
    // Ends the exchanging; each pair is put back as it was (the FIFO second).
    ~Exchanger() {
        m_stop = true;
        m_thread.join();
        for (const auto& [a, b] : m_pairs) {
            struct stat st {};
            if (::stat(a.c_str(), &st) == 0 && S_ISFIFO(st.st_mode))
                (void)::renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE);
        }
    }
    uint64_t exchanges() const { return m_exchanges.load(); }

private:
    std::vector<std::pair<fs::path, fs::path>> m_pairs;
    std::atomic<bool> m_stop{false};
    std::atomic<uint64_t> m_exchanges{0};
    std::thread m_thread;
};

// An image with both forms of the System log: the writer's .evtx and an export-format .xml of a few MiB (a
// second form to move makes the time between the first form's move and the new empty log long enough for a
// planter to act in).
void writeSystemLogs(const fs::path& image) {
    std::vector<EvtxEntry> entries = everydayLog(200, {{dcomSource(), 5}});
    EvtxOptions options;
    options.channel = "System";
    if (!writeEvtxFile(logsFolder(image) / "System.evtx", entries, options).ok()) throw std::runtime_error("no log");
    std::string xml;
    while (xml.size() < (4u << 20)) xml += "<Event><System><Provider Name='Older'/><Level>2</Level></System></Event>\r\n";
    std::ofstream(logsFolder(image) / "System.xml", std::ios::binary) << xml;
}

} // namespace

// Each time the clearing moves the .evtx away, a planter puts a hard link to a file outside the image, or a
// FIFO, under its name before the new empty log is made: the clearing never writes through the link (the
// file outside keeps its bytes) and ends by itself, with the error of a log that changed while it was cleared
// when the planter came first.
TEST(EventLogRace, APlantedLinkOrFifoUnderTheClearedLogsNameIsNeverOpened) {
    TempDir dir("tovrel-eventlog-race");
    ImageBuilder(dir / "image").windows(WindowsFacts::windows10()).build();
    fs::create_directories(logsFolder(dir / "image"));
    const fs::path host = dir.writeFile("outside/host.evtx", "host bytes");
    const auto image = SystemImage::open(dir / "image").value();
    // Backups on another file system when there is one: the logs are then copied, a wider window still.
    struct stat ours {}, shm {};
    const bool otherFileSystem = ::stat("/dev/shm", &shm) == 0 && ::stat(dir.path().c_str(), &ours) == 0 &&
                                 ours.st_dev != shm.st_dev && ::access("/dev/shm", W_OK) == 0;
    const fs::path backups = otherFileSystem ? fs::path("/dev/shm") / ("tovrel-race-" + std::to_string(::getpid()))
                                             : dir / "backups";
    const fs::path log = logsFolder(dir / "image") / "System.evtx";

    for (const bool fifo : {false, true}) {
        SCOPED_TRACE(fifo ? "a FIFO is planted" : "a hard link is planted");
        int changed = 0;
        int planted = 0;
        constexpr int kTrials = 20;
        for (int trial = 0; trial < kTrials; ++trial) {
            fs::remove(log);
            fs::remove(logsFolder(dir / "image") / "System.xml");
            writeSystemLogs(dir / "image");
            Planter planter(logsFolder(dir / "image"), "System.evtx", fifo ? fs::path() : host);
            Result<fs::path> cleared = makeError("not run");
            runWithDeadline("the clearing", [&] { cleared = clearEventLog(image, "System", backups); }, {log});
            planted += planter.planted();
            if (!cleared) {
                EXPECT_NE(cleared.error().find("the log changed while it was cleared"), std::string::npos) << cleared.error();
                ++changed;
            }
            ASSERT_EQ(fileBytes(host), "host bytes") << "the clearing wrote through the planted link";
        }
        std::error_code ec;
        fs::remove_all(backups, ec);
        std::cout << (fifo ? "FIFO" : "hard link") << " planted in " << planted << " of " << kTrials
                  << " clearings, before the new log in " << changed << "\n";
        // With the backups on another file system the logs are copied: the planter then comes first.
        if (otherFileSystem) EXPECT_GT(changed, 0) << "the planter never came before the new log: nothing was tried";
    }
}

// A racer exchanges each log (.evtx and .xml) and a hive with a FIFO over and over while they are queried,
// checked and read: every reading ends by itself, with the log's entries or an error.
TEST(EventLogRace, LogsAndHivesExchangedWithFifosNeverHoldAReading) {
    TempDir dir("tovrel-eventlog-race");
    EventSpec e;
    e.provider = "Racer";
    ImageBuilder(dir.path()).windows(WindowsFacts::windows10()).event("Application", e).build();
    std::vector<EvtxEntry> entries = everydayLog(300, {{dcomSource(), 5}});
    EvtxOptions options;
    options.channel = "System";
    ASSERT_TRUE(writeEvtxFile(logsFolder(dir.path()) / "System.evtx", entries, options).ok());
    const fs::path hive = dir / "Windows/System32/config/SOFTWARE";
    std::vector<std::pair<fs::path, fs::path>> pairs;
    std::vector<fs::path> fifos;
    for (const fs::path& file : {logsFolder(dir.path()) / "System.evtx", logsFolder(dir.path()) / "Application.xml", hive}) {
        ASSERT_TRUE(fs::exists(file)) << file;
        const fs::path fifo = file.string() + ".fifo";
        ASSERT_EQ(::mkfifo(fifo.c_str(), 0666), 0);
        pairs.emplace_back(file, fifo);
        fifos.push_back(file);
        fifos.push_back(fifo);
    }
    const auto image = SystemImage::open(dir.path()).value();
    const Registry registry(image);

    int read = 0;
    int failed = 0;
    {
        Exchanger racer(pairs);
        runWithDeadline("the readings", [&] {
            for (int round = 0; round < 40; ++round) {
                for (const char* channel : {"System", "Application"}) {
                    auto query = EventLogQuery::open(image, channel, "*");
                    if (query) {
                        for (auto batch = query->next(50); !batch.empty(); batch = query->next(50)) read += int(batch.size());
                    } else {
                        ++failed;
                    }
                    if (!checkEventLogFile(image, channel)) ++failed;
                }
                if (!registry.readString("HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion", "ProductName"))
                    ++failed;
            }
        }, fifos);
        EXPECT_GT(racer.exchanges(), 0u);
    }
    std::cout << read << " entries read, " << failed << " readings failed while the files were exchanged\n";
    // Put back, everything reads as before.
    EXPECT_EQ(EventLogQuery::open(image, "System", "*")->size(), 300u);
    EXPECT_TRUE(checkEventLogFile(image, "Application").ok());
}
