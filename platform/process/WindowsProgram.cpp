#include "process/WindowsProgram.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <optional>

#include <sys/stat.h>
#include <unistd.h>

#include "core/Settings.h"
#include "folders/UserFolders.h"
#include "paths/ImageFile.h"

namespace platform {
namespace fs = std::filesystem;

namespace {

bool endsWithExe(std::string_view name) {
    if (name.size() < 4) return false;
    std::string tail(name.substr(name.size() - 4));
    std::transform(tail.begin(), tail.end(), tail.begin(), [](unsigned char c) { return std::tolower(c); });
    return tail == ".exe";
}

// The name as given first, then with the ".exe" suffix added or taken away.
std::array<std::string, 2> exeVariants(std::string_view name) {
    std::string given(name);
    return {given, endsWithExe(name) ? given.substr(0, given.size() - 4) : given + ".exe"};
}

bool isRegularFile(const fs::path& p) {
    std::error_code ec;
    return fs::is_regular_file(p, ec);
}

// The path as written (absolute, ".." taken away) and with every link resolved, when that can be told.
std::vector<fs::path> spellings(const fs::path& p) {
    std::error_code ec;
    std::vector<fs::path> out{fs::absolute(p, ec).lexically_normal()};
    const fs::path resolved = fs::weakly_canonical(p, ec);
    if (!ec) out.push_back(resolved);
    return out;
}

bool isWithin(const fs::path& file, const fs::path& folder) {
    const fs::path relative = file.lexically_relative(folder);
    return !relative.empty() && *relative.begin() != "..";
}

bool anyWithin(const fs::path& file, const fs::path& folder) {
    for (const auto& f : spellings(file))
        for (const auto& d : spellings(folder))
            if (isWithin(f, d)) return true;
    return false;
}

// A file directly in the suite's program folder, both as written and resolved: one of the suite's own.
bool isSuiteProgram(const fs::path& file) {
    const fs::path folder = programFolder();
    if (folder.empty()) return false;
    const auto fileSpellings = spellings(file);
    const auto folderSpellings = spellings(folder);
    for (const auto& f : fileSpellings) {
        bool direct = false;
        for (const auto& d : folderSpellings) direct = direct || f.parent_path() == d;
        if (!direct) return false;
    }
    return true;
}

bool sameFolder(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// The image a start through the runner is for: the one given, else the one the calling thread's work holds
// (on a thread without a scope, the image the setting names now). None when there is no image at all.
std::optional<SystemImage> imageOfTheStart(const SystemImage* image) {
    if (image) return *image;
    const HeldImage held = holdImage();
    if (held && *held) return **held;
    return std::nullopt;
}

// A runner finds C: by a name of its own (a Wine prefix's "dosdevices/c:", which is what the setting names),
// and a program of the image by its path below the image's path: both must still lead to the folder held,
// or the runner would work on another one. Compared by device and inode, the links on the way resolved now.
Status stillTheImageNamed(const std::optional<SystemImage>& image) {
    const std::string named = settings::get(settings::kSystemDrive);
    struct stat now {};
    const bool namesFolder = !named.empty() && ::stat(named.c_str(), &now) == 0 && S_ISDIR(now.st_mode);
    if (!image) {
        // Work that found no image must not run on one that has appeared since.
        if (namesFolder) return makeError(kSystemImageChanged);
        return Status::success();
    }
    struct stat held {};
    struct stat atItsPath {};
    if (::fstat(image->rootHandle(), &held) != 0) return makeError(kSystemImageChanged);
    if (!named.empty() && !(namesFolder && sameFolder(now, held))) return makeError(kSystemImageChanged);
    if (::stat(image->root().c_str(), &atItsPath) != 0 || !sameFolder(atItsPath, held))
        return makeError(kSystemImageChanged);
    return Status::success();
}

Result<ProcessOptions> throughRunner(ProcessOptions options, const fs::path& file, const std::string& what,
                                     const SystemImage* image) {
    const std::string runner = settings::windowsRunner();
    if (runner.empty())
        return makeError("cannot start \"" + file.string() + "\": " + what +
                         " and no Windows runner is configured (" + settings::kWindowsRunner + ")");
    auto runnerPath = findInPath(runner);
    if (!runnerPath)
        return makeError("cannot start \"" + file.string() + "\" through the Windows runner: " + runnerPath.error());
    const std::optional<SystemImage> held = imageOfTheStart(image);
    if (Status same = stillTheImageNamed(held); !same) return Error{same.error()};
    // The runner is told the folder held rather than left to the setting it inherits, which names that
    // folder only through links, or not at all when the image was given.
    if (held) options.environment[settings::kSystemDrive] = held->root().string();
    options.arguments.insert(options.arguments.begin(), file.string());
    options.program = *runnerPath;
    return options;
}

} // namespace

bool isInsideSystemImage(const fs::path& file, const SystemImage* image) {
    if (isSuiteProgram(file)) return false;
    if (image && anyWithin(file, image->root())) return true;
    auto configured = SystemImage::fromEnvironment();
    return configured && anyWithin(file, configured->root());
}

bool runsThroughRunner(const fs::path& file, const SystemImage* image) {
    return isInsideSystemImage(file, image) || programKind(file) == ProgramKind::WindowsPE;
}

ProgramKind programKind(const fs::path& file) {
    // The program may lie in the image: opened so that a FIFO put under its name cannot block the look.
    auto in = ImageFile::open(file);
    if (!in) return ProgramKind::Unknown;
    char head[4] = {};
    ssize_t got = 0;
    do got = ::pread(in->fd(), head, sizeof head, 0);
    while (got < 0 && errno == EINTR);
    if (got < 2) return ProgramKind::Unknown;
    if (got == 4 && head[0] == '\x7f' && head[1] == 'E' && head[2] == 'L' && head[3] == 'F')
        return ProgramKind::HostExecutable;
    if (head[0] == '#' && head[1] == '!') return ProgramKind::HostExecutable;
    if (head[0] == 'M' && head[1] == 'Z') return ProgramKind::WindowsPE;
    return ProgramKind::Unknown;
}

Result<fs::path> findWindowsProgram(const SystemImage& image, std::string_view program) {
    if (program.empty()) return makeError("no program given");
    const bool isPath = program.find_first_of("\\/:") != std::string_view::npos;
    std::vector<std::string> candidates;
    if (isPath) {
        for (auto& v : exeVariants(program)) candidates.push_back(v);
    } else {
        for (const char* folder : {"C:\\Windows\\System32\\", "C:\\Windows\\"})
            for (auto& v : exeVariants(program)) candidates.push_back(folder + v);
    }
    for (const auto& candidate : candidates) {
        auto resolved = image.resolve(candidate);
        if (!resolved) {
            if (isPath) return makeError("cannot start \"" + std::string(program) + "\": " + resolved.error());
            continue;
        }
        if (isRegularFile(*resolved)) return *resolved;
    }
    return makeError("Windows program \"" + std::string(program) + "\" not found in the system image " +
                     image.root().string());
}

Result<ProcessOptions> prepareLaunch(ProcessOptions options, const SystemImage* image) {
    auto found = findInPath(options.program.string());
    if (!found) return Error{found.error()};
    const fs::path file = fs::absolute(*found);
    options.program = file;
    if (isInsideSystemImage(file, image))
        return throughRunner(std::move(options), file,
                             "it lies in the system image, so it runs only as a Windows program, whatever it holds,",
                             image);
    switch (programKind(file)) {
    case ProgramKind::HostExecutable:
        return options;
    case ProgramKind::WindowsPE:
        return throughRunner(std::move(options), file, "it is a Windows program", image);
    case ProgramKind::Unknown:
        break;
    }
    return makeError("cannot start \"" + found->string() +
                     "\": it is neither a program of this system nor a Windows program");
}

Result<Process> startWindowsProgram(const SystemImage& image, std::string_view program,
                                    std::vector<std::string> arguments, ProcessOptions options) {
    // Looked at before the program is looked up: in another folder put at the image's path, the lookup
    // would find that folder's program, or fail for a reason that is not the one.
    if (Status same = stillTheImageNamed(image); !same) return Error{same.error()};
    auto path = findWindowsProgram(image, program);
    if (!path) return Error{path.error()};
    options.program = *path;
    options.arguments = std::move(arguments);
    // Nothing a program of the image starts outlives the work that started it, in whatever group or session
    // it hides.
    options.endDescendants = true;
    auto launch = prepareLaunch(std::move(options), &image);
    if (!launch) return Error{launch.error()};
    return Process::start(std::move(*launch));
}

} // namespace platform
