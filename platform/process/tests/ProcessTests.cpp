#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <latch>
#include <thread>

#include "process/Process.h"
#include "testsupport/TempDir.h"

using namespace platform;
using namespace std::chrono_literals;

namespace {

ProcessOptions shell(const std::string& script) {
    ProcessOptions o;
    o.program = "/bin/sh";
    o.arguments = {"-c", script};
    return o;
}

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

std::string readFifoLine(const std::filesystem::path& fifo) {
    std::ifstream in(fifo);  // blocks until the child opens the other end
    std::string line;
    std::getline(in, line);
    return line;
}

} // namespace

TEST(Process, ChattyChildOnBothStreamsIsDrainedToTheEnd) {
    // Alternating writes of 8000 bytes: a reader that drained only one pipe would deadlock after 64 KiB.
    const std::string script =
        "i=0; while [ $i -lt 200 ]; do head -c 8000 /dev/zero | tr '\\0' o; head -c 8000 /dev/zero | tr '\\0' e >&2;"
        " i=$((i+1)); done";
    auto out = runProcess(shell(script));
    ASSERT_TRUE(out) << out.error();
    EXPECT_TRUE(out->status.success()) << out->status.describe();
    EXPECT_EQ(out->stdoutText, std::string(1'600'000, 'o'));
    EXPECT_EQ(out->stderrText, std::string(1'600'000, 'e'));

    auto options = shell(script);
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
    for (const auto& c : cases) {
        auto out = runProcess(shell(c.script));
        ASSERT_TRUE(out) << out.error();
        EXPECT_EQ(out->status.kind, c.kind) << c.script;
        EXPECT_EQ(out->status.code, c.code) << c.script;
        EXPECT_EQ(out->status.signal, c.signal) << c.script;
        EXPECT_EQ(out->status.success(), c.script == "exit 0");
    }
    EXPECT_EQ(runProcess(shell("exit 3"))->status.describe(), "exit code 3");
    EXPECT_NE(runProcess(shell("kill -KILL $$"))->status.describe().find("signal 9"), std::string::npos);
}

TEST(Process, TerminateFromAnotherThreadEndsTheWaitAndTheChildsChildren) {
    testsupport::TempDir dir("process-terminate");
    const auto fifo = dir / "grandchild";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    auto started = Process::start(shell("sleep 600 & echo $! > '" + fifo.string() + "'; wait"));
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

TEST(Process, TerminateRacingANaturalEndIsSafe) {
    // Under ThreadSanitizer this shows that reap and kill never touch the child at the same moment.
    for (int i = 0; i < 50; ++i) {
        auto started = Process::start(shell("exit 7"));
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
    const int before = openFdCount();
    std::vector<pid_t> pids;
    {
        auto running = Process::start(shell("sleep 600"));
        auto ended = Process::start(shell("echo x; echo y >&2"));
        auto withInput = [] {
            auto o = shell("sleep 600");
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
    std::string input;
    for (int i = 0; i < 150'000; ++i) input += "line " + std::to_string(i) + "\n";
    auto o = ProcessOptions{};
    o.program = "cat";
    o.stdinData = input;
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
    auto empty = runProcess(shell("cat; echo end"));
    ASSERT_TRUE(empty);
    EXPECT_EQ(empty->stdoutText, "end\n");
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
    for (const auto& c : cases) {
        ProcessOptions o;
        o.program = c.program;
        o.workingDirectory = c.workingDirectory;
        auto started = Process::start(o);
        ASSERT_FALSE(started) << c.program;
        EXPECT_NE(started.error().find(c.expected), std::string::npos) << started.error();
    }
}

TEST(Process, CapturedDescriptorsDoNotLeakIntoOtherChildren) {
    // A second child started while the first runs must not hold the first one's pipes open.
    auto first = Process::start(shell("cat >/dev/null; echo first"));
    ASSERT_TRUE(first);
    auto second = runProcess(shell("ls /proc/self/fd | wc -l"));
    ASSERT_TRUE(second);
    EXPECT_EQ(std::stoi(second->stdoutText), 4) << "0, 1, 2 and the folder ls reads";
    first->terminate();
}

// Descriptors passed on arrive at 3, 4, ... in the order given, whatever their numbers in the caller (also
// when one lies where another is to go), and the child has no other.
TEST(Process, PassedDescriptorsArriveInOrderAndNothingElse) {
    testsupport::TempDir dir("tovrel-process");
    const auto a = dir.writeFile("a", "first file");
    const auto b = dir.writeFile("b", "second file");
    // Two files opened without close-on-exec: neither may reach the child but as passed.
    const int fa = ::open(a.c_str(), O_RDONLY);
    const int fb = ::open(b.c_str(), O_RDONLY);
    ASSERT_GE(fa, 0);
    ASSERT_GE(fb, 0);
    auto o = shell("cat /proc/self/fd/3; echo; cat <&4; echo; ls /proc/self/fd | wc -l");
    o.passedDescriptors = {fb, fa};
    auto out = runProcess(o);
    ::close(fa);
    ::close(fb);
    ASSERT_TRUE(out) << out.error();
    EXPECT_EQ(out->stdoutText, "second file\nfirst file\n6\n") << "0, 1, 2, the two passed and the folder ls reads";
}
