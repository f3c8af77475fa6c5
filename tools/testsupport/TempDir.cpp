/*
 * Makes a folder with a unique name under the platform temp folder, keeps its path, and on
 * destruction removes the whole tree. Before removing, it gives the owner full rights on each
 * subfolder, and any errors are ignored. writeFile and fileBytes write and read raw bytes. A
 * moved-from object holds an empty path, so its destructor does nothing.
 */
#include "testsupport/TempDir.h"

#include <stdlib.h>

#include <fstream>
#include <sstream>
#include <stdexcept>
#include <system_error>
#include <vector>

#include "folders/UserFolders.h"

namespace testsupport {

namespace fs = std::filesystem;

TempDir::TempDir(const std::string& prefix) {
    const fs::path base = platform::tempFolder();
    std::string pattern = (base / (prefix + "-XXXXXX")).string();
    // mkdtemp replaces the six X's in place, so it needs a writable copy ending in NUL. For
    // example, "/tmp/tovrel-test-XXXXXX" becomes something like "/tmp/tovrel-test-Ab12Cd".
    std::vector<char> buf(pattern.begin(), pattern.end());
    buf.push_back('\0');
    if (!mkdtemp(buf.data())) throw std::runtime_error("cannot create a temporary folder under " + base.string());
    m_path = buf.data();
}

TempDir::~TempDir() {
    if (m_path.empty()) return;
    std::error_code ec;
    // Tests may leave read-only folders behind; make them writable so the removal gets everything.
    for (auto it = fs::recursive_directory_iterator(m_path, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec)) {
        std::error_code ignored;
        // is_directory follows links, so symlinks are skipped to avoid changing permissions on
        // folders outside the tree.
        if (it->is_directory(ignored) && !it->is_symlink(ignored))
            fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ignored);
    }
    fs::remove_all(m_path, ec);
}

// Clearing the source path leaves the moved-from destructor nothing to remove.
TempDir::TempDir(TempDir&& other) noexcept : m_path(std::move(other.m_path)) { other.m_path.clear(); }

fs::path TempDir::writeFile(const fs::path& relative, const std::string& content) const {
    const fs::path target = m_path / relative;
    fs::create_directories(target.parent_path());
    std::ofstream out(target, std::ios::binary | std::ios::trunc);
    out.write(content.data(), static_cast<std::streamsize>(content.size()));
    // This also catches a file that could not be opened, because then the stream is already
    // failed.
    if (!out) throw std::runtime_error("cannot write " + target.string());
    return target;
}

std::string fileBytes(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

} // namespace testsupport
