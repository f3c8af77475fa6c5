#include "process/WindowsProgram.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <fstream>

#include "core/Settings.h"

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

} // namespace

ProgramKind programKind(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    char head[4] = {};
    if (!in.read(head, sizeof head) && in.gcount() < 2) return ProgramKind::Unknown;
    if (in.gcount() == 4 && head[0] == '\x7f' && head[1] == 'E' && head[2] == 'L' && head[3] == 'F')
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

Result<ProcessOptions> prepareLaunch(ProcessOptions options) {
    auto found = findInPath(options.program.string());
    if (!found) return Error{found.error()};
    options.program = *found;
    switch (programKind(*found)) {
    case ProgramKind::HostExecutable:
        return options;
    case ProgramKind::WindowsPE: {
        const std::string runner = settings::windowsRunner();
        if (runner.empty())
            return makeError("cannot start \"" + found->string() +
                             "\": it is a Windows program and no Windows runner is configured (" +
                             settings::kWindowsRunner + ")");
        auto runnerPath = findInPath(runner);
        if (!runnerPath)
            return makeError("cannot start \"" + found->string() + "\" through the Windows runner: " +
                             runnerPath.error());
        options.arguments.insert(options.arguments.begin(), found->string());
        options.program = *runnerPath;
        return options;
    }
    case ProgramKind::Unknown:
        break;
    }
    return makeError("cannot start \"" + found->string() +
                     "\": it is neither a program of this system nor a Windows program");
}

Result<Process> startWindowsProgram(const SystemImage& image, std::string_view program,
                                    std::vector<std::string> arguments, ProcessOptions options) {
    auto path = findWindowsProgram(image, program);
    if (!path) return Error{path.error()};
    options.program = *path;
    options.arguments = std::move(arguments);
    auto launch = prepareLaunch(std::move(options));
    if (!launch) return Error{launch.error()};
    return Process::start(std::move(*launch));
}

} // namespace platform
