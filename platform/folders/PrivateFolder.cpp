#include "PrivateFolder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

namespace platform {

namespace fs = std::filesystem;

namespace {

constexpr mode_t kPrivate = 0700;

fs::path withoutTrailingSeparator(const fs::path& path) {
    fs::path p = path.lexically_normal();
    if (!p.has_filename() && p.has_parent_path() && p != p.root_path()) p = p.parent_path();
    return p;
}

Error failed(const fs::path& path, const std::string& why) {
    return makeError("cannot make the private folder " + path.string() + ": " + why);
}

} // namespace

Result<Fd> openPrivateFolder(const fs::path& folderGiven, const fs::path& privateGiven) {
    const fs::path folder = withoutTrailingSeparator(folderGiven);
    const fs::path first = privateGiven.empty() ? folder : withoutTrailingSeparator(privateGiven);
    if (folder.empty() || !first.has_filename() || first.filename() == "..")
        return failed(folder, "no folder name");
    // The folders from `first` down to `folder`, by name.
    std::vector<std::string> names;
    {
        auto f = folder.begin(), p = first.begin();
        for (; p != first.end(); ++p, ++f)
            if (f == folder.end() || *f != *p) return failed(folder, first.string() + " is not on its way");
        names.push_back(first.filename().string());
        for (; f != folder.end(); ++f) {
            if (*f == "..") return failed(folder, "\"..\" on the way");
            if (*f != ".") names.push_back(f->string());
        }
    }

    // Above the private part: the user's own folders, where links may lead elsewhere on purpose.
    const fs::path base = first.parent_path();
    Fd at;
    if (!base.empty()) {
        fs::path made;
        for (const auto& part : base) {
            made /= part;
            if (::mkdir(made.c_str(), kPrivate) != 0 && errno != EEXIST) return failed(made, std::strerror(errno));
        }
        at = Fd(::open(base.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
        if (at.get() < 0) return failed(base, std::strerror(errno));
    }

    fs::path shown = base;
    for (const std::string& name : names) {
        shown /= name;
        const int parent = at.get() < 0 ? AT_FDCWD : at.get();
        if (::mkdirat(parent, name.c_str(), kPrivate) != 0 && errno != EEXIST) return failed(shown, std::strerror(errno));
        Fd next(::openat(parent, name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (next.get() < 0) {
            const int err = errno;
            if (err == ENOTDIR || err == ELOOP) return failed(shown, "a link or no folder is there");
            return failed(shown, std::strerror(err));
        }
        struct stat st {};
        if (::fstat(next.get(), &st) != 0) return failed(shown, std::strerror(errno));
        if (!S_ISDIR(st.st_mode)) return failed(shown, "a link or no folder is there");
        if ((st.st_mode & 07777) != kPrivate) {
            // An O_PATH handle takes no fchmod; its /proc entry is the folder itself, not its name.
            const std::string self = "/proc/self/fd/" + std::to_string(next.get());
            if (::chmod(self.c_str(), kPrivate) != 0) return failed(shown, std::strerror(errno));
        }
        at = std::move(next);
    }
    return at;
}

} // namespace platform
