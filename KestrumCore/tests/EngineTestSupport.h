#pragma once
// Helpers of the engine tests: a private temporary folder, scoped environment variables, a wait for a
// state, a repair on a host thread of its own, an image that its owner swaps under a task, and what a
// program leaves running.
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include "testsupport/LeftoverProcesses.h"

namespace enginetest {

class TempFolder {
public:
    TempFolder() {
        std::random_device rd;
        const char* base = std::getenv("TMPDIR");
        m_path = std::filesystem::path(base && *base ? base : "/tmp") /
                 ("engine-test-" + std::to_string(::getpid()) + "-" + std::to_string(rd()));
        std::filesystem::create_directories(m_path);
    }
    ~TempFolder() {
        std::error_code ec;
        std::filesystem::permissions(m_path, std::filesystem::perms::owner_all, ec);
        std::filesystem::remove_all(m_path, ec);
    }
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;
    const std::filesystem::path& path() const { return m_path; }

private:
    std::filesystem::path m_path;
};

class ScopedEnv {
public:
    ScopedEnv(const char* name, const std::string& value) : m_name(name) {
        if (const char* old = std::getenv(name)) m_old = old;
        ::setenv(name, value.c_str(), 1);
    }
    ~ScopedEnv() {
        if (m_old)
            ::setenv(m_name.c_str(), m_old->c_str(), 1);
        else
            ::unsetenv(m_name.c_str());
    }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    std::string m_name;
    std::optional<std::string> m_old;
};

// Polls `done` until it holds or `limit` has passed; whether it held. The limit is for a real fault only.
inline bool waitUntil(const std::function<bool()>& done, std::chrono::steady_clock::duration limit = std::chrono::seconds(60)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() >= deadline) return done();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// A repair run on a host thread of its own, for a test that stops it. A stop has a deadline of its own:
// returnsWithin waits that long for the repair's answer, and when it does not come calls `unblock`
// (stopping the slow file server, say) so that the repair returns and its thread is joined all the same,
// then answers false. The destructor joins the thread.
class RepairThread {
public:
    explicit RepairThread(std::function<int32_t()> repair)
        : m_thread([this, repair = std::move(repair)] {
              const int32_t status = repair();
              std::lock_guard lock(m_lock);
              m_status = status;
              m_returned = true;
              m_changed.notify_all();
          }) {}
    ~RepairThread() {
        if (m_thread.joinable()) m_thread.join();
    }
    RepairThread(const RepairThread&) = delete;
    RepairThread& operator=(const RepairThread&) = delete;

    bool returnsWithin(std::chrono::steady_clock::duration deadline, const std::function<void()>& unblock) {
        bool returned;
        {
            std::unique_lock lock(m_lock);
            returned = m_changed.wait_for(lock, deadline, [this] { return m_returned; });
        }
        if (!returned && unblock) unblock();
        m_thread.join();
        return returned;
    }
    // The repair's answer, once it has returned.
    int32_t status() {
        std::lock_guard lock(m_lock);
        return m_status;
    }

private:
    std::mutex m_lock;
    std::condition_variable m_changed;
    bool m_returned = false;
    int32_t m_status = 0;
    std::thread m_thread;   // last: it may use the members above as soon as it runs
};

// How long a test gives a stop to end a repair under way: the stop takes effect at the download's next
// turn, so a few seconds are plenty even on a loaded machine.
inline constexpr std::chrono::seconds kStopDeadline{10};

// How long a test gives a download that a server feeds without end to fail at its ceiling: the largest
// ceiling a test sets is 68 MiB over the loopback, seconds even on a loaded machine. A download that runs
// past its ceiling would run on until the server is stopped.
inline constexpr std::chrono::seconds kCeilingDeadline{120};

// What a folder holds, entry by entry: a file's bytes, a link's target, or that it is a folder.
inline std::map<std::string, std::string> folderSnapshot(const std::filesystem::path& folder) {
    namespace fs = std::filesystem;
    std::map<std::string, std::string> out;
    for (const auto& e : fs::recursive_directory_iterator(folder)) {
        const std::string name = e.path().lexically_relative(folder).string();
        if (e.is_symlink()) {
            out[name] = "link to " + fs::read_symlink(e.path()).string();
        } else if (e.is_directory()) {
            out[name] = "folder";
        } else {
            std::ifstream in(e.path(), std::ios::binary);
            out[name] = std::string((std::istreambuf_iterator<char>(in)), {});
        }
    }
    return out;
}

// The entries of `folder` added, removed or changed since `before` was taken, by name.
inline std::vector<std::string> changedEntries(const std::map<std::string, std::string>& before,
                                               const std::filesystem::path& folder) {
    const auto now = folderSnapshot(folder);
    std::vector<std::string> changed;
    for (const auto& [name, content] : now) {
        auto was = before.find(name);
        if (was == before.end() || was->second != content) changed.push_back(name);
    }
    for (const auto& [name, content] : before)
        if (!now.count(name)) changed.push_back(name + " (removed)");
    return changed;
}

// How the image that the setting names becomes another folder after a task has started on it: the link
// standing for a Wine prefix's "dosdevices/c:" pointed at another image, or the image's own folder moved
// away and another image put at its path.
enum class ImageSwap { LinkRepointed, FolderMovedAndReplaced };

inline const char* imageSwapName(ImageSwap swap) {
    return swap == ImageSwap::LinkRepointed ? "the link pointed at another image"
                                            : "the image's folder moved and another put at its path";
}

// The link of ImageSwap::LinkRepointed, in the test's folder `dir`.
inline std::filesystem::path imageLink(const std::filesystem::path& dir) { return dir / "prefix/dosdevices/c:"; }

// Names `image` in TOVREL_SYSTEM_DRIVE as `swap` needs it, before the task starts: through a link made in
// `dir`, or by its own path.
inline std::unique_ptr<ScopedEnv> nameImage(const std::filesystem::path& dir, const std::filesystem::path& image,
                                            ImageSwap swap) {
    if (swap == ImageSwap::FolderMovedAndReplaced)
        return std::make_unique<ScopedEnv>("TOVREL_SYSTEM_DRIVE", image.string());
    std::filesystem::create_directories(imageLink(dir).parent_path());
    std::filesystem::create_directory_symlink(image, imageLink(dir));
    return std::make_unique<ScopedEnv>("TOVREL_SYSTEM_DRIVE", imageLink(dir).string());
}

struct SwappedImage {
    std::filesystem::path held;    // the folder the task was started on
    std::filesystem::path other;   // the folder the setting names now
};

// Makes the setting name another image, as the image's owner would. The other image is a copy of the image,
// or, for a re-pointed link, what `makeOther` lays out at the path it is given.
inline SwappedImage swapImage(const std::filesystem::path& dir, const std::filesystem::path& image, ImageSwap swap,
                              const std::function<void(const std::filesystem::path&)>& makeOther = nullptr) {
    namespace fs = std::filesystem;
    if (swap == ImageSwap::LinkRepointed) {
        const fs::path other = dir / "other";
        if (makeOther)
            makeOther(other);
        else
            fs::copy(image, other, fs::copy_options::recursive);
        fs::remove(imageLink(dir));
        fs::create_directory_symlink(other, imageLink(dir));
        return {image, other};
    }
    const fs::path moved = dir / "image-moved";
    fs::rename(image, moved);
    fs::copy(moved, image, fs::copy_options::recursive);
    return {moved, image};
}

// Damaged copies of a real hive file, made in place: the ways a SYSTEM or SOFTWARE hive of a PC that was
// switched off in a write, or of a failing disk, looks to a reader.
enum class HiveDamage { HeaderOnly, ZeroedBins, Missing };
inline void damageHive(const std::filesystem::path& hive, HiveDamage damage) {
    switch (damage) {
    case HiveDamage::HeaderOnly:   // cut after its 4 KiB base block
        std::filesystem::resize_file(hive, 4096);
        break;
    case HiveDamage::ZeroedBins: {   // base block intact, every key cell gone
        const auto size = std::filesystem::file_size(hive);
        std::filesystem::resize_file(hive, 4096);
        std::filesystem::resize_file(hive, size);
        break;
    }
    case HiveDamage::Missing:
        std::filesystem::remove(hive);
        break;
    }
}

// What a program of a test leaves running as it ends: a child in a session of its own (setsid), with a
// marker of the object's own in its command line, by which a test finds it. Each child ends by itself after
// kLifetime, within a second or two once the test process has gone, and when the object goes.
class SessionLeftovers {
public:
    static constexpr std::chrono::seconds kLifetime{50};
    // How long a test waits for an order to end them to be carried out: well short of their lifetime, so
    // that a child that ends by itself never passes for one that was ended.
    static constexpr std::chrono::seconds kOrderLimit{20};

    explicit SessionLeftovers(const std::filesystem::path& folder) : m_ready(folder / "leftovers-up") {
        static std::atomic<int> count{0};
        m_marker = "tovrel-leftover-" + std::to_string(::getpid()) + "-" + std::to_string(++count);
    }
    ~SessionLeftovers() {
        for (int round = 0; round < 100 && !running().empty(); ++round) {
            for (pid_t pid : running()) ::kill(pid, SIGKILL);
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }
    SessionLeftovers(const SessionLeftovers&) = delete;
    SessionLeftovers& operator=(const SessionLeftovers&) = delete;

    // POSIX sh text that starts one such child, waits (30 s at most) until it runs, and goes on.
    std::string startScript() const {
        const std::string ready = quoted(m_ready.string());
        return "b=$(cat " + ready + " 2>/dev/null | wc -l)\n"
               "setsid sh -c 'echo up >> \"$1\"; n=0; while [ $n -lt " + std::to_string(kLifetime.count()) + " ] && kill -0 " + std::to_string(::getpid()) +
               " 2>/dev/null; do sleep 1; n=$((n+1)); done' " + m_marker + " " + ready + " </dev/null >/dev/null 2>&1 &\n"
               "n=0; while [ \"$(cat " + ready + " 2>/dev/null | wc -l)\" -le \"$b\" ] && [ $n -lt 1500 ]; do"
               " sleep 0.02; n=$((n+1)); done\n";
    }
    // Writes at `file` a Windows runner that leaves such a child behind each program it runs, as Wine
    // leaves its server, and then becomes `runner`; its path.
    std::string writeRunner(const std::filesystem::path& file, const std::string& runner) const {
        {
            std::ofstream out(file, std::ios::binary | std::ios::trunc);
            out << "#!/bin/sh\n" << startScript() << "exec " << quoted(runner) << " \"$@\"\n";
        }
        std::filesystem::permissions(file, std::filesystem::perms::owner_all);
        return file.string();
    }

    // The children that run (a zombie has no command line).
    std::vector<pid_t> running() const {
        std::vector<pid_t> found;
        std::error_code ec;
        for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
            const std::string name = entry.path().filename().string();
            if (name.find_first_not_of("0123456789") != std::string::npos) continue;
            const std::string line = testsupport::rawCommandLineOf(static_cast<pid_t>(std::stol(name)));
            // Its $0: the marker as a word of its own, not inside a script that names it.
            if (line.find(std::string(1, '\0') + m_marker + std::string(1, '\0')) != std::string::npos)
                found.push_back(static_cast<pid_t>(std::stol(name)));
        }
        return found;
    }

private:
    static std::string quoted(const std::string& text) {
        std::string out = "'";
        for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
        return out + "'";
    }

    std::filesystem::path m_ready;
    std::string m_marker;
};

} // namespace enginetest
