#include "process/Process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <stdexcept>
#include <system_error>
#include <thread>
#include <utility>

#include "core/Fd.h"
#include "core/Settings.h"
#include "process/ProcessImpl.h"
#include "process/ProcessTree.h"
#include "process/ReaperControl.h"

extern char** environ;

namespace platform {

using namespace detail;

namespace {

// One pipe; both ends close-on-exec so a spawn on another thread never inherits them.
struct Pipe {
    int read = -1;
    int write = -1;
    ~Pipe() { closeFd(read); closeFd(write); }
    bool open() {
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0) return false;
        read = aboveStreams(fds[0]);
        write = aboveStreams(fds[1]);
        return read >= 0 && write >= 0;
    }
};

struct SpawnSetup {
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attr;
    SpawnSetup() {
        posix_spawn_file_actions_init(&actions);
        posix_spawnattr_init(&attr);
    }
    ~SpawnSetup() {
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attr);
    }
};

std::vector<std::string> childEnvironment(const std::map<std::string, std::string>& extra) {
    std::vector<std::string> env;
    for (char** e = environ; e && *e; ++e) {
        std::string entry(*e);
        auto eq = entry.find('=');
        if (eq != std::string::npos && extra.count(entry.substr(0, eq))) continue;
        env.push_back(std::move(entry));
    }
    for (const auto& [name, value] : extra) env.push_back(name + "=" + value);
    return env;
}

} // namespace

std::string ExitStatus::describe() const {
    if (exited()) return "exit code " + std::to_string(code);
    if (kind == Kind::Unknown) return "exit status unknown";
    const char* name = ::strsignal(signal);
    return "killed by signal " + std::to_string(signal) + (name ? std::string(" (") + name + ")" : std::string());
}

Process::Process(std::unique_ptr<Impl> impl) : m_impl(std::move(impl)) {}
Process::Process(Process&&) noexcept = default;
Process& Process::operator=(Process&& other) noexcept {
    if (this != &other) {
        Process dying(std::move(*this));
        m_impl = std::move(other.m_impl);
    }
    return *this;
}

Process::~Process() {
    if (!m_impl) return;
    terminate();
    wait();
    release(std::move(m_impl));
}

Result<std::filesystem::path> findInPath(const std::string& name) {
    if (name.empty()) return makeError("no program given");
    if (name.find('/') != std::string::npos) {
        if (::access(name.c_str(), F_OK) != 0) return makeError("cannot start \"" + name + "\": no such file");
        return std::filesystem::path(name);
    }
    std::string path = settings::get("PATH", "/usr/local/bin:/usr/bin:/bin");
    size_t begin = 0;
    while (begin <= path.size()) {
        size_t end = path.find(':', begin);
        if (end == std::string::npos) end = path.size();
        std::string dir = path.substr(begin, end - begin);
        begin = end + 1;
        // An empty or relative entry would search the current folder, which may hold anything.
        if (dir.empty() || dir.front() != '/') continue;
        std::string candidate = dir + "/" + name;
        struct stat st{};
        if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(candidate.c_str(), X_OK) == 0)
            return std::filesystem::path(candidate);
    }
    return makeError("cannot start \"" + name + "\": not found in PATH");
}

namespace {

// A start on its way: the program, the child spawned for it (the program itself, or the reaper that starts
// it), and the descriptors that are the child's until the object takes them or the start fails.
struct Launch {
    std::string programText;
    std::string spawnedText;
    Fd reaperEnd, hostEnd;
    std::vector<int> passing;
    Pipe outPipe, errPipe, inPipe;
    bool captureOut = false;
    bool captureErr = false;

    Launch() = default;
    Launch(const Launch&) = delete;
    Launch& operator=(const Launch&) = delete;
};

// The program to start, as found and checked before anything is made for it.
Result<std::string> checkProgram(const ProcessOptions& options) {
    auto program = findInPath(options.program.string());
    if (!program) return Error{program.error()};
    const std::string programText = program->string();
    struct stat st{};
    if (::stat(programText.c_str(), &st) != 0) return makeError("cannot start \"" + programText + "\": " + errnoText(errno));
    if (S_ISDIR(st.st_mode)) return makeError("cannot start \"" + programText + "\": it is a folder");
    if (::access(programText.c_str(), X_OK) != 0)
        return makeError("cannot start \"" + programText + "\": not executable (" + errnoText(errno) + ")");
    if (!options.workingDirectory.empty() && !std::filesystem::is_directory(options.workingDirectory))
        return makeError("cannot start \"" + programText + "\": working folder \"" + options.workingDirectory.string() +
                         "\" does not exist");
    if (options.mergeStderr && options.stdoutMode != Stream::Capture)
        return makeError("merging standard error needs captured standard output");
    return programText;
}

// Under the reaper the program is started by it, with the reaper's end of the control socket placed
// after the descriptors passed on (the reaper keeps that one from the program).
Status openReaperSocket(Launch& launch) {
    auto reaper = reaperProgram();
    if (!reaper) return makeError("cannot start \"" + launch.programText + "\": " + reaper.error());
    launch.spawnedText = *reaper;
    int ends[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0)
        return makeError("cannot start \"" + launch.programText + "\": no socket for the process reaper (" +
                         errnoText(errno) + ")");
    launch.hostEnd = Fd(aboveStreams(ends[0]));
    launch.reaperEnd = Fd(aboveStreams(ends[1]));
    if (launch.hostEnd.get() < 0 || launch.reaperEnd.get() < 0)
        return makeError("cannot start \"" + launch.programText + "\": no socket for the process reaper (" +
                         errnoText(errno) + ")");
    launch.passing.push_back(launch.reaperEnd.get());
    return Status::success();
}

Status openPipes(Launch& launch, const ProcessOptions& options) {
    launch.captureOut = options.stdoutMode == Stream::Capture || options.stdoutMode == Stream::Pipe;
    launch.captureErr = options.stderrMode == Stream::Capture && !options.mergeStderr;
    if ((launch.captureOut && !launch.outPipe.open()) || (launch.captureErr && !launch.errPipe.open()) ||
        (options.stdinData && !launch.inPipe.open()))
        return makeError("cannot start \"" + launch.programText + "\": no pipe (" + errnoText(errno) + ")");
    return Status::success();
}

// The child's standard streams, the descriptors passed on and its working folder; the number of the first
// descriptor past those passed on. `passed` holds the copies the actions read, until the spawn.
Result<int> addFileActions(posix_spawn_file_actions_t* fa, const ProcessOptions& options, const Launch& launch,
                           std::vector<Fd>& passed) {
    if (options.stdinData) posix_spawn_file_actions_adddup2(fa, launch.inPipe.read, 0);
    else if (!options.inheritStdin) posix_spawn_file_actions_addopen(fa, 0, "/dev/null", O_RDONLY, 0);
    auto route = [&](Stream mode, int target, int pipeWrite) {
        if (mode == Stream::Capture || mode == Stream::Pipe) posix_spawn_file_actions_adddup2(fa, pipeWrite, target);
        else if (mode == Stream::Discard) posix_spawn_file_actions_addopen(fa, target, "/dev/null", O_WRONLY, 0);
    };
    route(options.stdoutMode, 1, launch.outPipe.write);
    if (options.mergeStderr) posix_spawn_file_actions_adddup2(fa, 1, 2);
    else route(options.stderrMode, 2, launch.errPipe.write);
    // Descriptors passed on go to 3, 4, ... from copies above that range (a source may lie inside it);
    // every other one, also those the caller opened without close-on-exec, stays out of the child. The
    // copies live only until the spawn: one of the reaper's end would keep its socket from ending.
    const int firstOther = 3 + static_cast<int>(launch.passing.size());
    for (int fd : launch.passing) {
        passed.emplace_back(::fcntl(fd, F_DUPFD_CLOEXEC, firstOther));
        if (passed.back().get() < 0)
            return makeError("cannot start \"" + launch.programText + "\": descriptor " + std::to_string(fd) + " (" +
                             errnoText(errno) + ")");
    }
    for (size_t i = 0; i < passed.size(); ++i)
        posix_spawn_file_actions_adddup2(fa, passed[i].get(), 3 + static_cast<int>(i));
    posix_spawn_file_actions_addclosefrom_np(fa, firstOther);
    if (!options.workingDirectory.empty())
        posix_spawn_file_actions_addchdir_np(fa, options.workingDirectory.c_str());
    return firstOther;
}

void setAttributes(posix_spawnattr_t* attr, const ProcessOptions& options) {
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    posix_spawnattr_setsigmask(attr, &none);
    posix_spawnattr_setsigdefault(attr, &all);
    short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
    // The reaper leads a group of its own whatever the program's: when the program shares the caller's
    // group (the reaper puts it there), a caller that ends its whole group must not end the reaper with
    // it before it could end what the program started.
    if (options.ownProcessGroup || options.endDescendants) {
        flags |= POSIX_SPAWN_SETPGROUP;
        posix_spawnattr_setpgroup(attr, 0);
    }
    posix_spawnattr_setflags(attr, flags);
}

// The child's argv: the program's, after the reaper's own arguments when it starts the program.
std::vector<std::string> childArguments(const ProcessOptions& options, const Launch& launch, int firstOther) {
    std::vector<std::string> argvText;
    if (options.endDescendants) {
        argvText.push_back(launch.spawnedText);
        argvText.push_back(std::to_string(firstOther - 1));
        argvText.push_back(options.ownProcessGroup ? std::string("own") : std::to_string(::getpgrp()));
    }
    argvText.push_back(launch.programText);
    argvText.insert(argvText.end(), options.arguments.begin(), options.arguments.end());
    return argvText;
}

// Spawns the child; its pid. The reaper's end of the socket is closed here, whatever came of the spawn.
Result<pid_t> spawnChild(const ProcessOptions& options, Launch& launch) {
    pid_t pid = -1;
    int rc = 0;
    {
        SpawnSetup setup;
        std::vector<Fd> passed;
        auto firstOther = addFileActions(&setup.actions, options, launch, passed);
        if (!firstOther) return Error{firstOther.error()};
        setAttributes(&setup.attr, options);

        std::vector<std::string> argvText = childArguments(options, launch, *firstOther);
        std::vector<char*> argv;
        for (auto& a : argvText) argv.push_back(a.data());
        argv.push_back(nullptr);
        auto envText = childEnvironment(options.environment);
        std::vector<char*> envp;
        for (auto& e : envText) envp.push_back(e.data());
        envp.push_back(nullptr);

        rc = ::posix_spawn(&pid, launch.spawnedText.c_str(), &setup.actions, &setup.attr, argv.data(), envp.data());
    }
    launch.reaperEnd = Fd();
    if (rc != 0) {
        if (options.endDescendants)
            return makeError("cannot start \"" + launch.programText + "\": the process reaper " + launch.spawnedText +
                             " cannot start (" + spawnErrorText(rc) + ")");
        return makeError("cannot start \"" + launch.programText + "\": " + spawnErrorText(rc));
    }
    return pid;
}

// The reaper `pid` has started the program: a pidfd of the program, or none; an error when the start failed.
Result<Fd> awaitProgram(pid_t pid, const Fd& childPidfd, Launch& launch) {
    SpawnedReaper reaper;
    reaper.pid = pid;
    reaper.pidfd = childPidfd.get();
    auto programPid = awaitReaperStart(reaper, launch.hostEnd.get(), launch.programText);
    reaper.pidfd = -1;  // still childPidfd's
    if (!programPid) return Error{programPid.error()};
    reaper.pid = -1;
    ::fcntl(launch.hostEnd.get(), F_SETFL, O_NONBLOCK);
    // The program is watched from here too, so that its end is seen even when its reaper cannot tell
    // it; a pidfd opened on its number is kept only when it leads to a child of the reaper (one that
    // ended at once may have been reaped, and its number passed on, already).
    Fd programPidfd(aboveStreams(tree::pidfdOpen(*programPid)));
    pid_t parent = 0;
    if (programPidfd.get() >= 0 &&
        !(tree::parentOf(*programPid, parent) && parent == pid && tree::pidfdSignal(programPidfd.get(), 0) == 0))
        programPidfd = Fd();
    if (programPidfd.get() >= 0) ::fcntl(programPidfd.get(), F_SETFD, FD_CLOEXEC);
    return programPidfd;
}

// The object's state for the child just started; it takes the descriptors that are this side's and closes
// the child's ends of the pipes. `keeper`: where what the program leaves running goes, under the reaper.
std::unique_ptr<Process::Impl> wireImpl(pid_t pid, Fd& childPidfd, Fd& programPidfd, Launch& launch,
                                        ProcessOptions& options,
                                        const std::shared_ptr<LeftoverKeeper::State>* keeper) {
    auto impl = std::make_unique<Process::Impl>();
    impl->pid = pid;
    impl->pidfd = childPidfd.release();
    impl->ownGroup = options.ownProcessGroup;
    impl->viaReaper = options.endDescendants;
    impl->reaperControl = launch.hostEnd.release();
    if (impl->viaReaper) {
        impl->programPidfd = programPidfd.release();
        impl->wake = aboveStreams(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
        impl->keeper = *keeper;
        impl->description = launch.programText;
        if (!options.arguments.empty()) impl->description += " " + options.arguments.front();
    }
    impl->keep = options.outputLimit;
    auto takeRead = [](Pipe& p) { int fd = p.read; p.read = -1; ::fcntl(fd, F_SETFL, O_NONBLOCK); return fd; };
    if (options.stdoutMode == Stream::Pipe) {
        impl->callerOutFd = launch.outPipe.read;
        launch.outPipe.read = -1;
    } else if (launch.captureOut) {
        impl->outFd = takeRead(launch.outPipe);
    }
    if (launch.captureErr) impl->errFd = takeRead(launch.errPipe);
    if (options.stdinData) {
        impl->inFd = launch.inPipe.write;
        launch.inPipe.write = -1;
        ::fcntl(impl->inFd, F_SETFL, O_NONBLOCK);
        impl->input = std::move(*options.stdinData);
        if (impl->input.empty()) closeFd(impl->inFd);
    }
    closeFd(launch.outPipe.write);  // the child's ends: end of file arrives when the child ends
    closeFd(launch.errPipe.write);
    closeFd(launch.inPipe.read);
    return impl;
}

} // namespace

Result<Process> Process::start(ProcessOptions options) {
    auto checked = checkProgram(options);
    if (!checked) return Error{checked.error()};
    Launch launch;
    launch.programText = std::move(*checked);
    launch.spawnedText = launch.programText;
    launch.passing = options.passedDescriptors;
    if (options.endDescendants) {
        if (auto opened = openReaperSocket(launch); !opened) return Error{opened.error()};
    }
    if (auto opened = openPipes(launch, options); !opened) return Error{opened.error()};

    auto spawned = spawnChild(options, launch);
    if (!spawned) return Error{spawned.error()};
    const pid_t pid = *spawned;
    // The child is not reaped yet, so the number is still our child's.
    Fd childPidfd(aboveStreams(tree::pidfdOpen(pid)));
    if (childPidfd.get() >= 0) ::fcntl(childPidfd.get(), F_SETFD, FD_CLOEXEC);
    Fd programPidfd;
    const std::shared_ptr<LeftoverKeeper::State>* keeper = nullptr;
    if (options.endDescendants) {
        auto program = awaitProgram(pid, childPidfd, launch);
        if (!program) return Error{program.error()};
        programPidfd = std::move(*program);
        const auto* scoped = detail::scopeKeeper();
        keeper = scoped ? scoped : &LeftoverKeeper::processKeeper().m_state;
    }

    auto impl = wireImpl(pid, childPidfd, programPidfd, launch, options, keeper);
    const std::string& programText = launch.programText;
    Impl* raw = impl.get();
    try {
        impl->io = std::thread([raw] { raw->run(); });
    } catch (const std::system_error& e) {
        // No thread to watch it: the child is ended, with all it started, and reaped on this thread.
        {
            std::lock_guard lock(impl->mutex);
            impl->wasTerminated = true;
            if (impl->viaReaper) impl->orderReaperEnd();
            else {
                if (impl->ownGroup) ::kill(-impl->pid, SIGKILL);
                impl->sendSignal(SIGKILL);
            }
        }
        impl->run();
        return makeError("cannot start \"" + programText + "\": no thread to watch it (" + e.what() + ")");
    }
    return Process(std::move(impl));
}

pid_t Process::pid() const { return m_impl ? m_impl->pid : -1; }

ExitStatus Process::wait() {
    // An empty object (moved from or detached) has no child; answering "exit code 0" would fake a success.
    if (!m_impl) throw std::logic_error("wait on a Process without a child");
    std::unique_lock lock(m_impl->mutex);
    m_impl->waitFinished(lock, std::nullopt);
    return m_impl->status;
}

std::optional<ExitStatus> Process::waitFor(std::chrono::milliseconds timeout) {
    if (!m_impl) throw std::logic_error("wait on a Process without a child");
    std::unique_lock lock(m_impl->mutex);
    if (!m_impl->waitFinished(lock, std::chrono::steady_clock::now() + timeout)) return std::nullopt;
    return m_impl->status;
}

bool Process::running() const {
    if (!m_impl) return false;
    std::lock_guard lock(m_impl->mutex);
    return !m_impl->finished;
}

bool Process::terminate() {
    if (!m_impl) return false;
    Impl& p = *m_impl;
    // Reaping happens only under this lock, so the pid (and its process group) still belong to our child.
    std::lock_guard lock(p.mutex);
    if (p.finished || p.reaped || p.exitedNoReap()) return false;
    if (p.viaReaper && p.programHasEnded()) {
        // The program ended by itself; its reaper has not told how yet. What it left is ended as ordered (the
        // grace given), and its status stays its own: what the reaper tells, or unknown, never a kill.
        p.programEndedBeforeOrder = true;
        p.orderReaperEnd();
        return false;
    }
    p.wasTerminated = true;
    if (p.viaReaper) {
        // The reaper kills the program and everything below it at once, and ends as the program did. Its
        // group is left alone meanwhile: the reaper is in it.
        p.orderReaperEnd();
        return true;
    }
    if (p.ownGroup) ::kill(-p.pid, SIGKILL);
    p.sendSignal(SIGKILL);
    return true;
}

bool Process::terminated() const {
    if (!m_impl) return false;
    std::lock_guard lock(m_impl->mutex);
    return m_impl->wasTerminated;
}

std::string Process::stdoutText() const {
    if (!m_impl) return {};
    std::lock_guard lock(m_impl->mutex);
    return m_impl->out;
}

std::string Process::stderrText() const {
    if (!m_impl) return {};
    std::lock_guard lock(m_impl->mutex);
    return m_impl->err;
}

bool Process::stdoutCut() const {
    if (!m_impl) return false;
    std::lock_guard lock(m_impl->mutex);
    return m_impl->outCut;
}

bool Process::stderrCut() const {
    if (!m_impl) return false;
    std::lock_guard lock(m_impl->mutex);
    return m_impl->errCut;
}

int Process::takeStdoutPipe() {
    if (!m_impl) return -1;
    std::lock_guard lock(m_impl->mutex);
    return std::exchange(m_impl->callerOutFd, -1);
}

void Process::detach() {
    if (!m_impl) return;
    std::thread([impl = std::move(m_impl)]() mutable {
        std::unique_lock lock(impl->mutex);
        impl->cv.wait(lock, [&] { return impl->finished; });
        lock.unlock();
        release(std::move(impl));
    }).detach();
}

Result<ProcessOutput> runProcess(ProcessOptions options, std::optional<std::chrono::milliseconds> timeout) {
    auto started = Process::start(std::move(options));
    if (!started) return Error{started.error()};
    Process& process = *started;
    ProcessOutput result;
    std::optional<ExitStatus> status = timeout ? process.waitFor(*timeout) : std::optional(process.wait());
    if (!status) {
        process.terminate();
        status = process.wait();
        result.timedOut = process.terminated();
    }
    result.status = *status;
    result.stdoutText = process.stdoutText();
    result.stderrText = process.stderrText();
    result.stdoutCut = process.stdoutCut();
    result.stderrCut = process.stderrCut();
    return result;
}

} // namespace platform
