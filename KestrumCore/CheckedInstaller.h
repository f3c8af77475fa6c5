#pragma once
// A downloaded installer or update package as it is run: copied into a folder of the engine's data folder
// that only this user can write, and checked with the trust check there. The file that runs is the copy
// that passed the check, whatever happens to the download folder meanwhile. The copy goes with the object.
#include <filesystem>
#include <memory>
#include <string>

#include "FileSystem.h"

namespace kestrum {

class CheckedInstaller {
public:
    // The checked copy of `file`; null, with `reason` set, when the file is missing or empty, cannot be
    // copied, or does not pass the trust check.
    static std::unique_ptr<CheckedInstaller> prepare(IFileSystem& fileSystem, const std::string& file,
                                                     std::string& reason);
    ~CheckedInstaller();
    CheckedInstaller(const CheckedInstaller&) = delete;
    CheckedInstaller& operator=(const CheckedInstaller&) = delete;

    // Host path of the copy; it keeps the file name of the original.
    std::string path() const { return m_file.string(); }

private:
    CheckedInstaller(std::filesystem::path folder, std::filesystem::path file)
        : m_folder(std::move(folder)), m_file(std::move(file)) {}
    std::filesystem::path m_folder;
    std::filesystem::path m_file;
};

// True when `file` exists, is not empty and passes the trust check (a cached installer worth reusing).
bool isTrustedFile(const std::string& file);

} // namespace kestrum
