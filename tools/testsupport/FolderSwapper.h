#pragma once
// A program that swaps a folder of the system image with a symbolic link to a folder outside it, over and
// over (renameat2 with RENAME_EXCHANGE), as one running in the image as its owner could while the suite
// repairs it with more rights. Tests run the suite's writes meanwhile and compare the outside folder's
// content before and after with `treeSnapshot`.
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <thread>

namespace testsupport {

class FolderSwapper {
public:
    // Puts a link to `outside` beside `folder` and swaps the two on a thread of its own until stop(); returns
    // once the first swap has been made.
    FolderSwapper(std::filesystem::path folder, const std::filesystem::path& outside);
    ~FolderSwapper();
    FolderSwapper(const FolderSwapper&) = delete;
    FolderSwapper& operator=(const FolderSwapper&) = delete;

    // Ends the swapping, puts the folder back under its name and removes the link.
    void stop();
    uint64_t swaps() const { return m_swaps.load(); }

private:
    void run();

    std::filesystem::path m_folder;
    std::filesystem::path m_link;
    std::atomic<bool> m_stop{false};
    std::atomic<uint64_t> m_swaps{0};
    std::thread m_thread;
};

// Every entry below `folder` by relative path: its kind, and for a file its size and a hash of its bytes.
std::map<std::string, std::string> treeSnapshot(const std::filesystem::path& folder);

} // namespace testsupport
