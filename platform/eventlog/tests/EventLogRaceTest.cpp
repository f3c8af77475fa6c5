// Whoever owns the image may change its files while the suite works on them. These tests do what such an
// owner could: put a link or a FIFO under a log's name the moment a clearing moves the log away, and
// exchange logs and hives with FIFOs while they are read. Whatever runs the suite's code runs on a thread of
// its own with a deadline; a FIFO that holds it is given a partner then, so a fault fails the test instead of
// hanging it.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <future>
#include <iostream>
#include <mutex>
#include <set>
#include <thread>

#include "core/Fd.h"
#include "eventlog/EventLog.h"
#include "eventlog/EvtxWriter.h"
#include "eventlog/LogFileCheck.h"
#include "paths/ImageFile.h"
#include "process/Process.h"
#include "registry/Registry.h"
#include "testsupport/EventLogs.h"
#include "testsupport/FolderSwapper.h"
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

// What the owner of the image puts under a log's name: a hard link or a symbolic link to a file outside the
// image, or a FIFO.
enum class Plant { HardLink, SymbolicLink, Fifo };

const char* plantName(Plant plant) {
    switch (plant) {
    case Plant::HardLink: return "a hard link to a file outside the image";
    case Plant::SymbolicLink: return "a symbolic link to a file outside the image";
    case Plant::Fifo: return "a FIFO";
    }
    return "?";
}

// Puts `plant` (leading to `target`) under `name` in the folder open as `folder`, never over an entry that is
// there; true when it was put.
bool putPlant(Plant plant, int folder, const char* name, const fs::path& target) {
    switch (plant) {
    case Plant::HardLink: return ::linkat(AT_FDCWD, target.c_str(), folder, name, 0) == 0;
    case Plant::SymbolicLink: return ::symlinkat(target.c_str(), folder, name) == 0;
    case Plant::Fifo: return ::mkfifoat(folder, name, 0666) == 0;
    }
    return false;
}

// Watches a folder and, the moment the entry `name` is moved away or removed, puts `plant` under that name.
class Planter {
public:
    Planter(const fs::path& folder, std::string name, Plant plant, fs::path target)
        : m_folder(folder), m_name(std::move(name)), m_plant(plant), m_target(std::move(target)),
          m_inotify(::inotify_init1(IN_CLOEXEC | IN_NONBLOCK)) {
        if (m_inotify.get() < 0 || ::inotify_add_watch(m_inotify.get(), folder.c_str(), IN_MOVED_FROM | IN_DELETE) < 0)
            throw std::runtime_error("no inotify watch on " + folder.string());
        m_thread = std::thread([this] { run(); });
    }
    ~Planter() { stop(); }
    // Plants nothing from its return on.
    void stop() {
        m_stop = true;
        if (m_thread.joinable()) m_thread.join();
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
            if (moved && putPlant(m_plant, AT_FDCWD, (m_folder / m_name).c_str(), m_target)) ++m_planted;
        }
    }

    fs::path m_folder;
    std::string m_name;
    Plant m_plant;
    fs::path m_target;
    Fd m_inotify;
    std::atomic<bool> m_stop{false};
    std::atomic<int> m_planted{0};
    std::thread m_thread;
};

// Called on the renaming thread after each rename of this program's that succeeded, while it is set.
using AfterRename = std::function<void(int folder, const std::string& from, const std::string& to)>;
std::atomic<const AfterRename*> g_afterRename{nullptr};

// Sets `g_afterRename` for its lifetime.
class RenameWatch {
public:
    explicit RenameWatch(AfterRename after) : m_after(std::move(after)) { g_afterRename = &m_after; }
    ~RenameWatch() { g_afterRename = nullptr; }

private:
    AfterRename m_after;
};

// Exchanges each pair of entries (renameat2 RENAME_EXCHANGE) over and over on a thread of its own, until it
// is paused or ended.
class Exchanger {
public:
    explicit Exchanger(std::vector<std::pair<fs::path, fs::path>> pairs) : m_pairs(std::move(pairs)) {
        m_thread = std::thread([this] {
            while (!m_stop) {
                {
                    const std::lock_guard<std::mutex> round(m_round);
                    if (!m_paused)
                        for (const auto& [a, b] : m_pairs)
                            if (::renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE) == 0) ++m_exchanges;
                }
                std::this_thread::sleep_for(std::chrono::microseconds(200));
            }
        });
    }
    // Ends the exchanging; each pair is put back as it was (the FIFO second).
    ~Exchanger() {
        m_stop = true;
        m_thread.join();
        putBack([](const fs::path& a) {
            struct stat st {};
            return ::stat(a.c_str(), &st) == 0 && S_ISFIFO(st.st_mode);
        });
    }
    // Exchanges nothing from its return on, each pair put back as it was where `exchanged` tells so of its
    // first entry.
    void pause(const std::function<bool(const fs::path&)>& exchanged) {
        const std::lock_guard<std::mutex> round(m_round);
        m_paused = true;
        putBack(exchanged);
    }
    uint64_t exchanges() const { return m_exchanges.load(); }

private:
    void putBack(const std::function<bool(const fs::path&)>& exchanged) {
        for (const auto& [a, b] : m_pairs)
            if (exchanged(a)) (void)::renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE);
    }

    std::vector<std::pair<fs::path, fs::path>> m_pairs;
    std::atomic<bool> m_stop{false};
    std::mutex m_round;     // held for each round of exchanges
    bool m_paused = false;  // guarded by m_round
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

// Every rename of this program goes through here (the clearing takes a log out of the image with renameat2):
// it is made as the C library makes it, and the test that watches is told the moment it is made.
extern "C" int renameat2(int oldFolder, const char* oldName, int newFolder, const char* newName, unsigned int flags) noexcept {
    if (::syscall(SYS_renameat2, oldFolder, oldName, newFolder, newName, flags) != 0) return -1;
    if (const AfterRename* after = g_afterRename.load()) {
        const int saved = errno;
        (*after)(oldFolder, oldName, newName);
        errno = saved;
    }
    return 0;
}

// The owner of the image puts a hard or symbolic link to a file outside the image, or a FIFO, under the
// .evtx's name. Whenever it comes, the clearing never opens what was put there: the file outside keeps its
// bytes and no backup holds them, a FIFO holds nothing up (the clearing ends by itself), and what was put
// stays as it was. It comes
// - from a planter, each time the clearing moves the .evtx away (a planter that comes first is not needed):
//   the clearing is made, or, when the planter came before the new empty log, ends saying the log changed;
// - the moment the clearing has taken the .evtx out, before the new empty log is made (its rename is
//   watched): the clearing keeps the backups, names the log's, and says the log changed;
// - before the clearing starts, the .xml then the log: a FIFO is no form of the log and the .xml is cleared;
//   a link leading out of the image is refused, the log left as it was. (A hard link is then a file of the
//   image like any other.)
TEST(EventLogRace, APlantedLinkOrFifoUnderTheClearedLogsNameIsNeverOpened) {
    TempDir dir("tovrel-eventlog-race");
    ImageBuilder(dir / "image").windows(WindowsFacts::windows10()).build();
    const fs::path logs = logsFolder(dir / "image");
    fs::create_directories(logs);
    const fs::path host = dir.writeFile("outside/host.evtx", "host bytes");
    const auto outsideBefore = treeSnapshot(dir / "outside");
    struct stat hostStatus {};
    ASSERT_EQ(::stat(host.c_str(), &hostStatus), 0);
    const auto image = SystemImage::open(dir / "image").value();
    // Backups on another file system when there is one: the logs are then copied, a wider window for the
    // planter.
    struct stat ours {}, shm {};
    const bool otherFileSystem = ::stat("/dev/shm", &shm) == 0 && ::stat(dir.path().c_str(), &ours) == 0 &&
                                 ours.st_dev != shm.st_dev && ::access("/dev/shm", W_OK) == 0;
    const fs::path backups = otherFileSystem ? fs::path("/dev/shm") / ("tovrel-race-" + std::to_string(::getpid()))
                                             : dir / "backups";
    struct RemovedAfter {
        fs::path folder;
        ~RemovedAfter() {
            std::error_code ec;
            fs::remove_all(folder, ec);
        }
    } removedAfter{backups};
    const fs::path log = logs / "System.evtx";
    const fs::path xml = logs / "System.xml";

    // Both forms, written once and copied in anew for each clearing, no backups: what a backup may hold is a
    // copy of either.
    writeSystemLogs(dir / "image");
    const std::string evtxBytes = fileBytes(log);
    const std::string xmlBytes = fileBytes(xml);
    const fs::path written = dir / "written";
    fs::create_directories(written);
    fs::copy_file(log, written / "System.evtx");
    fs::copy_file(xml, written / "System.xml");
    const auto freshLogs = [&] {
        std::error_code ec;
        fs::remove_all(backups, ec);
        fs::remove(log);
        fs::remove(xml);
        fs::copy_file(written / "System.evtx", log);
        fs::copy_file(written / "System.xml", xml);
    };
    const auto clear = [&] {
        Result<fs::path> cleared = makeError("not run");
        runWithDeadline("the clearing", [&] { cleared = clearEventLog(image, "System", backups); }, {log});
        return cleared;
    };
    const auto isThePlant = [&](Plant plant) {
        struct stat st {};
        if (::lstat(log.c_str(), &st) != 0) return false;
        switch (plant) {
        case Plant::HardLink: return S_ISREG(st.st_mode) && st.st_dev == hostStatus.st_dev && st.st_ino == hostStatus.st_ino;
        case Plant::SymbolicLink: return S_ISLNK(st.st_mode) && fs::read_symlink(log) == host;
        case Plant::Fifo: return S_ISFIFO(st.st_mode);
        }
        return false;
    };
    // Nothing outside the image was written, no backup holds anything but a copy of a form of the log, and
    // what was put under the .evtx's name is there as it was put (else the new empty log is, a file of its own).
    const auto expectNothingFollowed = [&](Plant plant, bool planted) {
        EXPECT_EQ(treeSnapshot(dir / "outside"), outsideBefore) << "the clearing wrote through the planted link";
        std::error_code ec;
        for (const auto& e : fs::directory_iterator(backups, ec)) {
            const std::string bytes = fileBytes(e.path());
            EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(e.path())) && (bytes == evtxBytes || bytes == xmlBytes))
                << e.path() << " is no copy of the log (" << bytes.size() << " bytes)";
        }
        if (planted) {
            EXPECT_TRUE(isThePlant(plant)) << "what was put under the log's name is no longer there as it was";
        } else {
            struct stat st {};
            EXPECT_TRUE(::lstat(log.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_nlink == 1 &&
                        st.st_ino != hostStatus.st_ino && st.st_size > 0 && fileBytes(log) != evtxBytes)
                << "no new empty log under the log's name";
        }
    };
    const std::string changed = "the log changed while it was cleared";

    for (const Plant plant : {Plant::HardLink, Plant::SymbolicLink, Plant::Fifo}) {
        SCOPED_TRACE(plantName(plant));
        {
            SCOPED_TRACE("a planter puts it each time the log is moved away");
            // At most kTrials clearings, and no more than a loaded machine makes within kTrialsBudget (at least
            // kLeastTrials): the plants at set moments below are certain, these come wherever a planter is in
            // time.
            int planted = 0;
            int trials = 0;
            constexpr int kTrials = 20;
            constexpr int kLeastTrials = 3;
            constexpr auto kTrialsBudget = std::chrono::seconds(15);
            const auto budgetEnd = std::chrono::steady_clock::now() + kTrialsBudget;
            while (trials < kTrials && (trials < kLeastTrials || std::chrono::steady_clock::now() < budgetEnd)) {
                ++trials;
                freshLogs();
                Result<fs::path> cleared = makeError("not run");
                bool put = false;
                {
                    Planter planter(logs, "System.evtx", plant, host);
                    cleared = clear();
                    // Counted once the planter stopped: a plant it made is counted by then.
                    planter.stop();
                    put = planter.planted() > 0;
                }
                planted += put;
                expectNothingFollowed(plant, put);
                // The planter puts nothing over an entry: what it put came before the new empty log.
                if (put) {
                    EXPECT_FALSE(cleared.ok()) << "the new empty log was made over what was put under its name";
                } else {
                    EXPECT_TRUE(cleared.ok()) << cleared.error();
                }
                if (!cleared.ok()) {
                    EXPECT_NE(cleared.error().find(changed), std::string::npos) << cleared.error();
                }
                if (HasFailure()) break;
            }
            std::cout << plantName(plant) << " put before the new log in " << planted << " of " << trials << " clearings\n";
        }
        {
            SCOPED_TRACE("put the moment the log was taken out");
            freshLogs();
            bool put = false;
            Result<fs::path> cleared = makeError("not run");
            {
                const RenameWatch watch([&](int folder, const std::string& from, const std::string& to) {
                    if (!put && from == "System.evtx" && to.rfind(".System.evtx.cleared", 0) == 0)
                        put = putPlant(plant, folder, "System.evtx", host);
                });
                cleared = clear();
            }
            ASSERT_TRUE(put) << "the clearing took the log out by no rename of its own";
            expectNothingFollowed(plant, true);
            EXPECT_FALSE(cleared.ok()) << "the new empty log was made over what was put under its name";
            if (!cleared.ok()) {
                EXPECT_NE(cleared.error().find(changed), std::string::npos) << cleared.error();
                const std::string named = "the log's backup is ";
                const size_t at = cleared.error().find(named);
                EXPECT_NE(at, std::string::npos) << cleared.error();
                if (at != std::string::npos) {
                    EXPECT_EQ(fileBytes(cleared.error().substr(at + named.size())), evtxBytes);
                }
            }
        }
        if (plant != Plant::HardLink) {
            SCOPED_TRACE("put before the clearing starts");
            freshLogs();
            fs::remove(log);
            ASSERT_TRUE(putPlant(plant, AT_FDCWD, log.c_str(), host));
            const Result<fs::path> cleared = clear();
            if (plant == Plant::Fifo) {
                ASSERT_TRUE(cleared.ok()) << cleared.error();
                EXPECT_EQ(fileBytes(*cleared), xmlBytes);
                EXPECT_EQ(fs::file_size(xml), 0u) << "no new empty export log";
            } else {
                ASSERT_FALSE(cleared.ok());
                EXPECT_NE(cleared.error().find("outside the system image"), std::string::npos) << cleared.error();
                EXPECT_EQ(fileBytes(xml), xmlBytes);
                std::error_code ec;
                EXPECT_TRUE(fs::is_empty(backups, ec) || ec) << "a backup of a log that was not cleared";
            }
            expectNothingFollowed(plant, true);
        }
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

// The owner of the image puts a regular file of its own under a log's name while the logs are copied
// (at the clearing's question whether to end): the clearing takes out only the files it copied (the same
// device and inode), so the owner's file stays in the image under the log's name and no backup stands for
// it. When the .evtx was taken out already, the new empty log is made all the same.
TEST(EventLogRace, AFileOfTheOwnersPutUnderALogsNameStaysInTheImage) {
    for (const char* replaced : {"System.evtx", "System.xml"}) {
        SCOPED_TRACE(replaced);
        TempDir dir("tovrel-eventlog-race");
        ImageBuilder(dir / "image").windows(WindowsFacts::windows10()).build();
        const fs::path logs = logsFolder(dir / "image");
        fs::create_directories(logs);
        writeSystemLogs(dir / "image");
        const std::string evtxBytes = fileBytes(logs / "System.evtx");
        const std::string xmlBytes = fileBytes(logs / "System.xml");
        const fs::path owners = dir.writeFile("image/Users/owner/mine", "the owner's own file");
        const fs::path backups = dir / "backups";
        const auto image = SystemImage::open(dir / "image").value();

        bool put = false;
        Result<fs::path> cleared = makeError("not run");
        runWithDeadline("the clearing", [&] {
            cleared = clearEventLog(image, "System", backups, {}, [&] {
                if (!put) put = ::rename(owners.c_str(), (logs / replaced).c_str()) == 0;
                return false;
            });
        }, {});
        ASSERT_TRUE(put);
        ASSERT_FALSE(cleared.ok());
        EXPECT_NE(cleared.error().find("the log changed while it was cleared"), std::string::npos) << cleared.error();
        EXPECT_EQ(fileBytes(logs / replaced), "the owner's own file") << "the owner's file left the image";
        std::vector<std::string> kept;
        for (const auto& e : fs::directory_iterator(backups)) kept.push_back(fileBytes(e.path()));
        if (std::string(replaced) == "System.evtx") {
            EXPECT_EQ(fileBytes(logs / "System.xml"), xmlBytes);
            EXPECT_TRUE(kept.empty()) << kept.size() << " backups left of a log that was not cleared";
        } else {
            // The log in use was cleared: its backup is named, an empty log took its place.
            EXPECT_EQ(kept, std::vector<std::string>{evtxBytes});
            EXPECT_NE(cleared.error().find("the log's backup is " + (backups / "System-").string()), std::string::npos)
                << cleared.error();
            auto after = EventLogQuery::open(image, "System", "*");
            ASSERT_TRUE(after.ok()) << after.error();
            EXPECT_EQ(after->size(), 0u);
        }
    }
}

namespace {

// Every entry below `folder`, the folder itself first.
std::vector<fs::path> entriesBelow(const fs::path& folder) {
    std::vector<fs::path> found{folder};
    std::error_code ec;
    for (fs::recursive_directory_iterator it(folder, fs::directory_options::none, ec), end; !ec && it != end; it.increment(ec))
        found.push_back(it->path());
    return found;
}

} // namespace

// A racer of the image's owner exchanges the log with a folder of its own (holding a file) over and over
// while the log is cleared again and again, however each clearing ends (a clearing that wins the race is
// not needed): nothing of the image is ever moved into the data folder, where only regular files lie (the
// backups) in folders that are the user's alone (0700, also the data folder that was there before, 0755);
// the owner's folder stays in the image with its file, and a folder beside the image stays as it was. Two
// clearings are made at set moments. While the racer pauses, one clears the log: its backup is a copy,
// never the log's own file. While one copies the log, the owner exchanges it with the folder: the clearing
// sees the log change and takes nothing of the image out.
TEST(EventLogRace, ALogExchangedWithAFolderIsNeverMovedIntoTheDataFolder) {
    TempDir dir("tovrel-eventlog-race");
    ImageBuilder(dir / "image").windows(WindowsFacts::windows10()).build();
    const fs::path logs = logsFolder(dir / "image");
    const fs::path log = logs / "System.evtx";
    fs::create_directories(logs / "owners");
    std::ofstream(logs / "owners/secret") << "the owner's";
    dir.writeFile("outside/host.evtx", "host bytes");
    const auto outsideBefore = treeSnapshot(dir / "outside");
    const fs::path data = dir / "data/KestrumAssistant";
    fs::create_directories(data);
    fs::permissions(data, fs::perms(0755));
    const fs::path backups = data / "EventLogBackup";
    const auto image = SystemImage::open(dir / "image").value();
    {
        EvtxOptions options;
        options.channel = "System";
        ASSERT_TRUE(writeEvtxFile(log, everydayLog(50, {{dcomSource(), 5}}), options).ok());
    }
    const auto identity = [](const fs::path& entry) {
        struct stat st {};
        return ::lstat(entry.c_str(), &st) == 0 ? std::make_pair(st.st_dev, st.st_ino) : std::make_pair(dev_t(0), ino_t(0));
    };
    // The owner's folder and its file, under either name.
    const std::set<std::pair<dev_t, ino_t>> owners = {identity(logs / "owners"), identity(logs / "owners/secret")};
    const auto logIsTheFolder = [](const fs::path& entry) { return fs::is_directory(fs::symlink_status(entry)); };

    // Whatever is in the data folder is a backup or a private folder of the user's, and neither the
    // owner's folder nor its file nor any of `logFiles` (files of logs in the image); the owner's folder is
    // in the image under one of the two names, and the folder beside the image is as it was.
    const auto expectNothingOfTheImageMoved = [&](const std::set<std::pair<dev_t, ino_t>>& logFiles) {
        for (const fs::path& entry : entriesBelow(data)) {
            const auto status = fs::symlink_status(entry);
            EXPECT_FALSE(owners.count(identity(entry)) || logFiles.count(identity(entry)))
                << entry << " of the image was moved into the data folder";
            if (fs::is_directory(status)) {
                // The data folder that was there is made the user's alone by the clearing that makes the
                // backups folder in it; under a racer every clearing may end before that.
                if (entry != data || fs::exists(fs::symlink_status(backups)))
                    EXPECT_EQ(int(status.permissions() & fs::perms::mask), 0700) << entry;
            } else
                EXPECT_TRUE(fs::is_regular_file(status) && fs::hard_link_count(entry) == 1) << entry << " is no copy";
        }
        const bool inPlace = fileBytes(logs / "owners/secret") == "the owner's" || fileBytes(log / "secret") == "the owner's";
        EXPECT_TRUE(inPlace) << "the owner's folder left the image";
        EXPECT_EQ(treeSnapshot(dir / "outside"), outsideBefore);
    };

    Exchanger racer({{log, logs / "owners"}});
    {
        SCOPED_TRACE("the racer exchanges the log with the folder every 200 us");
        constexpr int kClearings = 300;
        int cleared = 0;
        int changed = 0;
        runWithDeadline("the clearings", [&] {
            for (int n = 0; n < kClearings; ++n) {
                auto backup = clearEventLog(image, "System", backups, data);
                if (backup)
                    ++cleared;
                else if (backup.error().find("the log changed while it was cleared") != std::string::npos)
                    ++changed;
                const auto kept = entriesBelow(backups);   // once a folder is moved in, the clearings end
                if (std::any_of(kept.begin() + 1, kept.end(), [](const fs::path& e) { return fs::is_directory(fs::symlink_status(e)); }))
                    break;
            }
        }, {});
        std::cout << cleared << " of " << kClearings << " clearings made, " << changed
                  << " saw the log change, while the log was exchanged with a folder\n";
        EXPECT_GT(racer.exchanges(), 0u);
        // Checked with the racer paused: an exchange between the reads of the folder's two names would
        // miss it under both.
        racer.pause(logIsTheFolder);
        expectNothingOfTheImageMoved({});
    }
    {
        SCOPED_TRACE("the racer paused");
        ASSERT_TRUE(fs::is_regular_file(fs::symlink_status(log)));
        const std::string bytes = fileBytes(log);
        const auto logFile = identity(log);
        auto backup = clearEventLog(image, "System", backups, data);
        ASSERT_TRUE(backup.ok()) << backup.error();
        EXPECT_EQ(fileBytes(*backup), bytes);
        expectNothingOfTheImageMoved({logFile});
    }
    {
        SCOPED_TRACE("the owner exchanges the log with the folder while it is copied");
        const std::string bytes = fileBytes(log);
        const auto logFile = identity(log);
        bool exchanged = false;
        auto backup = clearEventLog(image, "System", backups, data, [&] {
            if (!exchanged)
                exchanged = ::renameat2(AT_FDCWD, log.c_str(), AT_FDCWD, (logs / "owners").c_str(), RENAME_EXCHANGE) == 0;
            return false;
        });
        ASSERT_TRUE(exchanged);
        ASSERT_FALSE(backup.ok());
        EXPECT_NE(backup.error().find("the log changed while it was cleared"), std::string::npos) << backup.error();
        EXPECT_TRUE(logIsTheFolder(log)) << "the owner's folder is no longer under the log's name";
        EXPECT_EQ(fileBytes(logs / "owners"), bytes) << "the log is no longer under the folder's name";
        expectNothingOfTheImageMoved({logFile});
    }
}

namespace {

constexpr const char* kDeviceLinksVariable = "TOVREL_DEVICE_LINKS";

// What a traced child does: every way a name of the image is opened, with a device behind the name.
void openEveryNameWithADeviceBehindIt(const fs::path& dir) {
    for (const char* link : {"ptmx-link", "null-link"})
        EXPECT_FALSE(ImageFile::open(dir / link).ok()) << link;
    // A device node itself at the name, not a link: /dev is the folder here.
    const Fd devices(::open("/dev", O_PATH | O_DIRECTORY | O_CLOEXEC));
    for (const char* name : {"ptmx", "null"})
        for (const int flags : {O_RDONLY, O_WRONLY, O_RDWR | O_TRUNC, O_WRONLY | O_APPEND})
            EXPECT_FALSE(ImageFile::openAt(devices.get(), name, fs::path("/dev") / name, flags).ok()) << name;

    const auto image = SystemImage::open(dir / "image").value();
    const Registry registry(image);
    EXPECT_FALSE(registry.readString("HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion", "ProductName"));
    EXPECT_FALSE(registry.readString("HKEY_LOCAL_MACHINE\\SYSTEM\\Select", "Current"));
    const fs::path logs = logsFolder(dir / "image");
    EXPECT_FALSE(countEvtxRecords(logs / "Application.evtx").ok());
    // The System log is exchanged with a link to a device while it is queried and checked.
    Exchanger racer({{logs / "System.evtx", logs / "System.evtx.device"}});
    for (int round = 0; round < 40; ++round) {
        if (auto query = EventLogQuery::open(image, "System", "*"))
            while (!query->next(100).empty()) {
            }
        (void)checkEventLogFile(image, "System");
        (void)countEvtxRecords(logs / "System.evtx");
    }
    std::cout << "exchanges=" << racer.exchanges() << std::endl;
}

} // namespace

// Run only as the traced child of the test below.
TEST(EventLogRace, DISABLED_OpensNamesWithADeviceBehindThem) {
    const char* dir = std::getenv(kDeviceLinksVariable);
    ASSERT_NE(dir, nullptr);
    openEveryNameWithADeviceBehindIt(dir);
}

// A link to a character device (/dev/ptmx, whose opening makes a terminal, and /dev/null) under the name of
// a file, a hive and a log, or a device node itself at a name opened in its folder: no open of the suite's
// ever opens the device (the child's opens are traced). Only an open that asks for a mere handle (O_PATH)
// may reach it.
TEST(EventLogRace, ADeviceBehindAnImageNameIsNeverOpened) {
    TempDir dir("tovrel-device-links");
    ImageBuilder(dir / "image").windows(WindowsFacts::windows10()).build();
    const fs::path logs = logsFolder(dir / "image");
    fs::create_directories(logs);
    std::vector<EvtxEntry> entries = everydayLog(30, {{dcomSource(), 5}});
    EvtxOptions options;
    options.channel = "System";
    ASSERT_TRUE(writeEvtxFile(logs / "System.evtx", entries, options).ok());
    fs::create_symlink("/dev/null", logs / "System.evtx.device");
    fs::create_symlink("/dev/ptmx", logs / "Application.evtx");
    const fs::path config = dir / "image/Windows/System32/config";
    fs::remove(config / "SOFTWARE");
    fs::remove(config / "SYSTEM");
    fs::create_symlink("/dev/ptmx", config / "SOFTWARE");
    fs::create_symlink("/dev/null", config / "SYSTEM");
    fs::create_symlink("/dev/ptmx", dir / "ptmx-link");
    fs::create_symlink("/dev/null", dir / "null-link");

    ProcessOptions child;
    child.program = "strace";
    child.arguments = {"-ff", "-qq", "-y", "-e", "trace=open,openat,openat2", "-o", (dir / "trace").string(), "--",
                       fs::read_symlink("/proc/self/exe").string(),
                       "--gtest_filter=EventLogRace.DISABLED_OpensNamesWithADeviceBehindThem",
                       "--gtest_also_run_disabled_tests"};
    child.environment[kDeviceLinksVariable] = dir.path().string();
    // LeakSanitizer cannot work in a traced process.
    const char* asan = std::getenv("ASAN_OPTIONS");
    child.environment["ASAN_OPTIONS"] = std::string(asan ? asan : "") + (asan && *asan ? ":" : "") + "detect_leaks=0";
    auto run = runProcess(child, std::chrono::minutes(3));
    ASSERT_TRUE(run) << run.error() << " (strace is needed: scripts/setup.sh installs it)";
    ASSERT_FALSE(run->timedOut) << "the traced child had not ended after 3 minutes";
    ASSERT_TRUE(run->status.exited() && run->status.code == 0) << run->stdoutText << run->stderrText;
    ASSERT_NE(run->stdoutText.find("exchanges="), std::string::npos) << run->stdoutText << run->stderrText;

    // Each line: "openat(AT_FDCWD</here>, \"name\", FLAGS) = 3</the/file>", the file opened named as the
    // kernel names it (a device by its place under /dev, whatever link led to it).
    std::vector<std::string> opened;
    int tracedNames = 0;
    for (const auto& file : fs::directory_iterator(dir.path())) {
        if (file.path().filename().string().rfind("trace.", 0) != 0) continue;
        std::ifstream in(file.path());
        for (std::string line; std::getline(in, line);) {
            if (line.find("ptmx-link") != std::string::npos || line.find("System.evtx") != std::string::npos) ++tracedNames;
            const size_t result = line.rfind(") = ");
            const size_t named = line.find('<', result);
            if (result == std::string::npos || named == std::string::npos || line.compare(named, 6, "</dev/") != 0) continue;
            if (line.find("O_PATH") < result) continue;
            const size_t quote = line.find('"');
            if (quote != std::string::npos && line.compare(quote + 1, 5, "/dev/") == 0) continue;   // by its own name
            opened.push_back(line);
        }
    }
    EXPECT_GT(tracedNames, 0) << "the child's opens were not traced";
    for (const std::string& line : opened) ADD_FAILURE() << "a device was opened through a name of the image: " << line;
}
