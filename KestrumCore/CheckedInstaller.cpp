/*
 * Copies a downloaded installer into a private place and checks it there before it is run. prepare
 * rejects a missing or empty file and needs a data folder. It opens a private "run" folder inside
 * the data folder and makes a fresh mkdtemp folder in it. It copies the file there, sets
 * owner-only permissions and runs the Authenticode check on the copy. The object owns that folder,
 * and its destructor removes the folder with everything in it. Each failing step returns null with
 * `reason` set.
 */
#include "CheckedInstaller.h"

#include <cstdlib>
#include <system_error>
#include <vector>

#include "folders/PrivateFolder.h"
#include "trust/TrustCheck.h"

namespace kestrum {

namespace fs = std::filesystem;

std::unique_ptr<CheckedInstaller> CheckedInstaller::prepare(IFileSystem& fileSystem, const std::string& file,
                                                            std::string& reason) {
    std::error_code ec;
    if (file.empty() || !fs::is_regular_file(file, ec) || fs::file_size(file, ec) == 0) {
        reason = "no installer file at " + file;
        return nullptr;
    }
    const std::string data = fileSystem.dataDir();
    if (data.empty()) {
        reason = "no data folder for the installer";
        return nullptr;
    }
    const fs::path runs = fs::path(data) / "run";
    if (auto made = platform::openPrivateFolder(runs, data); !made) {
        reason = made.error();
        return nullptr;
    }
    std::string pattern = (runs / "XXXXXX").string();
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    if (!::mkdtemp(buffer.data())) {   // mode 0700: nobody else can put a file into it
        reason = "cannot make a folder in " + runs.string();
        return nullptr;
    }
    const fs::path folder(buffer.data());
    const fs::path copy = folder / fs::path(file).filename();
    // The object is built before the copy, so a failed copy or a failed check drops the
    // unique_ptr, and the destructor removes the new folder.
    std::unique_ptr<CheckedInstaller> installer(new CheckedInstaller(folder, copy));
    if (!fs::copy_file(file, copy, ec)) {
        reason = "cannot copy " + file + ": " + ec.message();
        return nullptr;
    }
    fs::permissions(copy, fs::perms::owner_read | fs::perms::owner_write | fs::perms::owner_exec, ec);
    auto verdict = platform::checkAuthenticode(copy);
    if (!verdict) {
        reason = file + " is not trusted: " + verdict.reason;
        return nullptr;
    }
    return installer;
}

CheckedInstaller::~CheckedInstaller() {
    std::error_code ec;
    fs::remove_all(m_folder, ec);
}

// Unlike prepare, this checks the file where it lies, with no copy and no private folder.
bool isTrustedFile(const std::string& file) {
    std::error_code ec;
    if (!fs::is_regular_file(file, ec) || fs::file_size(file, ec) == 0) return false;
    return platform::checkAuthenticode(file).trusted;
}

} // namespace kestrum
