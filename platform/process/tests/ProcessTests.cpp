#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <latch>
#include <mutex>
#include <set>
#include <sstream>
#include <thread>

#include "core/Log.h"
#include "core/Settings.h"
#include "paths/SystemImage.h"
#include "process/Process.h"
#include "process/ReaperProgram.h"
#include "process/WindowsProgram.h"
#include "testsupport/CapturedLog.h"
#include "testsupport/LeftoverProcesses.h"
#include "testsupport/ProcessEnvironment.h"
#include "testsupport/StandinProgram.h"
#include "testsupport/TempDir.h"

using namespace platform;
using namespace std::chrono_literals;

namespace {

ProcessOptions shell(const std::string& script, bool endDescendants = false) {
    ProcessOptions o;
    o.program = "/bin/sh";
    o.arguments = {"-c", script};
    o.endDescendants = endDescendants;
    return o;
}

// Both ways a program runs: as the caller's own child, and under the process reaper.
constexpr bool kUnderReaper[] = {false, true};

std::string how(bool underReaper) { return underReaper ? "under the reaper" : "as a child of its own"; }

int openFdCount() {
    int count = 0;
    DIR* dir = ::opendir("/proc/self/fd");
    while (dir && ::readdir(dir)) ++count;
    if (dir) ::closedir(dir);
    return count;
}

// True once `pid` is gone or a zombie (killed, waiting for its new parent to reap it); false after a minute.
bool processGone(pid_t pid) {
    for (int i = 0; i < 6000; ++i) {
        std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
        std::string text;
        if (!std::getline(stat, text)) return true;
        auto close = text.rfind(')');
        if (close != std::string::npos && close + 2 < text.size() && text[close + 2] == 'Z') return true;
        std::this_thread::sleep_for(10ms);
    }
    return false;
}

// Bytes of one "Name:  1234 kB" line of /proc/self/status.
int64_t statusBytes(const char* name) {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind(name, 0) == 0) return std::strtoll(line.c_str() + std::strlen(name), nullptr, 10) * 1024;
    return -1;
}

int threadCount() {
    int count = 0;
    DIR* dir = ::opendir("/proc/self/task");
    while (dir && ::readdir(dir)) ++count;
    if (dir) ::closedir(dir);
    return count - 2;
}

// Children of this process that are zombies (ended, never reaped).
int zombieChildren() {
    int zombies = 0;
    DIR* tasks = ::opendir("/proc/self/task");
    while (const dirent* task = tasks ? ::readdir(tasks) : nullptr) {
        if (task->d_name[0] == '.') continue;
        std::ifstream children(std::string("/proc/self/task/") + task->d_name + "/children");
        for (pid_t child; children >> child;) {
            std::ifstream stat("/proc/" + std::to_string(child) + "/stat");
            std::string text;
            std::getline(stat, text);
            const auto close = text.rfind(')');
            if (close != std::string::npos && close + 2 < text.size() && text[close + 2] == 'Z') ++zombies;
        }
    }
    if (tasks) ::closedir(tasks);
    return zombies;
}

// True once nothing with the marker of `processes` runs, false when something still does after `limit`.
bool noneRunningWithin(const testsupport::LeftoverProcesses& processes, std::chrono::milliseconds limit) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (!processes.running().empty()) {
        if (std::chrono::steady_clock::now() >= until) return false;
        std::this_thread::sleep_for(20ms);
    }
    return true;
}

std::string readFifoLine(const std::filesystem::path& fifo) {
    std::ifstream in(fifo);  // blocks until the child opens the other end
    std::string line;
    std::getline(in, line);
    return line;
}

} // namespace

TEST(Process, ChattyChildOnBothStreamsIsDrainedToTheEnd) {
    // Alternating writes of 8000 bytes: a reader that drained only one pipe would deadlock after 64 KiB.
    // The shell's own printf writes them, so the child is one process, not a few for every write.
    const std::string script =
        "o=$(head -c 8000 /dev/zero | tr '\\0' o); e=$(head -c 8000 /dev/zero | tr '\\0' e);"
        " i=0; while [ $i -lt 200 ]; do printf %s \"$o\"; printf %s \"$e\" >&2; i=$((i+1)); done";
    // All of it is kept: the limit is raised above what the child writes.
    auto all = shell(script);
    all.outputLimit = 4 << 20;
    auto out = runProcess(all);
    ASSERT_TRUE(out) << out.error();
    EXPECT_TRUE(out->status.success()) << out->status.describe();
    EXPECT_EQ(out->stdoutText, std::string(1'600'000, 'o'));
    EXPECT_EQ(out->stderrText, std::string(1'600'000, 'e'));
    EXPECT_FALSE(out->stdoutCut || out->stderrCut);

    auto options = all;
    options.mergeStderr = true;
    auto merged = runProcess(options);
    ASSERT_TRUE(merged) << merged.error();
    EXPECT_EQ(merged->stdoutText.size(), 3'200'000u);
    EXPECT_EQ(std::count(merged->stdoutText.begin(), merged->stdoutText.end(), 'e'), 1'600'000);
    EXPECT_TRUE(merged->stderrText.empty());
}

TEST(Process, ArgumentsArriveUnchanged) {
    const std::vector<std::string> arguments = {
        "two words", "\"quoted\"", "it's", "back\\slash\\", "", "*", "$HOME", "; rm -rf x", "tab\there",
        "new\nline", "C:\\Program Files (x86)\\x.exe", "\xE4\xB8\xAD\xE6\x96\x87"};
    ProcessOptions o;
    o.program = "printf";  // found in PATH
    o.arguments = {"[%s]"};
    o.arguments.insert(o.arguments.end(), arguments.begin(), arguments.end());
    auto out = runProcess(o);
    ASSERT_TRUE(out) << out.error();
    std::string expected;
    for (const auto& a : arguments) expected += "[" + a + "]";
    EXPECT_EQ(out->stdoutText, expected);
}

TEST(Process, ExitCodesAndSignalDeathAreReportedDistinctly) {
    struct Case {
        std::string script;
        ExitStatus::Kind kind;
        int code;
        int signal;
    };
    const Case cases[] = {
        {"exit 0", ExitStatus::Kind::Exited, 0, 0},
        {"exit 3", ExitStatus::Kind::Exited, 3, 0},
        {"exit 255", ExitStatus::Kind::Exited, 255, 0},
        {"kill -TERM $$", ExitStatus::Kind::Signaled, -1, SIGTERM},
        {"kill -SEGV $$", ExitStatus::Kind::Signaled, -1, SIGSEGV},
    };
    for (const bool underReaper : kUnderReaper) {
        SCOPED_TRACE(how(underReaper));
        for (const auto& c : cases) {
            auto out = runProcess(shell(c.script, underReaper));
            ASSERT_TRUE(out) << out.error();
            EXPECT_EQ(out->status.kind, c.kind) << c.script;
            EXPECT_EQ(out->status.code, c.code) << c.script;
            EXPECT_EQ(out->status.signal, c.signal) << c.script;
            EXPECT_EQ(out->status.success(), c.script == "exit 0");
        }
        EXPECT_EQ(runProcess(shell("exit 3", underReaper))->status.describe(), "exit code 3");
        EXPECT_NE(runProcess(shell("kill -KILL $$", underReaper))->status.describe().find("signal 9"), std::string::npos);
    }
}

TEST(Process, TerminateFromAnotherThreadEndsTheWaitAndTheChildsChildren) {
    for (const bool underReaper : kUnderReaper) {
        SCOPED_TRACE(how(underReaper));
        testsupport::TempDir dir("process-terminate");
        const auto fifo = dir / "grandchild";
        ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
        auto started = Process::start(shell("sleep 600 & echo $! > '" + fifo.string() + "'; wait", underReaper));
        ASSERT_TRUE(started) << started.error();
        Process& process = *started;
        const pid_t grandchild = std::stoi(readFifoLine(fifo));

        std::latch waiting(1);
        std::optional<ExitStatus> seen;
        std::thread waiter([&] {
            waiting.count_down();
            seen = process.wait();
        });
        waiting.wait();
        EXPECT_TRUE(process.terminate());
        waiter.join();
        ASSERT_TRUE(seen);
        EXPECT_EQ(seen->kind, ExitStatus::Kind::Signaled);
        EXPECT_EQ(seen->signal, SIGKILL);
        EXPECT_TRUE(process.terminated());
        EXPECT_FALSE(process.running());
        EXPECT_FALSE(process.terminate()) << "a reaped child is never signalled again";
        EXPECT_TRUE(processGone(grandchild));

        Process movedTo = std::move(process);
        EXPECT_EQ(movedTo.wait().signal, SIGKILL);
        EXPECT_THROW(process.wait(), std::logic_error) << "an empty object must not report a success";
    }
}

TEST(Process, TerminateRacingANaturalEndIsSafe) {
    // Under ThreadSanitizer this shows that reap and kill never touch the child at the same moment; every
    // second child runs under the reaper, whose end is the program's end or its kill, never a third thing.
    for (int i = 0; i < 100; ++i) {
        auto started = Process::start(shell("exit 7", i % 2 == 1));
        ASSERT_TRUE(started) << started.error();
        Process& process = *started;
        std::latch go(2);
        std::thread killer([&] {
            go.arrive_and_wait();
            process.terminate();
        });
        go.arrive_and_wait();
        ExitStatus status = process.wait();
        killer.join();
        if (process.terminated()) EXPECT_EQ(status.signal, SIGKILL);
        else EXPECT_EQ(status.code, 7);
    }
}

TEST(Process, WaitWithTimeoutAndRunProcessTimeout) {
    auto started = Process::start(shell("sleep 600"));
    ASSERT_TRUE(started) << started.error();
    EXPECT_FALSE(started->waitFor(20ms));
    EXPECT_TRUE(started->running());

    // Long enough for the shell to start and echo on a loaded machine; the kill comes only after the limit.
    auto out = runProcess(shell("echo before; sleep 600"), 3s);
    ASSERT_TRUE(out) << out.error();
    EXPECT_TRUE(out->timedOut);
    EXPECT_EQ(out->status.signal, SIGKILL);
    EXPECT_EQ(out->stdoutText, "before\n");

    auto quick = runProcess(shell("echo quick"), 60s);
    ASSERT_TRUE(quick);
    EXPECT_FALSE(quick->timedOut);
    EXPECT_EQ(quick->stdoutText, "quick\n");
}

TEST(Process, DestructionLeavesNoZombieAndNoDescriptor) {
    for (const bool underReaper : kUnderReaper) {
        SCOPED_TRACE(how(underReaper));
        const int before = openFdCount();
        std::vector<pid_t> pids;
        {
            auto running = Process::start(shell("sleep 600", underReaper));
            auto ended = Process::start(shell("echo x; echo y >&2", underReaper));
            auto withInput = [&] {
                auto o = shell("sleep 600", underReaper);
                o.stdinData = std::string(200'000, 'i');  // more than the pipe holds, still being written
                return Process::start(o);
            }();
            ASSERT_TRUE(running && ended && withInput);
            pids = {running->pid(), ended->pid(), withInput->pid()};
            ended->wait();
        }
        for (pid_t pid : pids) {
            errno = 0;
            EXPECT_EQ(::waitpid(pid, nullptr, WNOHANG), -1) << "pid " << pid << " still a child of ours";
            EXPECT_EQ(errno, ECHILD);
        }
        EXPECT_EQ(openFdCount(), before);
    }
}

TEST(Process, OutputEndsWithTheChildEvenWhenAGrandchildKeepsThePipe) {
    // A grandchild that inherited the pipe must not keep wait() from returning.
    auto started = Process::start(shell("sleep 600 & echo $!; echo done"));
    ASSERT_TRUE(started) << started.error();
    ExitStatus status = started->wait();
    EXPECT_TRUE(status.success());
    const std::string out = started->stdoutText();
    ASSERT_NE(out.find("done\n"), std::string::npos) << out;
    ::kill(std::stoi(out), SIGKILL);
}

TEST(Process, StandardInput) {
    for (const bool underReaper : kUnderReaper) {
        SCOPED_TRACE(how(underReaper));
        std::string input;
        for (int i = 0; i < 150'000; ++i) input += "line " + std::to_string(i) + "\n";
        auto o = ProcessOptions{};
        o.endDescendants = underReaper;
        o.program = "cat";
        o.stdinData = input;
        o.outputLimit = input.size();
        auto out = runProcess(o);
        ASSERT_TRUE(out) << out.error();
        EXPECT_EQ(out->stdoutText, input);

        // A child that stops reading early: the rest of the input is dropped, the caller is not killed by SIGPIPE.
        o.program = "head";
        o.arguments = {"-c", "5"};
        out = runProcess(o);
        ASSERT_TRUE(out) << out.error();
        EXPECT_EQ(out->stdoutText, "line ");

        // Without data the child reads an empty input instead of the caller's terminal.
        auto empty = runProcess(shell("cat; echo end", underReaper));
        ASSERT_TRUE(empty);
        EXPECT_EQ(empty->stdoutText, "end\n");
    }
}

TEST(Process, WorkingFolderEnvironmentAndDiscardedStreams) {
    testsupport::TempDir dir("process-env");
    auto o = shell("pwd; printf '%s|' \"$TOVREL_TEST_VALUE\" \"$PATH\"; echo err >&2");
    o.workingDirectory = dir.path();
    o.environment = {{"TOVREL_TEST_VALUE", "a b \"c\""}};
    o.stderrMode = Stream::Discard;
    auto out = runProcess(o);
    ASSERT_TRUE(out) << out.error();
    const std::string expected = std::filesystem::canonical(dir.path()).string() + "\na b \"c\"|";
    EXPECT_EQ(out->stdoutText.substr(0, expected.size()), expected);
    EXPECT_GT(out->stdoutText.size(), expected.size() + 1) << "the caller's PATH reaches the child";
    EXPECT_TRUE(out->stderrText.empty());
}

TEST(Process, StartErrorsNameTheProgramAndTheReason) {
    testsupport::TempDir dir("process-errors");
    const auto notExecutable = dir.writeFile("plain.sh", "#!/bin/sh\necho hi\n");
    const auto noFormat = dir.writeFile("noformat", "just text\n");
    ::chmod(noFormat.c_str(), 0755);
    struct Case {
        std::string program;
        std::filesystem::path workingDirectory;
        std::string expected;
    };
    const Case cases[] = {
        {(dir / "missing").string(), {}, "no such file"},
        {"tovrel-no-such-program", {}, "not found in PATH"},
        {notExecutable.string(), {}, "not executable"},
        {dir.path().string(), {}, "folder"},
        {noFormat.string(), {}, "not a program"},
        {"/bin/true", dir / "gone", "working folder"},
        {"", {}, "no program"},
    };
    for (const bool underReaper : kUnderReaper) {
        for (const auto& c : cases) {
            ProcessOptions o;
            o.program = c.program;
            o.workingDirectory = c.workingDirectory;
            o.endDescendants = underReaper;
            auto started = Process::start(o);
            ASSERT_FALSE(started) << c.program << " " << how(underReaper);
            EXPECT_NE(started.error().find(c.expected), std::string::npos) << started.error();
            EXPECT_EQ(started.error().find("reaper"), std::string::npos) << started.error();
        }
    }
}

TEST(Process, CapturedDescriptorsDoNotLeakIntoOtherChildren) {
    // A second child started while the first runs must not hold the first one's pipes (nor the socket to
    // its reaper) open.
    for (const bool underReaper : kUnderReaper) {
        auto first = Process::start(shell("cat >/dev/null; echo first", underReaper));
        ASSERT_TRUE(first);
        auto second = runProcess(shell("ls /proc/self/fd | wc -l", underReaper));
        ASSERT_TRUE(second);
        EXPECT_EQ(std::stoi(second->stdoutText), 4) << "0, 1, 2 and the folder ls reads, " << how(underReaper);
        first->terminate();
    }
}

// Descriptors passed on arrive at 3, 4, ... in the order given, whatever their numbers in the caller (also
// when one lies where another is to go), and the child has no other.
TEST(Process, PassedDescriptorsArriveInOrderAndNothingElse) {
    testsupport::TempDir dir("tovrel-process");
    const auto a = dir.writeFile("a", "first file");
    const auto b = dir.writeFile("b", "second file");
    for (const bool underReaper : kUnderReaper) {
        // Two files opened without close-on-exec: neither may reach the child but as passed.
        const int fa = ::open(a.c_str(), O_RDONLY);
        const int fb = ::open(b.c_str(), O_RDONLY);
        ASSERT_GE(fa, 0);
        ASSERT_GE(fb, 0);
        auto o = shell("cat /proc/self/fd/3; echo; cat <&4; echo; ls /proc/self/fd | wc -l", underReaper);
        o.passedDescriptors = {fb, fa};
        auto out = runProcess(o);
        ::close(fa);
        ::close(fb);
        ASSERT_TRUE(out) << out.error();
        EXPECT_EQ(out->stdoutText, "second file\nfirst file\n6\n")
            << "0, 1, 2, the two passed and the folder ls reads, " << how(underReaper);
    }
}

TEST(Process, CapturedStreamsKeepTheirFirstBytesUpToTheLimit) {
    // Written at once and then the end: the last of it is read after the child ended, from what the pipe holds.
    struct Case {
        size_t written;
        bool merged;
    };
    const Case cases[] = {{999, false}, {1000, false}, {1001, false}, {300'000, false}, {1000, true}, {300'000, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.written) + (c.merged ? " bytes, streams merged" : " bytes"));
        const std::string count = std::to_string(c.written);
        auto o = shell("head -c " + count + " /dev/zero | tr '\\0' o; head -c " + count + " /dev/zero | tr '\\0' e >&2");
        o.outputLimit = 1000;
        o.mergeStderr = c.merged;
        auto out = runProcess(o);
        ASSERT_TRUE(out) << out.error();
        EXPECT_TRUE(out->status.success()) << out->status.describe();
        const size_t kept = std::min<size_t>(c.written, 1000);
        if (c.merged) {
            EXPECT_EQ(out->stdoutText.size(), 1000u);
            EXPECT_TRUE(out->stdoutCut);
            EXPECT_EQ(out->stdoutText.substr(0, kept), std::string(kept, 'o'));
        } else {
            EXPECT_EQ(out->stdoutText, std::string(kept, 'o'));
            EXPECT_EQ(out->stderrText, std::string(kept, 'e'));
            EXPECT_EQ(out->stdoutCut, c.written > 1000);
            EXPECT_EQ(out->stderrCut, c.written > 1000);
        }
    }
}

namespace {

constexpr const char* kDismBanner = "Deployment Image Servicing and Management tool";
constexpr size_t kPrintedBeforeMark = size_t{512} << 20;

// `count` bytes of `line` and its newline, over and over, as `yes` prints them.
std::string repeatedLines(const std::string& line, size_t count) {
    std::string text;
    while (text.size() < count) text += line + "\n";
    text.resize(count);
    return text;
}

} // namespace

// Run only as the child of the test below, so that its peak memory is its own: a program of a system image
// that prints without end, started through the stand-in Windows runner as the engine and the tool runner
// start one, is watched until it has printed far more than is kept, and is then stopped. Prints what it saw.
TEST(Process, DISABLED_ProgramPrintingWithoutEnd) {
    testsupport::TempDir dir("process-endless");
    const auto mark = dir / "printed";
    const auto dism = dir / "image" / "Windows" / "System32" / "dism.exe";
    std::filesystem::create_directories(dism.parent_path());
    const std::string banner = std::string("'") + kDismBanner + "'";
    testsupport::writeStandinProgram(
        dism.string(), "yes " + banner + " | head -c " + std::to_string(kPrintedBeforeMark) + "\n" +
                           "yes 'Error: 87' | head -c " + std::to_string(kCapturedOutputLimit * 8) + " >&2\n" +
                           ": > '" + mark.string() + "'\n" + "exec yes " + banner + "\n");
    ::setenv(settings::kWindowsRunner, TOVREL_WINDOWS_RUNNER_PATH, 1);
    auto image = SystemImage::open(dir / "image");
    ASSERT_TRUE(image) << image.error();

    const int64_t before = statusBytes("VmRSS:");
    auto started = startWindowsProgram(*image, "dism.exe", {"/online"});
    ASSERT_TRUE(started) << started.error();
    Process& process = *started;
    // A guard against a fault that stops the printing, not a measure of speed.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(3);
    while (!std::filesystem::exists(mark) && process.running() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(10ms);
    const bool printed = std::filesystem::exists(mark);
    std::this_thread::sleep_for(200ms);  // still printing meanwhile
    const bool stopped = process.terminate();
    const ExitStatus status = process.wait();
    const int64_t growth = statusBytes("VmHWM:") - before;
    const std::string out = process.stdoutText(), err = process.stderrText();
    std::printf("printed=%d stopped=%d signal=%d terminated=%d growth=%lld out-first=%d out-cut=%d err-first=%d "
                "err-cut=%d\n",
                printed, stopped, status.signal, process.terminated(), static_cast<long long>(growth),
                out == repeatedLines(kDismBanner, kCapturedOutputLimit), process.stdoutCut(),
                err == repeatedLines("Error: 87", kCapturedOutputLimit), process.stderrCut());
}

TEST(Process, OutputWithoutEndKeepsItsFirstMebibyteInBoundedMemoryAndAStopEndsIt) {
    ProcessOptions child;
    child.program = std::filesystem::read_symlink("/proc/self/exe");
    child.arguments = {"--gtest_filter=Process.DISABLED_ProgramPrintingWithoutEnd", "--gtest_also_run_disabled_tests"};
    auto run = runProcess(child, std::chrono::minutes(4));
    ASSERT_TRUE(run) << run.error();
    ASSERT_FALSE(run->timedOut) << "the child did not end within 4 minutes";
    const std::string& said = run->stdoutText;
    const auto at = said.find("printed=");
    ASSERT_NE(at, std::string::npos) << "the child ended (" << run->status.describe() << ") without its report:\n"
                                     << said << run->stderrText;
    const std::string report = " " + said.substr(at, said.find('\n', at) - at);
    auto field = [&](const std::string& name) -> long long {
        const auto where = report.find(" " + name + "=");
        return where == std::string::npos ? -1 : std::stoll(report.substr(where + name.size() + 2));
    };
    EXPECT_EQ(field("printed"), 1) << "the program did not print its " << kPrintedBeforeMark << " bytes";
    EXPECT_EQ(field("stopped"), 1) << "the program had ended before the stop";
    EXPECT_EQ(field("signal"), SIGKILL);
    EXPECT_EQ(field("terminated"), 1);
    EXPECT_LT(field("growth"), 64ll << 20) << "the child's peak memory grew by " << field("growth") << " bytes while "
                                           << kPrintedBeforeMark << " bytes were printed";
    EXPECT_EQ(field("out-first"), 1) << "standard output is not its first " << kCapturedOutputLimit << " bytes";
    EXPECT_EQ(field("out-cut"), 1);
    EXPECT_EQ(field("err-first"), 1) << "standard error is not its first " << kCapturedOutputLimit << " bytes";
    EXPECT_EQ(field("err-cut"), 1);
}

namespace {

// How a program's run ends: the task's Stop (terminate), its Close (the object goes), or the program's own end.
enum class Ending { Stop, Close, OwnEnd };

// The processors this process may run on (at least two): a machine may have more online than it lets a
// test use.
long usableProcessors() {
    cpu_set_t set;
    CPU_ZERO(&set);
    const long count = ::sched_getaffinity(0, sizeof set, &set) == 0 ? CPU_COUNT(&set) : ::sysconf(_SC_NPROCESSORS_ONLN);
    return std::max(2L, count);
}

// `path` quoted for sh.
std::string quoted(const std::filesystem::path& path) {
    std::string out = "'";
    for (const char c : path.string()) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

// sh text that waits until `file` exists (and, written by rename, is whole).
std::string waitForFile(const std::filesystem::path& file) {
    return "until [ -e " + quoted(file) + " ]; do sleep 0.02; done\n";
}

// True once `condition` holds, false when it still does not after `limit`.
template <class Condition>
bool eventually(Condition&& condition, std::chrono::milliseconds limit) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= until) return false;
        std::this_thread::sleep_for(10ms);
    }
    return true;
}

void touch(const std::filesystem::path& file) { std::ofstream(file).put('\n'); }


// Whether this process may not trace a process of its tree that is no descendant of its own: not as root,
// and only where Yama restricts tracing.
bool tracingForbidden() {
    if (::geteuid() == 0) return false;
    std::ifstream scope("/proc/sys/kernel/yama/ptrace_scope");
    int value = 0;
    return static_cast<bool>(scope >> value) && value > 0;
}

// sh text that starts the tracer, in the background with the marker, on `pid` (a word of sh: "$PPID" is
// the program's reaper), once `go` exists when given; the tracer writes `ready` once it holds the process.
std::string tracerScript(const std::string& marker, const std::string& pid, const std::filesystem::path& ready,
                         const std::optional<std::filesystem::path>& go = std::nullopt) {
    return std::string(TOVREL_TRACER_PATH) + " " + marker + " " + pid + " 60 " + quoted(ready) +
           (go ? " " + quoted(*go) : std::string()) + " </dev/null >/dev/null 2>&1 &\n";
}

std::string fileLine(const std::filesystem::path& file) {
    std::ifstream in(file);
    std::string line;
    std::getline(in, line);
    return line;
}

} // namespace

// A program that starts daemons that call setsid and one that keeps forking more of them, run as a host
// program and as a program of an image through the stand-in runner: once a Stop or a Close has ended the
// program, none of them runs any more. A program that ends by itself is seen to end at once, while what it
// left runs on until the keeper of the work that started it ends it.
TEST(Process, NothingAProgramStartedOutlivesItsStopCloseOrTheEndOfItsWork) {
    testsupport::TempDir dir("process-leftovers");
    const auto program = dir / "image" / "Windows" / "System32" / "daemons.exe";
    std::filesystem::create_directories(program.parent_path());
    testsupport::ScopedEnv runner(settings::kWindowsRunner, TOVREL_WINDOWS_RUNNER_PATH);
    auto image = SystemImage::open(dir / "image");
    ASSERT_TRUE(image) << image.error();
    struct Case {
        const char* name;
        bool ofTheImage;
        Ending ending;
    };
    const Case cases[] = {
        {"host-stop", false, Ending::Stop},     {"host-close", false, Ending::Close},
        {"host-end", false, Ending::OwnEnd},    {"image-stop", true, Ending::Stop},
        {"image-close", true, Ending::Close},   {"image-end", true, Ending::OwnEnd},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::create_directories(dir / c.name);
        testsupport::LeftoverProcesses leftovers(dir / c.name);
        const std::string script = leftovers.startScript() + (c.ending == Ending::OwnEnd
                                                                  ? leftovers.waitScript() + "exit 5\n"
                                                                  : "exec sleep " + leftovers.marker() + "\n");
        LeftoverKeeper work;
        const LeftoverKeeper::Scope scope(work);
        std::optional<Process> process;
        if (c.ofTheImage) {
            testsupport::writeStandinProgram(program.string(), script);
            auto started = startWindowsProgram(*image, "daemons.exe", {});
            ASSERT_TRUE(started) << started.error();
            process.emplace(std::move(*started));
        } else {
            auto started = Process::start(shell(script, true));
            ASSERT_TRUE(started) << started.error();
            process.emplace(std::move(*started));
        }
        if (c.ending == Ending::OwnEnd) {
            const auto status = process->waitFor(std::chrono::minutes(2));
            ASSERT_TRUE(status) << "the program did not end";
            EXPECT_EQ(status->code, 5) << status->describe();
            EXPECT_FALSE(process->terminated());
            process.reset();
            // The end was seen, and the object is gone, while what the program left still runs.
            EXPECT_GE(leftovers.running().size(), 4u) << "running:\n" << leftovers.describeRunning();
            EXPECT_EQ(work.running(), 1u);
            work.endAll();
            EXPECT_EQ(work.running(), 0u);
        } else {
            ASSERT_TRUE(leftovers.awaitRunning()) << "the daemons did not start";
            if (c.ending == Ending::Stop) {
                EXPECT_TRUE(process->terminate());
                const auto status = process->waitFor(std::chrono::minutes(1));
                ASSERT_TRUE(status) << "the stop did not end the program";
                EXPECT_EQ(status->signal, SIGKILL) << status->describe();
                EXPECT_TRUE(process->terminated());
            } else {
                process.reset();
            }
        }
        EXPECT_EQ(leftovers.running(), std::vector<pid_t>{}) << "still running:\n" << leftovers.describeRunning();
    }
}

// A tree that fights back: every process of it calls setsid and keeps forking, and a slot freed by a death
// is taken again at once, so the tree grows back from below while it is ended. A Stop, a Close and the end
// of the work that started a program which left such a tree behind each end all of it, and the caller's
// wait returns only then; a program that leaves it and ends is seen to end while the tree still runs.
TEST(Process, ATreeThatKeepsForkingInSessionsOfItsOwnEndsWithTheWork) {
    testsupport::TempDir dir("process-forker");
    for (const Ending ending : {Ending::Stop, Ending::Close, Ending::OwnEnd}) {
        SCOPED_TRACE(ending == Ending::Stop ? "stop" : ending == Ending::Close ? "close" : "own end");
        testsupport::LeftoverProcesses tree(dir.path());  // its marker names the forker's processes
        const std::string forker = std::string(TOVREL_FORKER_PATH) + " " + tree.marker() + " 150 60 20";
        const std::string script = ending == Ending::OwnEnd
                                       ? forker + " </dev/null >/dev/null 2>&1 &\nsleep 1\nexit 0\n"
                                       : forker + " &\nexec sleep " + tree.marker() + "\n";
        LeftoverKeeper work;
        const LeftoverKeeper::Scope scope(work);
        auto started = Process::start(shell(script, true));
        ASSERT_TRUE(started) << started.error();
        std::optional<Process> process(std::move(*started));
        if (ending == Ending::OwnEnd) {
            const auto status = process->waitFor(std::chrono::minutes(1));
            ASSERT_TRUE(status) << "the program's end was not seen while its tree runs";
            EXPECT_EQ(status->code, 0) << status->describe();
            process.reset();
            EXPECT_FALSE(tree.running().empty()) << "the tree ended with the program";
            work.endAll();
        } else {
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
            while (tree.running().size() < 100 && std::chrono::steady_clock::now() < deadline)
                std::this_thread::sleep_for(20ms);
            ASSERT_GE(tree.running().size(), 100u) << "the tree did not grow";
            if (ending == Ending::Stop) {
                EXPECT_TRUE(process->terminate());
                const auto status = process->waitFor(std::chrono::minutes(1));
                ASSERT_TRUE(status) << "the stop did not end the program";
                EXPECT_EQ(status->signal, SIGKILL) << status->describe();
            } else {
                process.reset();
            }
        }
        EXPECT_EQ(tree.running(), std::vector<pid_t>{}) << "still running:\n" << tree.describeRunning();
    }
}

// A program that stops its reaper again and again (SIGSTOP cannot be blocked), with daemons in sessions of
// their own: a Stop still ends the program and everything it started, the stoppers too, and the wait
// returns; so does the wait for a program that ends by itself while its reaper, stopped, cannot tell it.
// When the stoppers catch the reaper before it could tell the start, the start fails within the reaper's
// deadline, and nothing of the tree runs on.
TEST(Process, AReaperStoppedByItsProgramHoldsNoWaitAndNoTree) {
    for (const bool byStop : {true, false}) {
        SCOPED_TRACE(byStop ? "stop" : "own end");
        testsupport::TempDir dir("process-stopper");
        testsupport::LeftoverProcesses leftovers(dir.path());
        // $PPID is the reaper. Each stopper ends once its reaper is gone or a zombie, and after 50 seconds
        // whatever happens (timeout's own process carries the marker too).
        const std::string stopper =
            "timeout -s KILL 50 sh -c 'while kill -STOP \"$1\" 2>/dev/null && read -r s < /proc/$1/stat"
            " && case \"$s\" in *\") Z \"*) false;; esac; do :; done' " +
            leftovers.marker() + " $PPID &\n";
        std::string script;
        for (long i = 0; i < usableProcessors(); ++i) script += stopper;
        script += leftovers.startScript() + leftovers.waitScript() +
                  (byStop ? "exec sleep " + leftovers.marker() + "\n" : "exit 7\n");
        auto started = Process::start(shell(script, true));
        if (!started) {
            EXPECT_NE(started.error().find("the process reaper was held stopped"), std::string::npos) << started.error();
        } else {
            // The program's own work may take long on a loaded machine; its end, or the Stop, comes after it.
            ASSERT_TRUE(leftovers.awaitRunning()) << "the daemons did not start";
            if (byStop) EXPECT_TRUE(started->terminate());
            const auto status = started->waitFor(10s);
            ASSERT_TRUE(status) << "the wait did not return";
            // Once the tree is ended, stoppers included, the reaper is let go on and tells the program's end.
            if (byStop) EXPECT_EQ(status->signal, SIGKILL) << status->describe();
            else EXPECT_EQ(status->code, 7) << status->describe();
            started = makeError("gone");  // the object reaps its reaper
        }
        EXPECT_TRUE(noneRunningWithin(leftovers, 10s)) << "still running:\n" << leftovers.describeRunning();
        EXPECT_EQ(zombieChildren(), 0);
    }
}

// A reaper that is late telling the program's start, but able to run (on a loaded machine, say), is waited
// for, past the deadline of an ending: the start succeeds.
TEST(Process, AReaperLateToTellTheStartIsWaitedFor) {
    const detail::UseReaperProgram testReaper(TOVREL_TEST_REAPER_PATH);
    testsupport::TempDir dir("process-late-start");
    testsupport::LeftoverProcesses leftovers(dir.path());
    auto options = shell("exec sleep " + leftovers.marker() + "\n", true);
    options.environment["TOVREL_REAPER_TEST_PAUSE"] = "start:3000";
    const auto began = std::chrono::steady_clock::now();
    auto started = Process::start(options);
    const auto took = std::chrono::steady_clock::now() - began;
    ASSERT_TRUE(started) << started.error();
    EXPECT_GE(took, 2500ms) << "the reaper was not late: the test build of the reaper did not pause";
    EXPECT_TRUE(started->terminate());
    const auto status = started->waitFor(10s);
    ASSERT_TRUE(status) << "the stop did not end the program";
    EXPECT_EQ(status->signal, SIGKILL) << status->describe();
    EXPECT_TRUE(noneRunningWithin(leftovers, 10s)) << "still running:\n" << leftovers.describeRunning();
}

namespace {

// How a reaper fails to tell the start: held stopped by a signal or by a tracer (the program stops it while
// it is late), or killed by the program.
enum class StartHeld { Stopped, Traced, Killed };

struct HeldStartCase {
    const char* name;
    StartHeld held;
    bool ownProcessGroup;
};

// The start of a program that holds or kills its reaper before the reaper told the start (late by the test
// hook, so that the program comes first): it fails within the deadline of an ending, or at once for a
// reaper that ended, and leaves neither a process of the tree nor a zombie; only a program in the caller's
// group outlives a reaper killed so, and the error says that it may.
void expectHeldStartFails(const HeldStartCase& c) {
    SCOPED_TRACE(c.name);
    const detail::UseReaperProgram testReaper(TOVREL_TEST_REAPER_PATH);
    testsupport::TempDir dir("process-held-start");
    testsupport::LeftoverProcesses leftovers(dir.path());
    const auto traced = dir / "traced";
    std::string script;
    const char* error = "the process reaper was held stopped";
    switch (c.held) {
    case StartHeld::Stopped:
        script = leftovers.startScript() + "kill -STOP $PPID\n";
        break;
    case StartHeld::Traced:
        script = leftovers.startScript() + tracerScript(leftovers.marker(), "$PPID", traced) + waitForFile(traced);
        break;
    case StartHeld::Killed:
        // A program that kills its reaper escapes it but for the reaper's process group, so it starts no daemons.
        script = "kill -KILL $PPID\n";
        error = "the process reaper ended before the start (killed by signal 9";
        break;
    }
    auto options = shell(script + "exec sleep " + leftovers.marker() + "\n", true);
    options.ownProcessGroup = c.ownProcessGroup;
    // Late far beyond the deadline, so that the program comes first even on a loaded machine.
    options.environment["TOVREL_REAPER_TEST_PAUSE"] = "start:8000";
    const auto began = std::chrono::steady_clock::now();
    auto started = Process::start(options);
    const auto took = std::chrono::steady_clock::now() - began;
    ASSERT_FALSE(started) << "the start succeeded" << (c.held == StartHeld::Traced ? "; tracer: " + fileLine(traced) : "");
    EXPECT_NE(started.error().find(error), std::string::npos) << started.error();
    EXPECT_LT(took, 6s) << "the start waited past the reaper's deadline";
    if (c.held == StartHeld::Killed) {
        EXPECT_NE(started.error().find("may still be running"), std::string::npos) << started.error();
        if (!c.ownProcessGroup) leftovers.killAll();  // the program, in this process's group, runs on
    }
    EXPECT_TRUE(noneRunningWithin(leftovers, 10s)) << "still running:\n" << leftovers.describeRunning();
    EXPECT_EQ(zombieChildren(), 0);
}

} // namespace

// A reaper held stopped by its program before it told the start, or killed by it: the start fails, within
// the deadline or at once, and leaves nothing behind.
TEST(Process, AReaperStoppedOrKilledBeforeItToldTheStartFailsItAndLeavesNothing) {
    for (const HeldStartCase& c : {HeldStartCase{"stopped", StartHeld::Stopped, true},
                                   HeldStartCase{"killed, the program in a group of its own", StartHeld::Killed, true},
                                   HeldStartCase{"killed, the program in the caller's group", StartHeld::Killed, false}})
        expectHeldStartFails(c);
}

// A reaper that is late, but able to run, in telling its program's end: the program's own status is told,
// and what the program left runs on until its work ends it. Late by 0.6 s, three times the 0.2 s after
// which a stopped reaper is taken over, and by 3 s, past the deadline of an ending.
TEST(Process, ALateReaperCostsTheLeftoversNothing) {
    const detail::UseReaperProgram testReaper(TOVREL_TEST_REAPER_PATH);
    for (const char* pause : {"end:600", "end:3000"}) {
        SCOPED_TRACE(pause);
        testsupport::TempDir dir("process-late-reaper");
        testsupport::LeftoverProcesses leftovers(dir.path());
        LeftoverKeeper work;
        const LeftoverKeeper::Scope scope(work);
        auto options = shell(leftovers.startScript() + leftovers.waitScript() + "exit 0\n", true);
        options.environment["TOVREL_REAPER_TEST_PAUSE"] = pause;
        auto started = Process::start(options);
        ASSERT_TRUE(started) << started.error();
        const auto status = started->waitFor(10s);
        ASSERT_TRUE(status) << "the program's end was not seen";
        EXPECT_TRUE(status->success()) << status->describe();
        EXPECT_FALSE(started->terminated());
        started = makeError("gone");  // the object goes; its tree is kept
        EXPECT_GE(leftovers.running().size(), 4u) << "running:\n" << leftovers.describeRunning();
        EXPECT_EQ(work.running(), 1u);
        work.endAll();
        EXPECT_TRUE(noneRunningWithin(leftovers, 10s)) << "still running:\n" << leftovers.describeRunning();
    }
}

// A program whose end its reaper is late to tell (only the program's own pidfd showed it) is stopped
// meanwhile: the reaper, able to run, is helped, not killed, and the tree ends within the deadline. A
// reaper that tells the program's end by then still tells its status; one that does not, and has to be
// ended, leaves it unknown: neither the reaper's kill nor a terminate.
TEST(Process, AProgramKeepsItsOwnStatusWhenItsReaperIsLateAtAStop) {
    const detail::UseReaperProgram testReaper(TOVREL_TEST_REAPER_PATH);
    struct Case {
        const char* pause;
        bool told;
    };
    for (const Case c : {Case{"end:1000", true}, Case{"end:8000", false}}) {
        SCOPED_TRACE(c.pause);
        testsupport::TempDir dir("process-untold-end");
        testsupport::LeftoverProcesses leftovers(dir.path());
        const auto pidFile = dir / "pid";
        auto options = shell(leftovers.startScript() + leftovers.waitScript() + "echo $$ > " + quoted(pidFile) +
                                 ".part && mv " + quoted(pidFile) + ".part " + quoted(pidFile) + "\nexit 0\n",
                             true);
        options.environment["TOVREL_REAPER_TEST_PAUSE"] = c.pause;
        auto started = Process::start(options);
        ASSERT_TRUE(started) << started.error();
        ASSERT_TRUE(eventually([&] { return std::filesystem::exists(pidFile); }, 60s)) << "the program did not run";
        // Reaped by its reaper, not only ended: the reaper has taken in the program's end before the order.
        const std::string programDir = "/proc/" + fileLine(pidFile);
        ASSERT_TRUE(eventually([&] { return !std::filesystem::exists(programDir); }, 60s)) << "the program did not end";
        const auto began = std::chrono::steady_clock::now();
        started->terminate();
        const ExitStatus status = started->wait();
        const auto took = std::chrono::steady_clock::now() - began;
        if (c.told) {
            EXPECT_TRUE(status.success()) << status.describe();
        } else {
            EXPECT_EQ(status.kind, ExitStatus::Kind::Unknown) << status.describe();
            EXPECT_EQ(status.describe(), "exit status unknown");
            EXPECT_FALSE(status.success());
        }
        EXPECT_FALSE(started->terminated()) << "the program had ended before the terminate";
        EXPECT_LT(took, 6s) << "the reaper was waited for past the deadline";
        EXPECT_TRUE(noneRunningWithin(leftovers, 2s)) << "still running:\n" << leftovers.describeRunning();
        started = makeError("gone");
        EXPECT_EQ(zombieChildren(), 0);
    }
}

// The test hook is the test build's alone: the reaper the suite ships pays no heed to the variable and
// passes it on to the program like any other.
TEST(Process, TheShippedReaperHasNoTestHook) {
    auto options = shell("printf %s \"$TOVREL_REAPER_TEST_PAUSE\"", true);
    options.environment["TOVREL_REAPER_TEST_PAUSE"] = "start:10000";
    const auto began = std::chrono::steady_clock::now();
    auto out = runProcess(options);
    const auto took = std::chrono::steady_clock::now() - began;
    ASSERT_TRUE(out) << out.error();
    EXPECT_TRUE(out->status.success()) << out->status.describe();
    EXPECT_EQ(out->stdoutText, "start:10000");
    EXPECT_LT(took, 5s) << "the shipped reaper obeyed the test hook";
}

// What a program left behind it is warned before it is killed, at a Stop (the keeper ordered to end) and
// at a Close (the keeper ends all): a helper that saves its work when told to end saves it. A tree that
// keeps forking still ends within the deadline; the program's own end stays as it was.
TEST(Process, LeftoversAreToldToEndBeforeTheyAreKilled) {
    for (const Ending ending : {Ending::Stop, Ending::Close}) {
        SCOPED_TRACE(ending == Ending::Stop ? "stop" : "close");
        testsupport::TempDir dir("process-grace");
        testsupport::LeftoverProcesses tree(dir.path());
        const auto saved = dir / "saved";
        const std::string saver = "setsid sh -c 'trap \"echo saved > \\\"$1\\\"; exit 0\" TERM; n=0;"
                                  " while [ $n -lt 1000 ]; do sleep 0.05; n=$((n+1)); done' " +
                                  tree.marker() + " '" + saved.string() + "' </dev/null >/dev/null 2>&1 &\n";
        const std::string forker =
            std::string(TOVREL_FORKER_PATH) + " " + tree.marker() + " 150 60 20 </dev/null >/dev/null 2>&1 &\n";
        std::optional<LeftoverKeeper> work(std::in_place);
        {
            const LeftoverKeeper::Scope scope(*work);
            auto started = Process::start(shell(saver + forker + "sleep 1\nexit 4\n", true));
            ASSERT_TRUE(started) << started.error();
            const auto status = started->waitFor(10s);
            ASSERT_TRUE(status) << "the program's end was not seen";
            EXPECT_EQ(status->code, 4) << status->describe();
        }
        ASSERT_GE(tree.running().size(), 2u) << "running:\n" << tree.describeRunning();
        const auto began = std::chrono::steady_clock::now();
        if (ending == Ending::Stop) {
            work->orderEnd();
            const auto limit = began + 10s;
            while (work->running() > 0 && std::chrono::steady_clock::now() < limit) std::this_thread::sleep_for(10ms);
        } else {
            work.reset();
        }
        const auto took = std::chrono::steady_clock::now() - began;
        EXPECT_LT(took, 10s) << "the tree did not end within the deadline";
        EXPECT_TRUE(noneRunningWithin(tree, 1s)) << "still running:\n" << tree.describeRunning();
        std::ifstream said(saved);
        std::string line;
        std::getline(said, line);
        EXPECT_EQ(line, "saved") << "the helper was killed without a warning";
    }
}

// What a program left may go on writing to its captured output after the program's end: it is read and
// dropped by the reaper, never added to the program's output, and the writer runs on until the work ends.
TEST(Process, ALeftoverThatWritesToTheCapturedOutputRunsUntilTheWorkEnds) {
    testsupport::TempDir dir("process-writer");
    testsupport::LeftoverProcesses writer(dir.path());
    LeftoverKeeper work;
    const LeftoverKeeper::Scope scope(work);
    const int before = openFdCount();
    auto started = Process::start(
        shell("setsid sh -c 'n=0; while [ $n -lt 10000 ]; do echo written; echo error >&2; sleep 0.005;"
              " n=$((n+1)); done' " + writer.marker() + " &\nsleep 0.2\necho own\nexit 0\n", true));
    ASSERT_TRUE(started) << started.error();
    ASSERT_TRUE(started->waitFor(10s)) << "the program's end was not seen";
    const std::string out = started->stdoutText();
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(started->stdoutText(), out) << "written after the program's end";
    EXPECT_NE(out.find("own\n"), std::string::npos) << out;
    started = makeError("gone");
    std::this_thread::sleep_for(1s);
    EXPECT_GE(writer.running().size(), 1u) << "the writer did not outlive its program";
    // Two of the tree, and the watcher's two unless it ran already.
    EXPECT_LE(openFdCount(), before + 4) << "a kept tree holds more than two descriptors";
    work.endAll();
    EXPECT_TRUE(noneRunningWithin(writer, 10s)) << "still running:\n" << writer.describeRunning();
}

// A thousand programs of one work, each leaving a daemon: every start succeeds, the host's descriptors and
// threads stay bounded by the trees a keeper keeps, and the end of the work leaves no process and no zombie.
TEST(Process, AThousandProgramsThatLeaveDaemonsCostABoundedShare) {
    testsupport::TempDir dir("process-thousand");
    testsupport::LeftoverProcesses daemons(dir.path());
    const int fdsBefore = openFdCount();
    const int threadsBefore = threadCount();
    int fdsMost = fdsBefore, threadsMost = threadsBefore;
    {
        LeftoverKeeper work;
        const LeftoverKeeper::Scope scope(work);
        auto options = shell("setsid sleep " + daemons.marker() + " </dev/null >/dev/null 2>&1 &\nexit 0\n", true);
        for (int i = 0; i < 1000; ++i) {
            auto started = Process::start(options);
            ASSERT_TRUE(started) << "start " << i << ": " << started.error();
            ASSERT_TRUE(started->waitFor(60s)) << "start " << i;
            if (i % 10 == 9) {
                fdsMost = std::max(fdsMost, openFdCount());
                threadsMost = std::max(threadsMost, threadCount());
            }
        }
        EXPECT_LE(work.running(), kKeptTreesPerKeeper + 8);
    }
    const int bound = 2 * static_cast<int>(kKeptTreesPerKeeper);
    EXPECT_LE(fdsMost, fdsBefore + bound + 24) << "descriptors at the most, from " << fdsBefore;
    EXPECT_LE(threadsMost, threadsBefore + 3) << "threads at the most, from " << threadsBefore;
    EXPECT_TRUE(noneRunningWithin(daemons, 10s)) << "still running:\n" << daemons.describeRunning();
    EXPECT_EQ(zombieChildren(), 0);
}

// A keeper that keeps as many trees as it may: the tree of the program that has just ended is ended (told
// to end, given the grace, then killed), and the older ones are kept: a server that one program left and
// another program still uses runs on while many more programs of the same work leave daemons and end. The
// log names each tree ended so, and the keeper is back at its bound once they have ended.
TEST(Process, AFullKeeperEndsTheNewestTreeAndKeepsTheOlderOnes) {
    testsupport::CapturedLog log;
    testsupport::TempDir dir("process-keeper-bound");
    std::filesystem::create_directories(dir / "server");
    std::filesystem::create_directories(dir / "daemons");
    testsupport::LeftoverProcesses server(dir / "server");
    testsupport::LeftoverProcesses daemons(dir / "daemons");
    const auto serverPid = dir / "server.pid";
    const auto done = dir / "done";
    // Each program is a script of its own, so that the log, which names a program by its first argument,
    // tells them apart.
    auto program = [&](const std::string& name, const std::string& script) {
        ProcessOptions o;
        o.program = "/bin/sh";
        o.arguments = {dir.writeFile(name, script).string()};
        o.endDescendants = true;
        return o;
    };
    auto ended = [&](const std::string& name) {
        return log.text().find("\"/bin/sh " + (dir / name).string() + "\": what it left running is ended") !=
               std::string::npos;
    };
    LeftoverKeeper work;
    const LeftoverKeeper::Scope scope(work);

    auto first = Process::start(program(
        "server.sh", "setsid sh -c 'echo $$ > \"$1.part\" && mv \"$1.part\" \"$1\" && exec sleep \"$0\"' " +
                         server.marker() + " " + quoted(serverPid) + " </dev/null >/dev/null 2>&1 &\n" +
                         waitForFile(serverPid) + "exit 0\n"));
    ASSERT_TRUE(first) << first.error();
    const auto firstStatus = first->waitFor(30s);
    ASSERT_TRUE(firstStatus) << "the server's program did not end";
    EXPECT_TRUE(firstStatus->success()) << firstStatus->describe();
    first = makeError("gone");  // its tree, the server, is kept

    // The client looks every 50 ms whether the server still runs, and ends with 3 at once when it does
    // not; with 0 once told that the other programs are done and a last look found the server (with 4
    // after two minutes without a word).
    auto client = Process::start(program(
        "client.sh", "pid=$(cat " + quoted(serverPid) + ")\nn=0\nwhile [ ! -e " + quoted(done) +
                         " ]; do\n"
                         "  read -r s < /proc/$pid/stat || exit 3\n"
                         "  case \"$s\" in *\") Z \"*) exit 3;; esac\n"
                         "  n=$((n+1)); [ $n -lt 2400 ] || exit 4\n"
                         "  sleep 0.05\ndone\n"
                         "read -r s < /proc/$pid/stat || exit 3\n"
                         "case \"$s\" in *\") Z \"*) exit 3;; esac\nexit 0\n"));
    ASSERT_TRUE(client) << client.error();

    // The keeper fills up with the server's tree and the first of these; each later one is ended.
    const size_t others = kKeptTreesPerKeeper + 8;
    const size_t kept = kKeptTreesPerKeeper - 1;  // of the others: the server's tree is kept with them
    for (size_t i = 0; i < others; ++i) {
        auto other = Process::start(program("daemon-" + std::to_string(i) + ".sh",
                                            "setsid sleep " + daemons.marker() + " </dev/null >/dev/null 2>&1 &\nexit 0\n"));
        ASSERT_TRUE(other) << "program " << i << ": " << other.error();
        const auto status = other->waitFor(30s);
        ASSERT_TRUE(status) << "program " << i << " did not end";
        EXPECT_TRUE(status->success()) << "program " << i << ": " << status->describe();
        other = makeError("gone");
    }
    // The trees ended meanwhile are gone once their deadline has passed; only then is the client told to
    // end, after one more look.
    EXPECT_TRUE(eventually([&] { return daemons.running().size() <= kept; }, 10s))
        << "the newest trees were not ended:\n" << daemons.describeRunning();
    touch(done);
    const auto clientStatus = client->waitFor(60s);
    ASSERT_TRUE(clientStatus) << "the client did not end";
    EXPECT_TRUE(clientStatus->success()) << "the client lost its server: " << clientStatus->describe() << "\n"
                                         << log.text();
    // A tree ordered to end counts until it has ended: then the keeper is back at its bound.
    EXPECT_TRUE(eventually([&] { return work.running() <= kKeptTreesPerKeeper; }, 6s)) << work.running();
    EXPECT_EQ(work.running(), kKeptTreesPerKeeper);
    EXPECT_EQ(server.running().size(), 1u) << "running:\n" << server.describeRunning();
    EXPECT_FALSE(ended("server.sh")) << log.text();
    for (size_t i = 0; i < others; ++i)
        EXPECT_EQ(ended("daemon-" + std::to_string(i) + ".sh"), i >= kept) << "program " << i << "\n" << log.text();
    EXPECT_EQ(daemons.running().size(), kept) << "an older tree was ended:\n" << daemons.describeRunning();
    client = makeError("gone");
    work.endAll();
    EXPECT_TRUE(noneRunningWithin(server, 10s)) << "still running:\n" << server.describeRunning();
    EXPECT_TRUE(noneRunningWithin(daemons, 10s)) << "still running:\n" << daemons.describeRunning();
}

// A reaper killed by a process of its tree cannot end the tree: that is said in the log.
TEST(Process, AReaperThatEndsBeforeItsTreeIsLogged) {
    std::optional<testsupport::CapturedLog> log(std::in_place);
    testsupport::TempDir dir("process-reaper-killed");
    testsupport::LeftoverProcesses leftovers(dir.path());
    auto started = Process::start(shell(leftovers.startScript() + leftovers.waitScript() + "kill -KILL $PPID\n"
                                        "exec sleep " + leftovers.marker() + "\n", true));
    ASSERT_TRUE(started) << started.error();
    ASSERT_TRUE(started->waitFor(30s)) << "the reaper's end was not seen";
    const std::string all = log->text();
    log.reset();
    leftovers.killAll();
    EXPECT_NE(all.find("its process reaper ended (killed by signal 9"), std::string::npos)
        << all;
}

// A caller whose standard streams are closed passes them on closed: the reaper's own descriptors must not
// take their numbers. It waits without using the processor, and a Stop still ends all.
TEST(Process, AReaperStartedWithTheStandardStreamsClosedNeitherSpinsNorMissesAnOrder) {
    testsupport::TempDir dir("process-closed-streams");
    testsupport::LeftoverProcesses leftovers(dir.path());
    auto options = shell(leftovers.startScript() + "exec sleep " + leftovers.marker() + "\n", true);
    options.inheritStdin = true;
    options.stdoutMode = Stream::Inherit;
    options.stderrMode = Stream::Inherit;
    int saved[3];
    for (int fd = 0; fd < 3; ++fd) saved[fd] = ::fcntl(fd, F_DUPFD_CLOEXEC, 10);
    for (int fd = 0; fd < 3; ++fd) ::close(fd);
    auto started = Process::start(options);
    for (int fd = 0; fd < 3; ++fd) {
        ::dup2(saved[fd], fd);
        ::close(saved[fd]);
    }
    ASSERT_TRUE(started) << started.error();
    ASSERT_TRUE(leftovers.awaitRunning()) << "the daemons did not start";
    // Processor time of the reaper over a second of its program's sleep: a reaper that polls a stream in a
    // loop takes all of it.
    auto ticks = [&] {
        std::ifstream stat("/proc/" + std::to_string(started->pid()) + "/stat");
        std::string text;
        std::getline(stat, text);
        std::istringstream fields(text.substr(text.rfind(')') + 2));
        std::string field;
        long long user = 0, system = 0;
        for (int i = 3; i <= 15 && fields >> field; ++i) {
            if (i == 14) user = std::stoll(field);
            if (i == 15) system = std::stoll(field);
        }
        return user + system;
    };
    const long long before = ticks();
    std::this_thread::sleep_for(1s);
    EXPECT_LT(ticks() - before, ::sysconf(_SC_CLK_TCK) / 4) << "the reaper used the processor while it waited";
    EXPECT_TRUE(started->terminate());
    const auto status = started->waitFor(std::chrono::minutes(1));
    ASSERT_TRUE(status) << "the stop did not end the program";
    EXPECT_EQ(status->signal, SIGKILL) << status->describe();
    EXPECT_EQ(leftovers.running(), std::vector<pid_t>{}) << "still running:\n" << leftovers.describeRunning();
}

// Run only as the child of the test below: a host that starts such a program under the reaper, in a process
// group of its own or in the host's, and then waits until it is killed.
TEST(Process, DISABLED_HostKilledWhileItsProgramRuns) {
    const char* script = std::getenv("TOVREL_TEST_SCRIPT");
    ASSERT_NE(script, nullptr);
    auto options = shell(script, true);
    options.ownProcessGroup = std::getenv("TOVREL_TEST_SHARED_GROUP") == nullptr;
    auto started = Process::start(options);
    ASSERT_TRUE(started) << started.error();
    started->wait();
}

// The host is killed with its whole process group, as a caller ends a program with all it started: when
// the program is in that group it dies with the host, and the reaper, which never shares a group, still
// ends what the program started: daemons in sessions of their own, and a tree that keeps forking in them.
TEST(Process, AHostThatDiesTakesItsProgramsDescendantsWithIt) {
    struct Case {
        const char* name;
        bool sharedGroup;
        bool forker;
    };
    for (const Case c : {Case{"the program in a group of its own", false, false},
                         Case{"the program in the host's group", true, false},
                         Case{"a tree that keeps forking", false, true}}) {
        SCOPED_TRACE(c.name);
        testsupport::TempDir dir("process-host-dies");
        testsupport::LeftoverProcesses leftovers(dir.path());
        ProcessOptions host;
        host.program = std::filesystem::read_symlink("/proc/self/exe");
        host.arguments = {"--gtest_filter=Process.DISABLED_HostKilledWhileItsProgramRuns",
                          "--gtest_also_run_disabled_tests"};
        const std::string forker = std::string(TOVREL_FORKER_PATH) + " " + leftovers.marker() + " 150 60 20 &\n";
        host.environment["TOVREL_TEST_SCRIPT"] =
            (c.forker ? forker : leftovers.startScript()) + "exec sleep " + leftovers.marker() + "\n";
        if (c.sharedGroup) host.environment["TOVREL_TEST_SHARED_GROUP"] = "1";
        auto started = Process::start(host);
        ASSERT_TRUE(started) << started.error();
        if (c.forker) {
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
            while (leftovers.running().size() < 100 && std::chrono::steady_clock::now() < deadline)
                std::this_thread::sleep_for(20ms);
            ASSERT_GE(leftovers.running().size(), 100u) << "the tree did not grow";
        } else {
            ASSERT_TRUE(leftovers.awaitRunning()) << "the daemons did not start";
        }
        // SIGKILL to the host's group: the host ends without a word to anything it started.
        started->terminate();
        EXPECT_EQ(started->wait().signal, SIGKILL);
        // The reaper is no child of this process, so only its work can be watched: a limit that catches a
        // reaper that never acts, not a measure of its speed.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
        while (!leftovers.running().empty() && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(20ms);
        EXPECT_EQ(leftovers.running(), std::vector<pid_t>{}) << "still running:\n" << leftovers.describeRunning();
    }
}

// Run only as the child of the test below, under a low limit of open descriptors (soft and hard, so that
// the reaper, which raises its soft limit, is under it too): a program leaves a tree of hundreds of
// processes, each in a session of its own, and ends, its reaper free to act or held stopped by the program
// as it ends (then this side walks the tree). By the time the work is closed, within the deadline, every
// one of them was told to end (they note it, and run on) and was then killed.
TEST(Process, DISABLED_TreeOfHundredsUnderALowDescriptorLimit) {
    const char* marker = std::getenv("TOVREL_TEST_MARKER");
    const char* folder = std::getenv("TOVREL_TEST_FOLDER");
    const char* limitText = std::getenv("TOVREL_TEST_DESCRIPTOR_LIMIT");
    ASSERT_TRUE(marker && folder && limitText);
    const auto go = std::filesystem::path(folder) / "go";
    const auto told = std::filesystem::path(folder) / "told";
    const bool held = std::getenv("TOVREL_TEST_HOLD_REAPER") != nullptr;
    const rlim_t limit = std::strtoul(limitText, nullptr, 10);
    const rlimit low{limit, limit};
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0) << std::strerror(errno);
    constexpr size_t kTree = 300;
    std::optional<LeftoverKeeper> work(std::in_place);
    {
        const LeftoverKeeper::Scope scope(*work);
        auto started = Process::start(shell(std::string(TOVREL_FORKER_PATH) + " " + marker + " " +
                                                std::to_string(kTree) + " 60 0 flat </dev/null >>" + quoted(told) +
                                                " 2>/dev/null &\n" + waitForFile(go) +
                                                (held ? "kill -STOP $PPID\n" : "") + "exit 0\n",
                                            true));
        ASSERT_TRUE(started) << started.error();
        // The forker's processes (the reaper's and the program's command lines hold the marker too).
        auto forked = [&] {
            size_t count = 0;
            for (const pid_t pid : testsupport::processesWith(marker))
                count += testsupport::commandLineOf(pid).find(TOVREL_FORKER_PATH) != std::string::npos;
            return count;
        };
        ASSERT_TRUE(eventually([&] { return forked() >= kTree; }, 60s)) << forked() << " processes ran";
        touch(go);
        const auto status = started->waitFor(30s);
        ASSERT_TRUE(status) << "the program's end was not seen";
    }
    const auto began = std::chrono::steady_clock::now();
    work.reset();
    const auto took = std::chrono::steady_clock::now() - began;
    EXPECT_LT(took, 6s) << "the close waited past the reaper's deadline";
    const auto left = testsupport::processesWith(marker);
    EXPECT_TRUE(left.empty()) << left.size() << " processes still run";
    std::set<std::string> warned;
    std::ifstream toldLines(told);
    for (std::string line; std::getline(toldLines, line);) warned.insert(line);
    EXPECT_EQ(warned.size(), kTree) << "processes told to end before they were killed";
    std::printf("closed in %lld ms, %zu left, %zu told to end\n",
                static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(took).count()),
                left.size(), warned.size());
}

// A walk that ends a tree holds no descriptor per process: under a limit of 64 open descriptors a tree of
// 300 is warned and ended whole, walked by its reaper or, the reaper held stopped, from here.
TEST(Process, ATreeOfHundredsEndsWholeUnderALowDescriptorLimit) {
    struct Case {
        const char* name;
        bool held;
    };
    for (const Case c : {Case{"the reaper ends it", false}, Case{"the reaper held stopped: ended from here", true}}) {
        SCOPED_TRACE(c.name);
        testsupport::TempDir dir("process-low-limit");
        testsupport::LeftoverProcesses tree(dir.path());
        ProcessOptions helper;
        helper.program = std::filesystem::read_symlink("/proc/self/exe");
        helper.arguments = {"--gtest_filter=Process.DISABLED_TreeOfHundredsUnderALowDescriptorLimit",
                            "--gtest_also_run_disabled_tests"};
        helper.environment["TOVREL_TEST_MARKER"] = tree.marker();
        helper.environment["TOVREL_TEST_FOLDER"] = dir.path().string();
        helper.environment["TOVREL_TEST_DESCRIPTOR_LIMIT"] = "64";
        if (c.held) helper.environment["TOVREL_TEST_HOLD_REAPER"] = "1";
        helper.mergeStderr = true;
        auto run = runProcess(helper, std::chrono::minutes(3));
        ASSERT_TRUE(run) << run.error();
        EXPECT_FALSE(run->timedOut) << run->stdoutText;
        EXPECT_TRUE(run->status.success()) << run->status.describe() << "\n" << run->stdoutText;
        EXPECT_NE(run->stdoutText.find("[  PASSED  ] 1 test"), std::string::npos) << run->stdoutText;
        EXPECT_TRUE(noneRunningWithin(tree, 10s)) << tree.running().size() << " still running";
    }
}

// A reaper held in a tracing stop by a process of its own tree (a debugger a program left behind) is taken
// as one held stopped: at a Stop or a Close of the work, what its program left is still told to end and
// given the grace (a helper saves its work), then killed, a tree that forks when told to end included; all
// of it ends within the deadline, and nothing is left stopped, running or unreaped.
TEST(ProcessAsRoot, AReaperHeldByATracerOfItsTreeStillEndsItWithTheGrace) {
    if (tracingForbidden()) GTEST_SKIP() << "tracing a process that is not a descendant is forbidden here";
    for (const Ending ending : {Ending::Stop, Ending::Close}) {
        SCOPED_TRACE(ending == Ending::Stop ? "stop" : "close");
        testsupport::TempDir dir("process-traced-reaper");
        testsupport::LeftoverProcesses tree(dir.path());
        const auto go = dir / "go";
        std::optional<LeftoverKeeper> work(std::in_place);
        std::vector<pid_t> reapers;
        std::vector<std::filesystem::path> saved, traced;
        {
            const LeftoverKeeper::Scope scope(*work);
            for (int i = 0; i < 2; ++i) {
                saved.push_back(dir / ("saved-" + std::to_string(i)));
                traced.push_back(dir / ("traced-" + std::to_string(i)));
                const std::string saver =
                    "setsid sh -c 'trap \"echo saved > \\\"$1\\\"; exit 0\" TERM; n=0;"
                    " while [ $n -lt 1000 ]; do sleep 0.05; n=$((n+1)); done' " +
                    tree.marker() + " " + quoted(saved.back()) + " </dev/null >/dev/null 2>&1 &\n";
                const std::string forker = std::string(TOVREL_FORKER_PATH) + " " + tree.marker() +
                                           " 150 60 20 forks-when-told-to-end </dev/null >/dev/null 2>&1 &\n";
                // The tracer traces the reaper once the test says so: after the program's end was told.
                const std::string tracer = tracerScript(tree.marker(), "$PPID", traced.back(), go);
                auto started = Process::start(shell(saver + forker + tracer + "exit 0\n", true));
                ASSERT_TRUE(started) << started.error();
                reapers.push_back(started->pid());
                const auto status = started->waitFor(30s);
                ASSERT_TRUE(status) << "the program's end was not seen";
                EXPECT_TRUE(status->success()) << status->describe();
            }
        }
        ASSERT_EQ(work->running(), 2u);
        touch(go);
        for (size_t i = 0; i < reapers.size(); ++i) {
            ASSERT_TRUE(eventually([&] { return std::filesystem::exists(traced[i]); }, 30s)) << "no tracer ran";
            ASSERT_EQ(fileLine(traced[i]), "traced");
            EXPECT_EQ(testsupport::processState(reapers[i]), 't') << "the reaper is not in a tracing stop";
        }
        // The forkers grow to near their 150 processes each: 300 in all.
        ASSERT_TRUE(eventually([&] { return tree.running().size() >= 250; }, 60s))
            << tree.running().size() << " processes ran";
        const auto began = std::chrono::steady_clock::now();
        if (ending == Ending::Stop) {
            work->orderEnd();
            eventually([&] { return work->running() == 0; }, 30s);
        } else {
            work.reset();
        }
        const auto took = std::chrono::steady_clock::now() - began;
        EXPECT_LT(took, 6s) << "the tree did not end within the deadline";
        EXPECT_EQ(tree.stopped(), std::vector<pid_t>{}) << "left stopped:\n" << tree.describeRunning();
        EXPECT_TRUE(noneRunningWithin(tree, 2s)) << "still running:\n" << tree.describeRunning();
        for (const auto& file : saved) EXPECT_EQ(fileLine(file), "saved") << "a helper was killed without a warning";
        work.reset();
        EXPECT_EQ(zombieChildren(), 0);
    }
}

// A reaper that a tracer of its tree holds before it told the start fails the start as one held stopped.
TEST(ProcessAsRoot, AReaperTracedBeforeItToldTheStartFailsItAndLeavesNothing) {
    if (tracingForbidden()) GTEST_SKIP() << "tracing a process that is not a descendant is forbidden here";
    expectHeldStartFails({"traced", StartHeld::Traced, true});
}
