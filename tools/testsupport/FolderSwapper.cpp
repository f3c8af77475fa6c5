/*
 * Exchanges a folder with a symbolic link to another folder, over and over on a background thread,
 * counting successful swaps in an atomic. The constructor waits for the first swap. stop sets the
 * flag, joins the thread, and puts the folder back under its name. treeSnapshot records a tree for
 * before-and-after comparison.
 */
#include "testsupport/FolderSwapper.h"

#include <fcntl.h>
#include <stdio.h>

#include <chrono>
#include <functional>
#include <stdexcept>
#include <system_error>

#include "testsupport/TempDir.h"

namespace testsupport {

namespace fs = std::filesystem;

namespace {

bool exchange(const fs::path& a, const fs::path& b) {
    // Both names are exchanged in one atomic step, and both must exist; any failure returns false.
    return ::renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE) == 0;
}

} // namespace

FolderSwapper::FolderSwapper(fs::path folder, const fs::path& outside)
    : m_folder(std::move(folder)), m_link(m_folder.string() + ".swap") {
    fs::create_directory_symlink(outside, m_link);
    m_thread = std::thread([this] { run(); });
    // A generous limit, reached only when swapping cannot work at all (the file system cannot exchange).
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (m_swaps.load() == 0 && std::chrono::steady_clock::now() < limit) std::this_thread::yield();
    // A throwing constructor skips the destructor, and a still-joinable std::thread would
    // terminate the program, so stop must join first.
    if (m_swaps.load() == 0) {
        stop();
        throw std::runtime_error("cannot swap " + m_folder.string() + " with a link");
    }
}

FolderSwapper::~FolderSwapper() { stop(); }

void FolderSwapper::run() {
    while (!m_stop.load(std::memory_order_relaxed)) {
        if (exchange(m_folder, m_link)) m_swaps.fetch_add(1, std::memory_order_relaxed);
    }
}

void FolderSwapper::stop() {
    if (!m_thread.joinable()) return;
    m_stop = true;
    m_thread.join();
    // After an odd number of swaps the link holds the folder's name, so one more exchange restores
    // it.
    if (fs::is_symlink(m_folder)) exchange(m_folder, m_link);
    std::error_code ec;
    if (fs::is_symlink(fs::symlink_status(m_link, ec))) fs::remove(m_link, ec);
}

std::map<std::string, std::string> treeSnapshot(const fs::path& folder) {
    std::map<std::string, std::string> entries;
    std::error_code ec;
    // Errors end the walk quietly; a missing folder gives an empty map.
    for (auto it = fs::recursive_directory_iterator(folder, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec)) {
        const std::string name = fs::relative(it->path(), folder).string();
        if (it->is_symlink()) {
            entries[name] = "link to " + fs::read_symlink(it->path()).string();
        } else if (it->is_directory()) {
            entries[name] = "folder";
        } else {
            const std::string bytes = fileBytes(it->path());
            // std::hash is implementation-defined, so snapshots only compare within one build.
            entries[name] = std::to_string(bytes.size()) + " bytes, hash " + std::to_string(std::hash<std::string>{}(bytes));
        }
    }
    return entries;
}

} // namespace testsupport
