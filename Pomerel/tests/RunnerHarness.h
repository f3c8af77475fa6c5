#pragma once
// Runs the real tool-runner executable the way its callers do and waits for everything it started: the test
// process adopts the runner's orphans (the console tools it does not wait for) and reaps them, so the
// stand-ins' call log is complete when a run returns and "nothing was started" can be asserted.
#include <sys/prctl.h>
#include <sys/wait.h>
#include <spawn.h>
#include <unistd.h>

#include <fcntl.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "Standins.h"
#include "testsupport/ProcessEnvironment.h"
#include "testsupport/TempDir.h"

extern char** environ;

namespace pomerel::testing {

struct RunnerRun {
    int exitCode = -1;
    std::string output;  // what the runner and the tools it started wrote, standard output and error together
};

inline std::vector<std::string> runnerExecutables() { return {POMEREL_EXE, POMEREL64_EXE}; }

// `image` empty: TOVREL_SYSTEM_DRIVE is not set for the runner. The runner sees no display (its consoles
// keep the caller's streams) unless `display` names one.
inline RunnerRun runRunner(const std::string& exe, const std::vector<std::string>& args,
                           const std::optional<std::filesystem::path>& image,
                           const std::optional<std::string>& display = std::nullopt) {
    static const bool adopted = prctl(PR_SET_CHILD_SUBREAPER, 1) == 0;
    if (!adopted) throw std::runtime_error("cannot become the reaper of the runner's children");

    std::vector<std::string> env;
    for (char** e = environ; *e; ++e)
        if (std::string(*e).rfind("TOVREL_SYSTEM_DRIVE=", 0) != 0 && std::string(*e).rfind("DISPLAY=", 0) != 0)
            env.emplace_back(*e);
    if (image) env.push_back("TOVREL_SYSTEM_DRIVE=" + image->string());
    if (display) env.push_back("DISPLAY=" + *display);
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::vector<std::string> argvText{exe};
    argvText.insert(argvText.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : argvText) argv.push_back(a.data());
    argv.push_back(nullptr);

    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 2);
    pid_t pid = -1;
    const int spawned = posix_spawn(&pid, exe.c_str(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    close(fds[1]);
    if (spawned != 0) {
        close(fds[0]);
        throw std::runtime_error("cannot start " + exe);
    }

    RunnerRun run;
    char buffer[4096];
    for (;;) {
        const ssize_t n = read(fds[0], buffer, sizeof buffer);
        if (n > 0) run.output.append(buffer, static_cast<size_t>(n));
        else if (n == 0 || errno != EINTR) break;
    }
    close(fds[0]);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
    run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    // Everything the runner left running has ended once the output pipe closed; reap what was adopted.
    while (waitpid(-1, nullptr, 0) > 0 || errno == EINTR) {}
    return run;
}

// A system image holding nothing but the stand-in console tools, which the stand-in Windows runner runs.
class StandinImage {
public:
    StandinImage() : m_dir("pomerel-test"), m_runner("TOVREL_WINDOWS_RUNNER", TOVREL_WINDOWS_RUNNER_PATH) {
        if (auto installed = standins::install(root()); !installed) throw std::runtime_error(installed.error());
    }
    std::filesystem::path root() const { return m_dir.path(); }
    void state(const std::string& name, const std::string& content) const {
        if (auto written = standins::writeState(root(), name, content); !written)
            throw std::runtime_error(written.error());
    }
    std::string stateText(const std::string& name) const {
        std::ifstream in(standins::stateFolder(root()) / name, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    std::vector<standins::Call> calls() const { return standins::recordedCalls(root()); }
    testsupport::TempDir& dir() { return m_dir; }

private:
    testsupport::TempDir m_dir;
    testsupport::ScopedEnv m_runner;
};

} // namespace pomerel::testing
