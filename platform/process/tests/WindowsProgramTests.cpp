#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <thread>

#include "core/Settings.h"
#include "folders/UserFolders.h"
#include "process/ShellExecute.h"
#include "process/WindowsProgram.h"
#include "testsupport/LeftoverProcesses.h"
#include "testsupport/ProcessEnvironment.h"
#include "testsupport/StandinProgram.h"
#include "testsupport/TempDir.h"

using namespace platform;
namespace fs = std::filesystem;

namespace {

using testsupport::ScopedEnv;

// Prepends a "#!/bin/sh" line to the body and marks the file 0755, so the host can exec it
// directly. Tests use it for host programs and fake runners.
fs::path writeScript(const testsupport::TempDir& dir, const fs::path& relative, const std::string& body) {
    auto path = dir.writeFile(relative, "#!/bin/sh\n" + body);
    ::chmod(path.c_str(), 0755);
    return path;
}

// Builds the full path under the temporary folder and creates any missing parent folders. It then
// hands the path and the body the program should run to writeStandinProgram.
fs::path writeStandin(const testsupport::TempDir& dir, const fs::path& relative, const std::string& body) {
    const fs::path path = dir.path() / relative;
    fs::create_directories(path.parent_path());
    testsupport::writeStandinProgram(path.string(), body);
    return path;
}

// A small image whose programs are stand-in Windows programs, spelled as a real installation spells them,
// started through the stand-in runner.
struct ImageFixture {
    // Members initialise in declaration order, so the folder exists first and image is opened only
    // after every file above it is written.
    testsupport::TempDir dir{"process-image"};
    // Prints each argument in brackets so argument boundaries stay visible. For example, "/c" and
    // "fsutil dirty query C:" print "[/c][fsutil dirty query C:]".
    fs::path cmd = writeStandin(dir, "Windows/System32/cmd.exe", "printf '[%s]' \"$@\"\n");
    // A non-zero exit code, so tests can check that the status passes back through the runner
    // unchanged.
    fs::path dism = writeStandin(dir, "Windows/System32/Dism.exe", "exit 4\n");
    // Written with no ".exe" suffix on disk, so resolution must match a name whether or not it
    // carries the suffix.
    fs::path sfc = writeStandin(dir, "Windows/System32/sfc", "exit 0\n");
    // Lies in Windows rather than System32, so a bare name must also be found outside System32.
    fs::path notepad = writeStandin(dir, "Windows/notepad.exe", "exit 0\n");
    fs::path pe = dir.writeFile("Windows/System32/setup.exe", std::string("MZ\x90\0", 4) + std::string(60, '\0'));
    SystemImage image = SystemImage::open(dir.path()).value();
    // Holds the runner setting for the fixture's whole lifetime. Tests that need another runner
    // override it in an inner scope.
    ScopedEnv runner{settings::kWindowsRunner, TOVREL_WINDOWS_RUNNER_PATH};
};

} // namespace

// Every spelling of a program must resolve to the same file: mixed case, with or without ".exe",
// with a drive letter, a leading backslash, or forward slashes. The second loop lists names that
// must not resolve.
TEST(WindowsProgram, NamesResolveInTheImageIgnoringCaseAndSuffix) {
    ImageFixture f;
    struct Case {
        const char* name;
        fs::path expected;
    };
    const Case cases[] = {
        {"cmd.exe", f.cmd},
        {"CMD", f.cmd},
        {"dism.exe", f.dism},
        {"DISM", f.dism},
        {"C:\\Windows\\System32\\sfc.exe", f.sfc},
        {"c:\\windows\\system32\\SFC", f.sfc},
        {"notepad", f.notepad},
        {"\\Windows\\notepad.exe", f.notepad},
        {"C:/Windows/System32/cmd.exe", f.cmd},
    };
    for (const auto& c : cases) {
        auto found = findWindowsProgram(f.image, c.name);
        // ASSERT stops at the first name that fails, so *found is never dereferenced on an error.
        ASSERT_TRUE(found) << c.name << ": " << found.error();
        // Both sides are made canonical because the found path may differ from the fixture's path
        // in case or links while naming the same file.
        EXPECT_EQ(fs::canonical(*found), fs::canonical(c.expected)) << c.name;
    }
    // None of these may resolve: an unknown file, the System32 folder itself, another drive
    // letter, and a path whose ".." would climb out of the image root.
    for (const char* missing : {"missing.exe", "C:\\Windows\\System32\\missing.exe", "System32", "D:\\x.exe",
                                "C:\\..\\..\\etc\\passwd"}) {
        auto found = findWindowsProgram(f.image, missing);
        // valueOr lets the message print whatever was wrongly found without dereferencing an
        // error.
        EXPECT_FALSE(found) << missing << " gave " << found.valueOr(fs::path{}).string();
    }
}

// programKind classifies a file by its leading bytes. An ELF header or "#!" means HostExecutable,
// the "MZ" bytes mean WindowsPE, and anything else, including an empty or missing file, means
// Unknown.
TEST(WindowsProgram, KindsOfFiles) {
    testsupport::TempDir dir("process-kinds");
    struct Case {
        std::string content;
        ProgramKind kind;
    };
    const Case cases[] = {
        {"\x7f" "ELF\x02\x01\x01", ProgramKind::HostExecutable},
        {"#!/bin/sh\n", ProgramKind::HostExecutable},
        {"MZ\x90", ProgramKind::WindowsPE},
        {"text", ProgramKind::Unknown},
        {"", ProgramKind::Unknown},
    };
    // Gives each case its own file, f0, f1 and so on, so no content overwrites another.
    int i = 0;
    for (const auto& c : cases) {
        auto file = dir.writeFile("f" + std::to_string(i++), c.content);
        EXPECT_EQ(programKind(file), c.kind) << c.content;
    }
    // A file that does not exist yields Unknown rather than an error.
    EXPECT_EQ(programKind(dir / "missing"), ProgramKind::Unknown);
    // A real host program, which the test expects to be present at /bin/sh.
    EXPECT_EQ(programKind("/bin/sh"), ProgramKind::HostExecutable);
}

TEST(WindowsProgram, StandInProgramsRunThroughTheRunner) {
    ImageFixture f;
    ProcessOptions options;
    auto started = startWindowsProgram(f.image, "CMD.EXE", {"/c", "fsutil dirty query C:"}, options);
    ASSERT_TRUE(started) << started.error();
    // Waits before reading output, so everything the program printed has been collected.
    EXPECT_TRUE(started->wait().success());
    EXPECT_EQ(started->stdoutText(), "[/c][fsutil dirty query C:]");

    auto dism = startWindowsProgram(f.image, "dism", {"/online"}, options);
    ASSERT_TRUE(dism) << dism.error();
    EXPECT_EQ(dism->wait().code, 4);
}

// Tries three runner settings in turn. An empty setting refuses with an error naming the program
// kind, the setting and the file. A script runner receives the resolved PE path and then the
// arguments. A runner name that cannot be found refuses with an error naming it.
TEST(WindowsProgram, WindowsPeNeedsTheConfiguredRunner) {
    ImageFixture f;
    {
        // An empty value counts as no runner configured.
        ScopedEnv noRunner(settings::kWindowsRunner, "");
        auto started = startWindowsProgram(f.image, "setup.exe", {"/quiet"});
        ASSERT_FALSE(started);
        EXPECT_NE(started.error().find("Windows program"), std::string::npos) << started.error();
        EXPECT_NE(started.error().find("TOVREL_WINDOWS_RUNNER"), std::string::npos) << started.error();
        EXPECT_NE(started.error().find("setup.exe"), std::string::npos) << started.error();
    }
    {
        // The fake runner wraps each argument in angle brackets. Its first argument must be the
        // resolved path of setup.exe in the image, followed by "/quiet" and "a b" unchanged.
        const auto runner = writeScript(f.dir, "runner/fake-wine", "printf '<%s>' \"$@\"\n");
        ScopedEnv withRunner(settings::kWindowsRunner, runner.string());
        // An uppercase Windows path still resolves to the fixture's setup.exe file.
        auto started = startWindowsProgram(f.image, "C:\\Windows\\System32\\SETUP.exe", {"/quiet", "a b"});
        ASSERT_TRUE(started) << started.error();
        started->wait();
        EXPECT_EQ(started->stdoutText(), "<" + f.pe.string() + "></quiet><a b>");
    }
    {
        // A runner name that is not found makes the start fail before anything runs, and the error
        // names that runner.
        ScopedEnv missingRunner(settings::kWindowsRunner, "tovrel-no-such-runner");
        auto started = startWindowsProgram(f.image, "setup.exe", {});
        ASSERT_FALSE(started);
        EXPECT_NE(started.error().find("tovrel-no-such-runner"), std::string::npos) << started.error();
    }
}

// The verbs "open", "runas" in either case, and an empty verb all start the file. The working
// folder is honoured, each parameter arrives as one argument unchanged (embedded quotes included),
// and wait returns exit code 2.
TEST(ShellExecute, OpenAndRunasStartTheFileWithItsParameters) {
    ImageFixture f;
    const auto record = f.dir / "record.txt";
    // Writes its working folder and its bracketed arguments to record.txt, then exits 2, so one
    // run shows both the folder and the argument split.
    writeStandin(f.dir, "Windows/System32/rstrui.exe",
                "{ pwd; printf '[%s]' \"$@\"; } > '" + record.string() + "'\nexit 2\n");
    for (const char* verb : {"open", "runas", "RunAs", ""}) {
        ShellExecuteRequest request;
        request.verb = verb;
        request.file = "C:\\Windows\\System32\\rstrui.exe";
        request.parameters = {"/k chkdsk C: /f /r", "\"quoted\""};
        request.workingDirectory = f.dir / "Windows";
        request.hidden = true;
        request.wait = true;
        // The outer Result says whether the start worked; the inner optional holds an exit status
        // only when the call waited.
        auto result = shellExecute(request, &f.image);
        ASSERT_TRUE(result) << verb << ": " << result.error();
        ASSERT_TRUE(result->has_value());
        EXPECT_EQ((*result)->code, 2);
        std::ifstream in(record);
        std::string folder, args;
        std::getline(in, folder);
        std::getline(in, args);
        // Compared with the canonical folder, so a link in the temporary path cannot cause a
        // spurious mismatch.
        EXPECT_EQ(folder, fs::canonical(f.dir / "Windows").string());
        EXPECT_EQ(args, "[/k chkdsk C: /f /r][\"quoted\"]");
        // Removed so the next verb's check cannot pass on a record left by this run.
        fs::remove(record);
    }
}

// With wait false, shellExecute returns an empty optional at once. The FIFO proves the program
// still started.
TEST(ShellExecute, NotWaitingStartsTheProgramAndReturnsAtOnce) {
    ImageFixture f;
    const auto fifo = f.dir / "started";
    // Opening a FIFO blocks until both a reader and a writer have it open. The program's write
    // therefore meets the test's read below, with no polling.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // Replaces the fixture's cmd.exe with one that writes its second argument to the FIFO.
    writeStandin(f.dir, "Windows/System32/cmd.exe", "echo \"$2\" > '" + fifo.string() + "'\n");
    ShellExecuteRequest request;
    request.verb = "runas";
    request.file = "cmd.exe";
    request.parameters = {"/c", "systempropertiesprotection"};
    request.hidden = true;
    auto result = shellExecute(request, &f.image);
    ASSERT_TRUE(result) << result.error();
    // Not waited for, so no exit status is returned.
    EXPECT_FALSE(result->has_value());
    std::ifstream in(fifo);  // blocks until the detached program writes
    std::string line;
    std::getline(in, line);
    EXPECT_EQ(line, "systempropertiesprotection");
}

// A program that starts daemons (which call setsid) and one that keeps forking them, then ends. A program of
// the image waited for runs for the caller: the call returns at its end, and what it left runs until the
// work that called ends it. Not waited for, it is the user's; and a host program (one of the suite, say the
// tool runner) may hand programs to the user: either way they all run on after it ended.
TEST(ShellExecute, WhatAProgramOfTheImageStartedEndsWithTheWorkThatWaitedForIt) {
    // Three cases. An image program that was waited for leaves daemons that end with the work that
    // called it. An image program not waited for, and a host program waited for, both leave
    // daemons that outlive it.
    ImageFixture f;
    testsupport::TempDir host("process-host-program");
    struct Case {
        const char* name;
        bool ofTheImage;
        bool wait;
        bool endsAll;
    };
    const Case cases[] = {
        {"image-waited", true, true, true},
        {"image-not-waited", true, false, false},
        {"host-waited", false, true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path folder = f.dir / c.name;
        fs::create_directories(folder);
        // Each case gets its own folder, so the leftovers counted belong to that case alone.
        testsupport::LeftoverProcesses leftovers(folder);
        const fs::path ended = folder / "ended";
        // The script starts the daemons and waits for them, records its own pid in "ended" so the
        // test can see when it ends, then exits 3.
        const std::string script =
            leftovers.startScript() + leftovers.waitScript() + "echo $$ > '" + ended.string() + "'\nexit 3\n";
        ShellExecuteRequest request;
        request.file = c.ofTheImage ? writeStandin(f.dir, "Windows/System32/daemons.exe", script).string()
                                    : writeScript(host, fs::path(c.name) / "daemons", script).string();
        request.hidden = true;
        request.wait = c.wait;
        // The Scope makes work the keeper for the shellExecute call alone. The result is declared
        // outside that scope so it survives the scope's end before any check runs.
        LeftoverKeeper work;
        std::optional<Result<std::optional<ExitStatus>>> result;
        {
            const LeftoverKeeper::Scope scope(work);
            result.emplace(shellExecute(request, &f.image));
        }
        ASSERT_TRUE(*result) << result->error();
        if (c.wait) {
            ASSERT_TRUE((*result)->has_value());
            EXPECT_EQ((**result)->code, 3);
        }
        if (c.endsAll) {
            // While the waited-for image program's leftovers still run, there are at least four of
            // them. endAll on the work must then end every one.
            EXPECT_GE(leftovers.running().size(), 4u) << "running:\n" << leftovers.describeRunning();
            work.endAll();
            EXPECT_EQ(leftovers.running(), std::vector<pid_t>{}) << "still running:\n" << leftovers.describeRunning();
            // Skips the survival checks, which apply only to the cases whose leftovers must run
            // on.
            continue;
        }
        // Confirms the daemons started before timing how long they survive.
        ASSERT_TRUE(leftovers.awaitRunning()) << "the daemons did not start";
        // Once the program has ended, and a while after, what it started still runs.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
        std::string pid;
        // Polls every 10 ms, for up to one minute, until the program has written its pid to
        // "ended".
        while (pid.empty() && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            std::ifstream(ended) >> pid;
        }
        ASSERT_FALSE(pid.empty()) << "the program did not end";
        // Waits until that pid has no command line, meaning the program itself has ended.
        while (!testsupport::commandLineOf(std::stoi(pid)).empty() && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        // An extra half second, so any cleanup that follows the program's end has time to act
        // before the daemons are counted again.
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        EXPECT_GE(leftovers.running().size(), 4u) << "running:\n" << leftovers.describeRunning();
    }
}

// shellExecute must find four kinds of file: a suite program beside the caller (with or without
// ".exe"), a host path written with backslashes and ".exe", a host script path as written, and an
// image name. The second half lists requests it must refuse, each with the error text expected.
TEST(ShellExecute, FindsHostPathsSuiteProgramsAndRefusesTheRest) {
    ImageFixture f;
    // A program of the suite lies beside the caller, built without ".exe".
    const std::string suiteName = "tovrel-suite-" + std::to_string(::getpid());
    const fs::path beside = programFolder() / suiteName;
    {
        std::ofstream(beside) << "#!/bin/sh\nexit 5\n";
        ::chmod(beside.c_str(), 0755);
    }
    testsupport::TempDir host("process-host");
    const fs::path hostScript = writeScript(host, "suite/Kestrum/Kestrum", "exit 6\n");
    struct Case {
        std::string file;
        int code;
    };
    const Case cases[] = {
        {suiteName + ".exe", 5},
        {suiteName, 5},
        {(host / "suite").string() + "\\Kestrum\\Kestrum.exe", 6},
        {hostScript.string(), 6},
        {"dism.exe", 4},
    };
    for (const auto& c : cases) {
        ShellExecuteRequest request;
        request.file = c.file;
        request.hidden = true;
        request.wait = true;
        auto result = shellExecute(request, &f.image);
        ASSERT_TRUE(result) << c.file << ": " << result.error();
        EXPECT_EQ((*result)->code, c.code) << c.file;
    }
    // Lives in programFolder() rather than a temporary folder, so it is removed by hand.
    fs::remove(beside);

    struct Refused {
        std::string verb;
        std::string file;
        const SystemImage* image;
        std::string expected;
    };
    // The runner is unset for the refusals, so setup.exe fails for lack of a runner rather than
    // starting.
    ScopedEnv noRunner(settings::kWindowsRunner, "");
    // Refused in turn: an unsupported verb, a missing name, an image name with no image given, a
    // PE with no runner, and an empty file.
    const Refused refused[] = {
        {"print", "cmd.exe", &f.image, "not supported"},
        {"open", "missing.exe", &f.image, "not found"},
        {"open", "cmd.exe", nullptr, "cannot find"},
        {"open", "setup.exe", &f.image, "no Windows runner"},
        {"open", "", &f.image, "no file"},
    };
    for (const auto& r : refused) {
        ShellExecuteRequest request;
        request.verb = r.verb;
        request.file = r.file;
        request.hidden = true;
        auto result = shellExecute(request, r.image);
        ASSERT_FALSE(result) << r.file;
        EXPECT_NE(result.error().find(r.expected), std::string::npos) << result.error();
    }
}

// An image from a compromised PC holds host executables where Windows keeps its tools: a "#!" script, an
// ELF program, a link to a script outside the image, a folder linked out of the image. Whichever way a
// program of the image is named (a Windows name, a Windows path, its host path as written, through ".." or
// a link from outside), it starts only through the Windows runner, and without one not at all.
TEST(WindowsProgram, NothingInsideAnImageRunsAsAHostProgram) {
    testsupport::TempDir root("process-hostile");
    testsupport::TempDir outside("process-outside");
    const fs::path markers = outside / "markers";
    fs::create_directories(markers);
    // Every script touches markers/script, and the copied touch receives markers/argument, so any
    // host run leaves a file in markers.
    const std::string touchMarker = "touch '" + (markers / "script").string() + "'\n";
    writeScript(root, "Windows/System32/fsutil.exe", touchMarker);
    fs::copy_file("/usr/bin/touch", root / "Windows/System32/chkdsk.exe");
    const fs::path outsideScript = writeScript(outside, "evil.sh", touchMarker);
    fs::create_symlink(outsideScript, root / "Windows/System32/dism.exe");
    writeScript(outside, "linked/wusa.exe", touchMarker);
    fs::create_directory_symlink(outside / "linked", root / "Windows/SysWOW64");
    fs::create_directory_symlink(root / "Windows/System32", outside / "into");
    const SystemImage image = SystemImage::open(root.path()).value();
    // Points the system drive setting at the image, so the image is still configured when a start
    // is given nullptr.
    ScopedEnv drive(settings::kSystemDrive, root.path().string());

    const fs::path log = outside / "runner.log";
    // Logs only its first argument. The test checks that the runner was called, not what it ran.
    const fs::path runner = writeScript(outside, "runner.sh", "printf '%s\\n' \"$1\" >> '" + log.string() + "'\n");

    const std::string sys32 = (root / "Windows/System32").string();
    // Host paths to the same programs, including one through ".." and one through the link from
    // outside.
    const std::vector<std::string> hostPaths = {
        sys32 + "/fsutil.exe",
        sys32 + "/chkdsk.exe",
        sys32 + "/dism.exe",
        (root / "Windows/SysWOW64/wusa.exe").string(),
        sys32 + "/../System32/fsutil.exe",
        (outside / "into/chkdsk.exe").string(),
    };
    const std::vector<std::string> windowsNames = {"fsutil", "chkdsk.exe", "DISM.EXE",
                                                   "C:\\Windows\\SysWOW64\\wusa.exe"};
    const std::vector<std::string> args = {(markers / "argument").string()};

    // Every way in: the programs' own entry points, each with the image given and with it only configured.
    std::vector<std::pair<std::string, std::function<Result<Process>()>>> starts;
    for (const auto& name : windowsNames) {
        // name is captured by value because the loop variable dies. image and args are captured by
        // reference because they outlive every start.
        starts.emplace_back("startWindowsProgram " + name, [&, name] { return startWindowsProgram(image, name, args); });
        starts.emplace_back("shellExecute " + name, [&, name]() -> Result<Process> {
            // A waited shellExecute yields no Process, so success becomes the error "started".
            // That text lacks the setting name, so the no-runner check below still fails if the
            // call wrongly succeeded.
            auto done = shellExecute({.verb = "open", .file = name, .parameters = args, .hidden = true, .wait = true}, &image);
            if (!done) return Error{done.error()};
            return makeError("started");
        });
    }
    for (const auto& path : hostPaths) {
        // Each host path is tried with the image given and with nullptr, where the image is known
        // only from the system drive setting.
        for (const SystemImage* given : {&image, static_cast<const SystemImage*>(nullptr)}) {
            starts.emplace_back("prepareLaunch " + path, [&, path, given]() -> Result<Process> {
                ProcessOptions options;
                options.program = path;
                options.arguments = args;
                auto launch = prepareLaunch(options, given);
                if (!launch) return Error{launch.error()};
                return Process::start(*launch);
            });
        }
        starts.emplace_back("shellExecute " + path, [&, path]() -> Result<Process> {
            auto done = shellExecute({.verb = "open", .file = path, .parameters = args, .hidden = true, .wait = true}, nullptr);
            if (!done) return Error{done.error()};
            return makeError("started");
        });
    }

    for (const auto& [title, start] : starts) {
        SCOPED_TRACE(title);
        {
            // With no runner, every way in must refuse, and the error must name the runner
            // setting.
            ScopedEnv noRunner(settings::kWindowsRunner, "");
            auto started = start();
            ASSERT_FALSE(started);
            EXPECT_NE(started.error().find("TOVREL_WINDOWS_RUNNER"), std::string::npos) << started.error();
        }
        {
            ScopedEnv withRunner(settings::kWindowsRunner, runner.string());
            // The log is removed so that only this start's runner call is counted.
            fs::remove(log);
            auto started = start();
            // Waits so the runner has finished writing the log before it is read.
            if (started) started->wait();
            std::ifstream in(log);
            std::string first;
            EXPECT_TRUE(std::getline(in, first)) << "the runner was not started";
            EXPECT_FALSE(first.empty());
        }
        // After both attempts, the markers folder must still be empty.
        EXPECT_TRUE(fs::is_empty(markers)) << "a program of the image ran on the host";
    }
}

// A program name never reaches the current folder: neither an empty or relative PATH entry nor the shell's
// lookup of a bare name finds a program there.
TEST(WindowsProgram, NamesAreNeverLookedUpInTheCurrentFolder) {
    testsupport::TempDir dir("process-cwd");
    // The pid in the name keeps it from matching any real program in /usr/bin.
    const std::string name = "tovrel-cwd-tool-" + std::to_string(::getpid());
    writeScript(dir, name, "touch '" + (dir / "ran").string() + "'\n");
    // A copy under bin/ means the relative "bin" PATH entry would also find the name if relative
    // entries were used.
    writeScript(dir, "bin/" + name, "exit 0\n");
    const fs::path oldCwd = fs::current_path();
    // The test runs from inside the temporary folder and restores the old folder afterwards.
    fs::current_path(dir.path());
    {
        ScopedEnv path("PATH", std::string(":.:bin:/usr/bin"));
        EXPECT_FALSE(findInPath(name));
        ProcessOptions options;
        options.program = name;
        EXPECT_FALSE(prepareLaunch(options));
        EXPECT_FALSE(Process::start(options));
        EXPECT_FALSE(shellFindFile(name, nullptr));
        EXPECT_FALSE(shellExecute({.verb = "open", .file = name, .hidden = true, .wait = true}, nullptr));
        // An explicit path still names the file it names.
        EXPECT_TRUE(findInPath("./" + name));
    }
    fs::current_path(oldCwd);
    // The script in the current folder must never have run.
    EXPECT_FALSE(fs::exists(dir / "ran"));
}

// The image named as a Wine prefix names it ("prefix/dosdevices/c:"), which its owner can point elsewhere. A
// start through the runner is for the image the work holds: the runner is told that image's folder, and once
// the setting (or the image's own path) leads to another folder the start is refused, before anything runs.
// The stand-in runner records a Windows program that is no stand-in in the StandIns folder of the image it
// is told; a stand-in cmd.exe prints the image it was told.
TEST(WindowsProgram, TheRunnerIsToldTheHeldImageAndRefusedOnceTheSettingNamesAnother) {
    testsupport::TempDir world("process-held");
    const fs::path imageDir = world / "image";
    writeStandin(world, "image/Windows/System32/cmd.exe", "printf '%s' \"$TOVREL_SYSTEM_DRIVE\"\n");
    const fs::path installer =
        world.writeFile("downloads/setup.exe", std::string("MZ\x90\0", 4) + std::string(60, '\0'));
    // A link spelled like a Wine prefix's C: drive, pointing at the image folder. The setting
    // names this link, not the folder.
    const fs::path link = world / "prefix/dosdevices/c:";
    fs::create_directories(link.parent_path());
    fs::create_directory_symlink(imageDir, link);
    ScopedEnv runner(settings::kWindowsRunner, TOVREL_WINDOWS_RUNNER_PATH);
    const fs::path decoy = world / "decoy";
    // A full copy of the image, so a start wrongly made against it would succeed. It serves as the
    // other image in the changes below.
    fs::copy(imageDir, decoy, fs::copy_options::recursive);

    const auto calls = [](const fs::path& root) { return testsupport::fileBytes(root / "StandIns/calls.log"); };
    // The three ways a program is started through the runner: a program of the image, the same through the
    // shell, and a Windows program outside every image (a downloaded installer) by work that holds the image.
    const auto runCmd = [](const SystemImage& image) -> Result<std::string> {
        auto started = startWindowsProgram(image, "cmd.exe", {});
        if (!started) return Error{started.error()};
        started->wait();
        return started->stdoutText();
    };
    const auto runShell = [](const SystemImage& image) -> Status {
        ShellExecuteRequest request;
        request.file = "cmd.exe";
        request.hidden = true;
        request.wait = true;
        auto done = shellExecute(request, &image);
        if (!done) return Error{done.error()};
        return Status::success();
    };
    // ImageScope makes held the work's image for the call, so prepareLaunch, given no image,
    // checks against it.
    const auto runInstaller = [&](const HeldImage& held) -> Status {
        const ImageScope scope(held);
        ProcessOptions options;
        options.program = installer;
        auto launch = prepareLaunch(options);
        if (!launch) return Error{launch.error()};
        auto started = Process::start(*launch);
        if (!started) return Error{started.error()};
        started->wait();
        return Status::success();
    };

    {
        SCOPED_TRACE("the setting still names the image");
        ScopedEnv drive(settings::kSystemDrive, link.string());
        const HeldImage held = holdImage();
        ASSERT_TRUE(*held) << held->error();
        // The link is resolved here because the runner must be told the canonical folder, not the
        // link.
        const fs::path folder = fs::canonical(imageDir);
        auto told = runCmd(**held);
        ASSERT_TRUE(told) << told.error();
        EXPECT_EQ(*told, folder.string()) << "the runner is told the folder held, not the link";
        ASSERT_TRUE(runInstaller(held));
        // The installer is recorded in the held image's log, which shows the runner was told that
        // image.
        EXPECT_EQ(calls(imageDir), "setup.exe\n");
        EXPECT_TRUE(runShell(**held));
    }
    {
        SCOPED_TRACE("no setting: the image given is told all the same");
        // nullopt unsets the setting, so only the image passed in can tell the runner its folder.
        ScopedEnv drive(settings::kSystemDrive, std::nullopt);
        const SystemImage image = SystemImage::open(imageDir).value();
        auto told = runCmd(image);
        ASSERT_TRUE(told) << told.error();
        EXPECT_EQ(*told, fs::canonical(imageDir).string());
        ProcessOptions options;
        options.program = installer;
        auto launch = prepareLaunch(options, &image);
        ASSERT_TRUE(launch) << launch.error();
        // The launch environment carries the canonical image folder under the system drive
        // setting's name.
        EXPECT_EQ(launch->environment[settings::kSystemDrive], fs::canonical(imageDir).string());
    }

    struct Change {
        const char* what;
        std::function<void()> make;
        std::function<void()> undo;
    };
    const fs::path moved = world / "image-moved";
    // Each change has an undo that restores the original layout for the next case. The "moved"
    // change renames the real image away before putting the decoy in its place.
    const Change changes[] = {
        {"the link pointed at another image",
         [&] { fs::remove(link); fs::create_directory_symlink(decoy, link); },
         [&] { fs::remove(link); fs::create_directory_symlink(imageDir, link); }},
        {"the link pointed at nothing",
         [&] { fs::remove(link); },
         [&] { fs::create_directory_symlink(imageDir, link); }},
        {"the image's folder moved and another put at its path",
         [&] { fs::rename(imageDir, moved); fs::rename(decoy, imageDir); },
         [&] { fs::rename(imageDir, decoy); fs::rename(moved, imageDir); }},
    };
    ScopedEnv drive(settings::kSystemDrive, link.string());
    for (const auto& change : changes) {
        SCOPED_TRACE(change.what);
        const HeldImage held = holdImage();
        ASSERT_TRUE(*held) << held->error();
        // Snapshots the held image's log before the change, so a refused start can be proven to
        // have recorded nothing.
        const std::string imageCalls = calls(imageDir);
        change.make();
        auto told = runCmd(**held);
        ASSERT_FALSE(told) << "started, told " << *told;
        // All three ways must fail with exactly kSystemImageChanged after the change.
        EXPECT_EQ(told.error(), kSystemImageChanged);
        Status shell = runShell(**held);
        ASSERT_FALSE(shell);
        EXPECT_EQ(shell.error(), kSystemImageChanged);
        Status installed = runInstaller(held);
        ASSERT_FALSE(installed);
        EXPECT_EQ(installed.error(), kSystemImageChanged);
        change.undo();
        // After the undo, neither the held image's log nor the decoy shows any start.
        EXPECT_EQ(calls(imageDir), imageCalls) << "the held image";
        EXPECT_FALSE(fs::exists(decoy / "StandIns")) << "the other image";
    }

    // Work that found no image does not run its programs on one that has appeared since.
    const HeldImage none = std::make_shared<const Result<SystemImage>>(makeError("no image when the work began"));
    Status installed = runInstaller(none);
    ASSERT_FALSE(installed);
    EXPECT_EQ(installed.error(), kSystemImageChanged);
    EXPECT_EQ(calls(imageDir), "setup.exe\n");
}
