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

// The first private folder may be a link that its user put there to keep the data on another disk. It is
// followed only when it is the effective user's own link: its owner is read from the link itself before the
// folder it leads to is opened and again afterwards, so a link put in its place meanwhile is not followed
// unnoticed (a link's target never changes; a new link is a new entry). Answers -1 with errno set, EPERM
// for a link of someone else, ENOTDIR where no link is there.
Fd openOwnLink(int parent, const char* name) {
    const uid_t user = ::geteuid();
    struct stat before {}, after {};
    if (::fstatat(parent, name, &before, AT_SYMLINK_NOFOLLOW) != 0) return Fd();
    if (!S_ISLNK(before.st_mode)) {
        errno = ENOTDIR;
        return Fd();
    }
    if (before.st_uid != user) {
        errno = EPERM;
        return Fd();
    }
    Fd opened(::openat(parent, name, O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (opened.get() < 0) return opened;
    const bool same = ::fstatat(parent, name, &after, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(after.st_mode) &&
                      after.st_uid == user && after.st_ino == before.st_ino && after.st_dev == before.st_dev;
    if (same) return opened;
    opened = Fd();
    errno = EPERM;
    return Fd();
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
    bool firstName = true;
    for (const std::string& name : names) {
        shown /= name;
        const int parent = at.get() < 0 ? AT_FDCWD : at.get();
        if (::mkdirat(parent, name.c_str(), kPrivate) != 0 && errno != EEXIST) return failed(shown, std::strerror(errno));
        Fd next(::openat(parent, name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        bool linked = false;
        if (next.get() < 0 && firstName && (errno == ENOTDIR || errno == ELOOP)) {
            next = openOwnLink(parent, name.c_str());
            linked = next.get() >= 0;
        }
        if (next.get() < 0) {
            const int err = errno;
            if (err == ENOTDIR || err == ELOOP || err == EPERM) return failed(shown, "a link or no folder is there");
            return failed(shown, std::strerror(err));
        }
        firstName = false;
        struct stat st {};
        if (::fstat(next.get(), &st) != 0) return failed(shown, std::strerror(errno));
        if (!S_ISDIR(st.st_mode)) return failed(shown, "a link or no folder is there");
        // Where the user's link leads to a folder of someone else, that folder is used as it is.
        const bool ours = !linked || st.st_uid == ::geteuid();
        if (ours && (st.st_mode & 07777) != kPrivate) {
            // An O_PATH handle takes no fchmod; its /proc entry is the folder itself, not its name.
            const std::string self = "/proc/self/fd/" + std::to_string(next.get());
            if (::chmod(self.c_str(), kPrivate) != 0) return failed(shown, std::strerror(errno));
        }
        at = std::move(next);
    }
    return at;
}

} // namespace platform
