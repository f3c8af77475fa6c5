#include "process/ShellExecute.h"

#include <algorithm>
#include <cctype>

#include "folders/UserFolders.h"
#include "process/ConsoleWindow.h"
#include "process/WindowsProgram.h"

namespace platform {
namespace fs = std::filesystem;

namespace {

std::string lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

bool isWindowsDrivePath(const std::string& file) {
    return file.size() >= 2 && std::isalpha(static_cast<unsigned char>(file[0])) && file[1] == ':';
}

std::vector<std::string> suffixVariants(const std::string& name) {
    const bool exe = name.size() >= 4 && lower(name.substr(name.size() - 4)) == ".exe";
    return {name, exe ? name.substr(0, name.size() - 4) : name + ".exe"};
}

bool isRegularFile(const fs::path& p) {
    std::error_code ec;
    return fs::is_regular_file(p, ec);
}

} // namespace

Result<fs::path> shellFindFile(const std::string& file, const SystemImage* image) {
    if (file.empty()) return makeError("no file given");
    const bool bare = file.find_first_of("\\/") == std::string::npos && !isWindowsDrivePath(file);

    const bool windowsRooted = isWindowsDrivePath(file) || file.front() == '\\';
    if (!windowsRooted) {
        std::string slashed = file;
        std::replace(slashed.begin(), slashed.end(), '\\', '/');
        // A bare name is one of the suite's programs beside the caller, else a program of the image; never a
        // file of the current folder, which may be anything (a folder of the image, a download folder).
        if (bare) {
            for (const auto& v : suffixVariants(file)) {
                fs::path beside = programFolder() / v;
                if (isRegularFile(beside)) return beside;
            }
        } else {
            for (const auto& v : suffixVariants(slashed))
                if (isRegularFile(v)) return fs::absolute(v);
        }
    }
    if (image && (bare || windowsRooted)) {
        auto found = findWindowsProgram(*image, file);
        if (found) return found;
        return Error{found.error()};
    }
    return makeError("cannot find \"" + file + "\"");
}

Result<std::optional<ExitStatus>> shellExecute(const ShellExecuteRequest& request, const SystemImage* image) {
    const std::string verb = lower(request.verb);
    if (!verb.empty() && verb != "open" && verb != "runas")
        return makeError("shell verb \"" + request.verb + "\" is not supported");
    auto file = shellFindFile(request.file, image);
    if (!file) return Error{file.error()};

    ProcessOptions options;
    options.program = *file;
    options.arguments = request.parameters;
    options.workingDirectory = request.workingDirectory;
    if (request.hidden) {
        options.stdoutMode = Stream::Discard;
        options.stderrMode = Stream::Discard;
    } else {
        // A shown program is a console on the caller's terminal: same streams, same process group.
        options.stdoutMode = Stream::Inherit;
        options.stderrMode = Stream::Inherit;
        options.inheritStdin = true;
        options.ownProcessGroup = false;
    }
    // A program that may have to be ended leads a group of its own, so what it started ends with it; out
    // of the terminal's foreground group it must not read the terminal, or it would be stopped.
    if (request.wait && request.waitLimit) {
        options.ownProcessGroup = true;
        options.inheritStdin = false;
    }
    // A Windows program waited for (one of the image, an installer) runs for the caller: nothing it starts
    // outlives the caller's work. One not waited for runs for the user and outlives the caller, with all it starts; so
    // does what a program of the suite itself hands to the user (the tool runner's consoles).
    options.endDescendants = request.wait && runsThroughRunner(*file, image);
    auto launch = prepareLaunch(std::move(options), image);
    if (!launch) return Error{launch.error()};
    if (request.console && !request.hidden && displayPresent()) {
        std::string title = request.file;
        for (const auto& p : request.parameters) title += " " + p;
        launch = inConsoleWindow(std::move(*launch), title);
        if (!launch) return Error{launch.error()};
    }
    auto process = Process::start(std::move(*launch));
    if (!process) return Error{process.error()};
    if (!request.wait) {
        process->detach();
        return std::optional<ExitStatus>{};
    }
    if (request.waitLimit) {
        if (auto ended = process->waitFor(*request.waitLimit)) return std::optional<ExitStatus>{*ended};
        process->terminate();
    }
    return std::optional<ExitStatus>{process->wait()};
}

} // namespace platform
