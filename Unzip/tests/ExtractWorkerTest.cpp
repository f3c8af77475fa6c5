// The extraction worker against real archives made by the 7z command and read through the real 7-Zip
// plug-in library: password test, direct and staged extraction, every overwrite answer, refused entries,
// pause and cancel, and the failures that must give a clear message.
#include <sys/resource.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <condition_variable>
#include <csignal>
#include <cstring>
#include <latch>
#include <mutex>
#include <set>

#include "ExtractWorker.h"
#include "SevenZip.h"
#include "SfxFixture.h"
#include "core/Settings.h"

namespace unzip::testing {
namespace {

struct Outcome {
    ExtractDone code = ExtractDone::Failed;
    std::string detail;
    int asked = 0;
    std::vector<std::string> askedFiles;
};

// Runs one worker to its end. `answers` are given to the overwrite prompt in turn (the last one repeats).
Outcome extract(const fs::path& sfx, const fs::path& output, const std::wstring& password,
                std::vector<int32_t> answers = {kKeep}, ExtractState* stateIn = nullptr,
                fs::path library = platform::settings::sevenZipLibrary()) {
    // The caller may pass its own state so it can read counters after the run; otherwise a local
    // one lives only for this call.
    ExtractState localState;
    ExtractState& state = stateIn ? *stateIn : localState;
    Outcome out;
    std::mutex m;
    std::condition_variable cv;
    bool done = false;
    ExtractCallbacks cb;
    // Both paths must already exist when the prompt fires, so the incoming file is fully on disk
    // before the user is asked, not written afterwards.
    cb.askOverwrite = [&](const fs::path& existing, const fs::path& incoming) {
        EXPECT_TRUE(fs::exists(existing));
        EXPECT_TRUE(fs::exists(incoming));
        out.askedFiles.push_back(existing.filename().string());
        // The answer for prompt n is answers[min(n, size-1)], so `answers` must hold at least one
        // entry. With {kKeep, kReplace, kKeep}, prompts 0, 1 and 2 get each in turn; with
        // {kReplace}, every prompt gets kReplace.
        int32_t a = answers[std::min<size_t>(out.asked, answers.size() - 1)];
        ++out.asked;
        return a;
    };
    // The end code and detail are recorded under the mutex, and `done` shows the callback ran at
    // all before the worker finished.
    cb.done = [&](ExtractDone code, const std::string& detail) {
        std::lock_guard lock(m);
        out.code = code;
        out.detail = detail;
        done = true;
        cv.notify_all();
    };
    // The job names the stub, a work path below the output, the output itself, the typed password,
    // the library and the offset where the archive starts inside the stub.
    ExtractJob job{sfx, output / "work", output, password, library, kArchiveOffset};
    TThreaEncryptFile worker(job, state, cb);
    worker.Start();
    // WaitFor returns only after the worker has ended, so a missing done callback shows up as
    // `done` still false.
    worker.WaitFor();
    EXPECT_TRUE(done);
    return out;
}

// Nested paths make the worker create folders, and the three sizes differ widely so the tree
// comparison catches truncated or mixed-up contents.
const std::map<std::string, std::string> kFiles = {
    {"readme.txt", "read me\n"},
    {"docs/guide.txt", std::string(5000, 'g')},
    {"bin/tool.dat", std::string(70000, '\x7f')},
};

// No staging folder, temporary file or decrypted copy may be left in the output or the temp folder.
void expectNoLeftovers(const fs::path& root) {
    // rfind with position 0 only matches a prefix, so this checks that no top-level entry of the
    // temp root starts with "qz_". Staging folders land there because SetUp points TMPDIR at this
    // root.
    for (const auto& e : fs::directory_iterator(root))
        EXPECT_NE(e.path().filename().string().rfind("qz_", 0), 0u) << e.path();
    // A refused run may never have created "out", and iterating a missing folder would throw.
    if (!fs::exists(root / "out")) return;
    for (const auto& e : fs::recursive_directory_iterator(root / "out")) {
        const std::string name = e.path().filename().string();
        // Inside the output, no name may contain ".qz-" or start with "qz_", and no marker file
        // may have been copied in.
        EXPECT_EQ(name.find(".qz-"), std::string::npos) << e.path();
        EXPECT_EQ(name.rfind("qz_", 0), std::string::npos) << e.path();
        EXPECT_NE(name, std::string(kMarkerName)) << e.path();
    }
}

class WorkerTest : public ::testing::Test {
protected:
    // TMPDIR is process-wide, so every staging folder the worker makes during the test is created
    // below `dir`, where expectNoLeftovers can see it.
    void SetUp() override {
        // Staging folders go below the test's own temp folder.
        setenv("TMPDIR", dir.path().c_str(), 1);
    }
    // TearDown sets TMPDIR back to the value captured at construction. When TMPDIR was unset, that
    // value is "/tmp", so after the test it is set rather than absent.
    void TearDown() override { setenv("TMPDIR", savedTmp.c_str(), 1); }
    std::string savedTmp = std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "/tmp";
    testsupport::TempDir dir{"unzip-worker"};
};

// Each case sets how the archive is built (encrypted headers, stored data, marker kind), what the
// user types, and the end code the worker must report.
struct PasswordCase {
    const char* name;
    bool encryptHeaders;
    bool stored;
    ArchiveSpec::Marker marker;
    std::wstring typed;
    ExtractDone expected;
};

// Without PrintTo, gtest would print the case as raw bytes; with it, failures name the case.
void PrintTo(const PasswordCase& c, std::ostream* os) { *os << c.name; }

class PasswordTest : public WorkerTest, public ::testing::WithParamInterface<PasswordCase> {};

TEST_P(PasswordTest, DecidesByDecodingAndLeavesNoTraceOnRefusal) {
    const PasswordCase& c = GetParam();
    ArchiveSpec spec;
    spec.files = kFiles;
    // The password has leading, trailing and inner spaces. The "Wrong" cases type it with the
    // outer spaces dropped, which must fail, so the typed text is used as is, with no trimming.
    spec.password = "  pass word ";
    spec.encryptHeaders = c.encryptHeaders;
    spec.stored = c.stored;
    spec.marker = c.marker;
    // The stub is named data.exe, so a successful run must extract into output/data, named after
    // the stub's stem.
    const fs::path sfx = makeSfx(dir / "build", spec, "data.exe");
    const fs::path output = dir / "out";
    fs::create_directories(output);

    Outcome out = extract(sfx, output, c.typed);
    EXPECT_EQ(out.code, c.expected) << out.detail;
    if (c.expected == ExtractDone::Finished) {
        EXPECT_EQ(tree(output / "data"), kFiles);
    } else {
        // A refused password must leave no target folder at all, not even an empty one.
        EXPECT_FALSE(fs::exists(output / "data"));
    }
    expectNoLeftovers(dir.path());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PasswordTest,
    ::testing::Values(
        PasswordCase{"HeadersEncryptedRight", true, false, ArchiveSpec::WithMarker, L"  pass word ", ExtractDone::Finished},
        PasswordCase{"HeadersEncryptedWrong", true, false, ArchiveSpec::WithMarker, L"pass word", ExtractDone::WrongPassword},
        PasswordCase{"HeadersPlainRight", false, false, ArchiveSpec::WithMarker, L"  pass word ", ExtractDone::Finished},
        PasswordCase{"HeadersPlainWrong", false, false, ArchiveSpec::WithMarker, L"wrong", ExtractDone::WrongPassword},
        // A stored marker decrypts to garbage of the right size under a wrong password: only its check fails.
        PasswordCase{"StoredMarkerWrong", false, true, ArchiveSpec::WithMarker, L"wrong", ExtractDone::WrongPassword},
        PasswordCase{"NoMarkerRight", false, false, ArchiveSpec::NoMarker, L"  pass word ", ExtractDone::Finished},
        PasswordCase{"NoMarkerWrong", false, false, ArchiveSpec::NoMarker, L"wrong", ExtractDone::WrongPassword},
        PasswordCase{"EmptyMarkerWrong", false, true, ArchiveSpec::EmptyMarker, L"wrong", ExtractDone::WrongPassword},
        PasswordCase{"EmptyMarkerRight", false, true, ArchiveSpec::EmptyMarker, L"  pass word ", ExtractDone::Finished}),
    [](const auto& info) { return std::string(info.param.name); });

// A second run into the same target takes the staging route; each answer of the prompt decides.
struct OverwriteCase {
    const char* name;
    std::vector<int32_t> answers;
    int expectedAsks;
    std::map<std::string, std::string> expected;   // the target afterwards
};

void PrintTo(const OverwriteCase& c, std::ostream* os) { *os << c.name; }

class OverwriteTest : public WorkerTest, public ::testing::WithParamInterface<OverwriteCase> {};

// fresh.txt exists only in the new set, so it never conflicts; a, b and c give exactly three
// conflicts.
const std::map<std::string, std::string> kNew = {
    {"a.txt", "new a"}, {"b.txt", "new b"}, {"c.txt", "new c"}, {"fresh.txt", "fresh"}};
const std::map<std::string, std::string> kOld = {{"a.txt", "old a"}, {"b.txt", "old b"}, {"c.txt", "old c"}};

TEST_P(OverwriteTest, EachAnswerDecidesTheExistingFile) {
    const OverwriteCase& c = GetParam();
    ArchiveSpec spec;
    spec.files = kNew;
    const fs::path sfx = makeSfx(dir / "build", spec);
    const fs::path target = dir / "out" / "setup";
    for (const auto& [name, data] : kOld) writeFile(target / name, data);
    // report(1).txt is not in the archive. Every expected tree adds it back unchanged, so no
    // answer may touch a file outside the archive, even one shaped like a rename result.
    writeFile(target / "report(1).txt", "taken");

    // The target folder is out/setup, named after the stub that makeSfx builds by default. The run
    // is a second extraction because the old files are already there.
    Outcome out = extract(sfx, dir / "out", L"pass word", c.answers);
    EXPECT_EQ(out.code, ExtractDone::Finished) << out.detail;
    // Per-file answers (Replace, Keep) prompt once per conflict, which is 3 here. "All" answers
    // and Cancel prompt exactly once.
    EXPECT_EQ(out.asked, c.expectedAsks);
    // Copied so the case's own map stays untouched while the untouched extra file is added.
    auto expected = c.expected;
    expected["report(1).txt"] = "taken";
    EXPECT_EQ(tree(target), expected);
    expectNoLeftovers(dir.path());
}

INSTANTIATE_TEST_SUITE_P(
    Answers, OverwriteTest,
    ::testing::Values(
        OverwriteCase{"ReplaceAsksAgain", {kReplace}, 3, {{"a.txt", "new a"}, {"b.txt", "new b"}, {"c.txt", "new c"}, {"fresh.txt", "fresh"}}},
        OverwriteCase{"KeepAsksAgain", {kKeep}, 3, {{"a.txt", "old a"}, {"b.txt", "old b"}, {"c.txt", "old c"}, {"fresh.txt", "fresh"}}},
        OverwriteCase{"ReplaceAllAsksOnce", {kReplaceAll}, 1, {{"a.txt", "new a"}, {"b.txt", "new b"}, {"c.txt", "new c"}, {"fresh.txt", "fresh"}}},
        OverwriteCase{"KeepAllAsksOnce", {kKeepAll}, 1, {{"a.txt", "old a"}, {"b.txt", "old b"}, {"c.txt", "old c"}, {"fresh.txt", "fresh"}}},
        OverwriteCase{"RenameAllAsksOnce", {kRenameAll}, 1,
                      {{"a.txt", "old a"}, {"a(1).txt", "new a"}, {"b.txt", "old b"}, {"b(1).txt", "new b"},
                       {"c.txt", "old c"}, {"c(1).txt", "new c"}, {"fresh.txt", "fresh"}}},
        OverwriteCase{"MixedAnswers", {kKeep, kReplace, kKeep}, 3, {{"a.txt", "old a"}, {"b.txt", "new b"}, {"c.txt", "old c"}, {"fresh.txt", "fresh"}}},
        // Cancel at the first conflict: the copy stops there, the rest never reaches the target.
        OverwriteCase{"CancelStops", {kCancel}, 1, {{"a.txt", "old a"}, {"b.txt", "old b"}, {"c.txt", "old c"}}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(WorkerTest, RenameFindsTheNextFreeNumber) {
    ArchiveSpec spec;
    spec.files = {{"report.txt", "new"}};
    const fs::path sfx = makeSfx(dir / "build", spec);
    const fs::path target = dir / "out" / "setup";
    writeFile(target / "report.txt", "old");
    writeFile(target / "report(1).txt", "older");
    // With report(1).txt taken, the rename keeps counting: the new file becomes report(2).txt and
    // both old files keep their contents.
    Outcome out = extract(sfx, dir / "out", L"pass word", {kRenameAll});
    EXPECT_EQ(out.code, ExtractDone::Finished) << out.detail;
    EXPECT_EQ(tree(target), (std::map<std::string, std::string>{
                                {"report.txt", "old"}, {"report(1).txt", "older"}, {"report(2).txt", "new"}}));
}

// Names as long as the file system allows (255 bytes) extract like any other, into an empty target and
// again over the files of the first run.
TEST_F(WorkerTest, NamesOfTheLongestAllowedLengthExtract) {
    std::string cjk;
    // 85 characters of 3 bytes each give exactly 255 bytes, the longest single name allowed, in
    // multibyte form.
    for (int i = 0; i < 85; ++i) cjk += "\xE6\x96\x87";   // 85 three-byte characters
    // Each name is 255 bytes: 255 'a's, 85×3 bytes of CJK, and 251 'b's plus ".txt".
    const std::map<std::string, std::string> files = {
        {std::string(255, 'a'), "ascii"},
        {"sub/" + cjk, "cjk"},
        {std::string(251, 'b') + ".txt", "with extension"},
    };
    ArchiveSpec spec;
    spec.files = files;
    const fs::path sfx = makeSfx(dir / "build", spec);
    const fs::path target = dir / "out" / "setup";

    Outcome first = extract(sfx, dir / "out", L"pass word");
    EXPECT_EQ(first.code, ExtractDone::Finished) << first.detail;
    EXPECT_EQ(tree(target), files);

    // Overwriting every file with "old" makes each entry a conflict on the second run. ReplaceAll
    // must then prompt once and restore the archive's contents.
    for (const auto& [name, data] : files) writeFile(target / name, "old");
    Outcome second = extract(sfx, dir / "out", L"pass word", {kReplaceAll});
    EXPECT_EQ(second.code, ExtractDone::Finished) << second.detail;
    EXPECT_EQ(second.asked, 1);
    EXPECT_EQ(tree(target), files);
    expectNoLeftovers(dir.path());
}

// Decrypted files get the permissions the user's file-creation mask allows, like every other new file:
// a private mask keeps them private.
TEST_F(WorkerTest, ExtractedFilesFollowTheUsersCreationMask) {
    struct Case {
        mode_t mask;
        fs::perms file;
        fs::perms folder;
    };
    // The expected permissions are the default modes 0666 for files and 0777 for folders with the
    // mask removed. For example, 027 gives 0666 & ~027 = 0640 and 0777 & ~027 = 0750.
    const Case cases[] = {
        {022, fs::perms(0644), fs::perms(0755)},
        {077, fs::perms(0600), fs::perms(0700)},
        {027, fs::perms(0640), fs::perms(0750)},
    };
    ArchiveSpec spec;
    spec.files = {{"sub/secret.txt", "private"}};
    const fs::path sfx = makeSfx(dir / "build", spec);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mask);
        const fs::path output = dir / ("out" + std::to_string(c.mask));
        fs::create_directories(output);
        // umask is process-wide, so it is set just around the run and restored before any
        // assertion. A failing check then cannot leak the mask into later tests.
        const mode_t saved = ::umask(c.mask);
        Outcome out = extract(sfx, output, L"pass word");
        ::umask(saved);
        EXPECT_EQ(out.code, ExtractDone::Finished) << out.detail;
        EXPECT_EQ(fs::status(output / "setup" / "sub" / "secret.txt").permissions(), c.file);
        EXPECT_EQ(fs::status(output / "setup" / "sub").permissions(), c.folder);
    }
}

TEST_F(WorkerTest, ReplaceKeepsTheOldFileUntilTheNewOneIsComplete) {
    // The old file stays reachable through its inode until the rename: its content is never truncated.
    ArchiveSpec spec;
    spec.files = {{"a.txt", "new a"}};
    const fs::path sfx = makeSfx(dir / "build", spec);
    const fs::path target = dir / "out" / "setup";
    writeFile(target / "a.txt", "old a");
    // The stream is opened before the run. Replacing by rename leaves the old inode alive for this
    // open descriptor, while a truncate-and-write in place would make it read "new a" or nothing.
    std::ifstream held(target / "a.txt");
    Outcome out = extract(sfx, dir / "out", L"pass word", {kReplace});
    EXPECT_EQ(out.code, ExtractDone::Finished) << out.detail;
    EXPECT_EQ(readFile(target / "a.txt"), "new a");
    std::string old((std::istreambuf_iterator<char>(held)), std::istreambuf_iterator<char>());
    EXPECT_EQ(old, "old a");
}

TEST_F(WorkerTest, EntriesLeavingTheTargetAreRefusedAndNothingIsWritten) {
    // The outside file must still read "outside" after every case, showing the archive never
    // reached it.
    writeFile(dir / "build" / "secret.txt", "outside");
    struct Case {
        const char* name;
        std::vector<std::string> args;
        std::vector<std::string> paths;
    };
    const fs::path absolute = dir / "build" / "secret.txt";
    // Each case builds an archive whose extra entry points outside the target. -spf stores the
    // path as given, "../" or absolute, and -snl stores the symlink itself rather than its target.
    const std::vector<Case> cases = {
        {"dotdot", {"-spf"}, {"../secret.txt"}},
        {"absolute", {"-spf"}, {absolute.string()}},
        {"symlink", {"-snl"}, {"link"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path build = dir / c.name;
        fs::create_directories(build / "content");
        fs::copy_file(dir / "build" / "secret.txt", build / "secret.txt");
        // The link to /etc/passwd exists in every case's content folder, but only the symlink case
        // adds it to the archive.
        fs::create_symlink("/etc/passwd", build / "content" / "link");
        ArchiveSpec spec;
        spec.files = {{"ok.txt", "fine"}};
        spec.extraArgs = c.args;
        spec.extraPaths = c.paths;
        spec.encryptHeaders = false;
        const fs::path sfx = makeSfx(build, spec);
        // The output sits two levels deep, so a "../" entry would still land inside build/out,
        // where the empty-tree check below would catch it.
        const fs::path output = build / "out" / "deep";
        fs::create_directories(output);
        Outcome out = extract(sfx, output, L"pass word");
        EXPECT_EQ(out.code, ExtractDone::Failed);
        EXPECT_NE(out.detail.find("archive entry"), std::string::npos) << out.detail;
        EXPECT_FALSE(fs::exists(output / "setup"));
        // Even the harmless ok.txt must be absent: the bad entry is refused before anything is
        // written.
        EXPECT_EQ(tree(build / "out"), (std::map<std::string, std::string>{}));
        EXPECT_EQ(readFile(build / "secret.txt"), "outside");
    }
}

TEST_F(WorkerTest, ExistingLinkInTheTargetIsNeverWrittenThrough) {
    ArchiveSpec spec;
    spec.files = {{"sub/file.txt", "payload"}};
    const fs::path sfx = makeSfx(dir / "build", spec);
    const fs::path elsewhere = dir / "elsewhere";
    fs::create_directories(elsewhere);
    const fs::path target = dir / "out" / "setup";
    fs::create_directories(target);
    // The archive's "sub" folder collides with an existing link to `elsewhere`. Writing
    // sub/file.txt through it would put the payload outside, so the run must fail and name the
    // link.
    fs::create_directory_symlink(elsewhere, target / "sub");
    Outcome out = extract(sfx, dir / "out", L"pass word", {kReplaceAll});
    EXPECT_EQ(out.code, ExtractDone::Failed);
    EXPECT_NE(out.detail.find("link"), std::string::npos) << out.detail;
    EXPECT_TRUE(fs::is_empty(elsewhere));
    expectNoLeftovers(dir.path());
}

TEST_F(WorkerTest, FailuresGiveAClearMessage) {
    ArchiveSpec spec;
    spec.files = {{"a.txt", "a"}};
    const fs::path sfx = makeSfx(dir / "build", spec);
    const fs::path output = dir / "out";

    // A file that ends before the archive offset.
    const fs::path shortFile = dir / "short.exe";
    // 1000 bytes end long before the archive offset, so there is nothing to open. The detail must
    // carry the figure checked next.
    writeFile(shortFile, std::string(1000, 'x'));
    Outcome shortOut = extract(shortFile, output, L"pass word");
    EXPECT_EQ(shortOut.code, ExtractDone::NoArchive);
    EXPECT_NE(shortOut.detail.find("793088"), std::string::npos) << shortOut.detail;

    // Bytes behind the offset that are no 7z archive.
    const fs::path junk = dir / "junk.exe";
    // The file reaches past the offset, but the bytes there are not a 7z archive, which is the
    // other NoArchive route.
    writeFile(junk, std::string(kArchiveOffset, '\0') + std::string(4096, 'j'));
    EXPECT_EQ(extract(junk, output, L"pass word").code, ExtractDone::NoArchive);

    // A library that cannot be loaded, and a library that is not the 7-Zip plug-in.
    Outcome noLib = extract(sfx, output, L"pass word", {kKeep}, nullptr, dir / "missing.so");
    EXPECT_EQ(noLib.code, ExtractDone::Failed);
    EXPECT_NE(noLib.detail.find("cannot load the 7-Zip library"), std::string::npos) << noLib.detail;
    Outcome wrongLib = extract(sfx, output, L"pass word", {kKeep}, nullptr, "libz.so.1");
    EXPECT_EQ(wrongLib.code, ExtractDone::Failed);
    EXPECT_NE(wrongLib.detail.find("not a 7-Zip plug-in library"), std::string::npos) << wrongLib.detail;

    // None of the failures above may create the target folder.
    EXPECT_FALSE(fs::exists(output / "setup"));
}

TEST_F(WorkerTest, DamagedEntryFailsWithoutHalfFiles) {
    ArchiveSpec spec;
    spec.files = {{"a.bin", "small and sound"}, {"b.bin", std::string(300000, 'b')}};
    // Stored data and plain headers put b.bin's bytes raw into the file, so a write at a fixed
    // offset lands in its data. Without a marker, a.bin serves as the password probe.
    spec.stored = true;
    spec.encryptHeaders = false;
    spec.marker = ArchiveSpec::NoMarker;
    const fs::path sfx = makeSfx(dir / "build", spec);
    // Damage the middle of b.bin's stored data; a.bin, the password probe, stays sound.
    {
        std::fstream f(sfx, std::ios::in | std::ios::out | std::ios::binary);
        f.seekp(static_cast<std::streamoff>(kArchiveOffset + 200000));
        f.write("CORRUPT", 7);
    }
    Outcome out = extract(sfx, dir / "out", L"pass word");
    EXPECT_EQ(out.code, ExtractDone::Failed);
    EXPECT_NE(out.detail.find("b.bin"), std::string::npos) << out.detail;
    // The failed entry must not remain as a partial file in the target.
    EXPECT_FALSE(fs::exists(dir / "out" / "setup" / "b.bin"));
    expectNoLeftovers(dir.path());
}

// The second solid block of an archive whose entries the library reports as failed without first asking
// for their output: every such entry must reach the user, and the run is a failure.
TEST_F(WorkerTest, EntriesOfAFailingBlockAreReportedEvenWithoutOutput) {
    struct Case {
        const char* what;
        std::string secondPassword;
        bool damageSecondBlock;
    };
    const Case cases[] = {
        {"second block under another password", "other password", false},
        {"second block damaged at its start", "pass word", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const fs::path build = dir / (c.damageSecondBlock ? "damaged" : "password");
        ArchiveSpec spec;
        spec.files = {{"first.bin", std::string(40000, 'f')}};
        spec.encryptHeaders = false;
        // With header compression off as well, the header is written plain right after the packed
        // data, which the offset reading below relies on.
        spec.extraArgs = {"-mhc=off"};
        makeSfx(build, spec);
        const fs::path archive = build / "archive.7z";
        // The first archive is its packed block and a plain header: the second block is appended right
        // behind that block.
        uint64_t firstBlockEnd = 0;
        {
            std::ifstream in(archive, std::ios::binary);
            // The 7z start header holds, at byte 12, a little-endian 64-bit offset of the header
            // counted from the end of the 32-byte start header. Bytes are folded with b[7] as most
            // significant, so offset 0x9C40 gives firstBlockEnd = 0x9C40 + 32.
            in.seekg(12);
            unsigned char b[8];
            in.read(reinterpret_cast<char*>(b), 8);
            for (int i = 7; i >= 0; --i) firstBlockEnd = firstBlockEnd << 8 | b[i];
            firstBlockEnd += 32;
        }
        writeFile(build / "content" / "second.txt", std::string(60000, 's'));
        // Appending with 7z adds second.txt as a new block at that end position, under the case's
        // password and with plain headers.
        ASSERT_EQ(run({"7z", "a", "-t7z", "-bd", "-mhe=off", "-p" + c.secondPassword, archive.string(), "--",
                       "second.txt"},
                      build / "content"),
                  0);
        if (c.damageSecondBlock) {
            std::fstream f(archive, std::ios::in | std::ios::out | std::ios::binary);
            f.seekp(static_cast<std::streamoff>(firstBlockEnd));
            // In the damage case, the start of the appended block is overwritten, so the library
            // fails that block before asking for any output.
            f.write("\x00\x11\x22\x33\x44\x55\x66\x77\x88\x99\xAA\xBB\xCC\xDD\xEE\xFF", 16);
        }
        const fs::path sfx = build / "setup.exe";
        // The stub is rebuilt from the modified archive because makeSfx's own stub still holds the
        // unmodified one.
        ASSERT_EQ(run({mksfxPath().string(), stubPath().string(), archive.string(), sfx.string()}), 0);

        Outcome out = extract(sfx, build / "out", L"pass word");
        EXPECT_EQ(out.code, ExtractDone::Failed) << out.detail;
        // The failed entry must be named in the detail even though the library never asked for an
        // output stream for it.
        EXPECT_NE(out.detail.find("second.txt"), std::string::npos) << out.detail;
        EXPECT_FALSE(fs::exists(build / "out" / "setup" / "second.txt"));
    }
}

// The target is the chosen folder's child named after the stub: never its parent, never a link.
TEST_F(WorkerTest, TheTargetIsAPlainChildOfTheChosenFolder) {
    ArchiveSpec spec;
    spec.files = {{"a.txt", "a"}};
    const fs::path sfx = makeSfx(dir / "build", spec);
    const fs::path elsewhere = dir / "elsewhere";
    fs::create_directories(elsewhere);
    struct Case {
        const char* stubName;
        bool linkAsTarget;   // the target folder exists as a link to `elsewhere`
        ExtractDone expected;
    };
    // A stem of "." or ".." would make the target the chosen folder itself or its parent, so both
    // must be refused.
    const Case cases[] = {
        {"...exe", false, ExtractDone::CannotCreateFolder},    // stem ".."
        {"..exe", false, ExtractDone::CannotCreateFolder},     // stem "."
        {"data.exe", true, ExtractDone::CannotCreateFolder},
        {"data.exe", false, ExtractDone::Finished},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.stubName) + (c.linkAsTarget ? " over a link" : ""));
        const fs::path chosen = dir / ("case" + std::to_string(n++)) / "chosen";
        fs::create_directories(chosen);
        // The stub lies in the chosen folder's parent, so a target resolved to ".." would land
        // exactly where the next checks look.
        const fs::path stub = chosen.parent_path() / c.stubName;
        fs::copy_file(sfx, stub);
        if (c.linkAsTarget) fs::create_directory_symlink(elsewhere, chosen / "data");
        Outcome out = extract(stub, chosen, L"pass word");
        EXPECT_EQ(out.code, c.expected) << out.detail;
        // Each case checks that `elsewhere` stays empty, so nothing was written through a link.
        EXPECT_TRUE(fs::is_empty(elsewhere));
        EXPECT_FALSE(fs::exists(chosen.parent_path() / "a.txt")) << "nothing in the chosen folder's parent";
        EXPECT_FALSE(fs::exists(chosen / "a.txt"));
        if (c.expected == ExtractDone::Finished) {
            EXPECT_EQ(readFile(chosen / "data" / "a.txt"), "a");
        }
    }
}

// A write that fails shows the reason the system gave, not only the library's bare failure code.
TEST_F(WorkerTest, AWriteFailureNamesItsReason) {
    ArchiveSpec spec;
    // 3 MiB of data against the 1 MiB size limit below, so the write fails partway through the
    // file.
    spec.files = {{"big.bin", std::string(3 << 20, 'b')}};
    const fs::path sfx = makeSfx(dir / "build", spec);
    // The kernel refuses writes past this size for this process: a disk that fills up during the run.
    struct rlimit saved {};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
    // Without ignoring SIGXFSZ, crossing the limit would kill the test process. Ignored, the write
    // instead fails with EFBIG.
    auto previous = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = saved;
    small.rlim_cur = 1 << 20;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    Outcome out = extract(sfx, dir / "out", L"pass word");
    // The limit and signal handling are restored before any assertion, so a failure cannot leave
    // them in force for later tests.
    setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, previous);
    EXPECT_EQ(out.code, ExtractDone::Failed);
    EXPECT_NE(out.detail.find("cannot write"), std::string::npos) << out.detail;
    EXPECT_NE(out.detail.find("big.bin"), std::string::npos) << out.detail;
    EXPECT_NE(out.detail.find(std::strerror(EFBIG)), std::string::npos) << out.detail;
    EXPECT_FALSE(fs::exists(dir / "out" / "setup" / "big.bin"));
    // The library's generic failure code alone must not be what the user sees.
    EXPECT_EQ(out.detail.find("0x80004005"), std::string::npos) << out.detail;
    expectNoLeftovers(dir.path());
}

// The folder a stub extracts into is named after it without its extension. For a name without one,
// extracted into the stub's own folder, that would be the stub itself: there the folder is the name with
// "-extracted"; extracted anywhere else, the name alone.
TEST_F(WorkerTest, ANameWithoutExtensionNeverExtractsOntoTheStubItself) {
    ArchiveSpec spec;
    // The length-10 constructor keeps the \x01 and \xff bytes exactly, so the guide's contents are
    // binary and compared byte for byte.
    spec.files = {{"readme.txt", "read me\n"}, {"docs/guide.txt", std::string("a guide\n\x01\xff", 10)}};
    const fs::path sfx = makeSfx(dir / "build", spec);
    struct Case {
        const char* stubName;
        bool ownFolder;        // extracted into the stub's own folder, else into a folder of its own
        const char* target;
    };
    const Case cases[] = {
        {"archive-sfx", true, "archive-sfx-extracted"},
        {".hidden", true, ".hidden-extracted"},          // a leading dot starts no extension
        {"archive.run", true, "archive"},
        {"archive-sfx", false, "archive-sfx"},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.stubName) + (c.ownFolder ? " in its own folder" : " elsewhere"));
        const fs::path folder = dir / ("case" + std::to_string(n++));
        fs::create_directories(folder);
        const fs::path stub = folder / c.stubName;
        fs::copy_file(sfx, stub);
        // In the own-folder case, the output folder is the one holding the stub; otherwise it is a
        // fresh "chosen" subfolder.
        const fs::path output = c.ownFolder ? folder : folder / "chosen";
        Outcome out = extract(stub, output, L"pass word");
        EXPECT_EQ(out.code, ExtractDone::Finished) << out.detail;
        EXPECT_EQ(tree(output / c.target), spec.files);
        // The stub must be byte-identical afterwards, so extraction never wrote onto it.
        EXPECT_TRUE(readFile(stub) == readFile(sfx)) << "the stub changed";
        std::set<std::string> names;
        for (const auto& e : fs::directory_iterator(folder)) names.insert(e.path().filename().string());
        // The stub's folder may hold only the stub plus either the target folder or "chosen";
        // nothing else may appear beside it.
        EXPECT_EQ(names, (std::set<std::string>{c.stubName, c.ownFolder ? c.target : "chosen"}));
    }
}

// The builder makes a file without an extension all the same, and says where it will extract beside itself.
TEST_F(WorkerTest, TheBuilderWarnsOfANameWithoutExtension) {
    ArchiveSpec spec;
    spec.files = {{"a.txt", "a"}};
    makeSfx(dir / "build", spec);
    const struct {
        const char* name;
        const char* warning;   // none: nullptr
    } cases[] = {
        {"archive-sfx", "tovrel-mksfx: warning: \"archive-sfx\" has no extension; by default it extracts into "
                        "\"archive-sfx-extracted\" beside it\n"},
        {".hidden", "tovrel-mksfx: warning: \".hidden\" has no extension; by default it extracts into "
                    "\".hidden-extracted\" beside it\n"},
        {"archive.run", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        platform::ProcessOptions options;
        options.program = mksfxPath().string();
        // The builder is run directly with stub, archive and output name, so its stderr can be
        // compared exactly.
        options.arguments = {stubPath().string(), (dir / "build" / "archive.7z").string(), (dir / c.name).string()};
        auto made = platform::runProcess(std::move(options));
        ASSERT_TRUE(made) << made.error();
        EXPECT_TRUE(made->status.exited() && made->status.code == 0) << made->status.describe();
        // For a name with an extension, stderr must be empty.
        EXPECT_EQ(made->stderrText, c.warning ? c.warning : "");
        // The output must match, byte for byte, the stub makeSfx built from the same archive,
        // whatever its name.
        EXPECT_EQ(readFile(dir / c.name), readFile(dir / "build" / "setup.exe"));
    }
}

// The box names only the chosen folder; the end's detail (the trace) names the folder that could not be
// made and why.
TEST_F(WorkerTest, CannotCreateTheTargetFolder) {
    ArchiveSpec spec;
    spec.files = {{"a.txt", "a"}};
    const fs::path build = dir / "build";
    const fs::path sfx = makeSfx(build, spec, "archive.run");
    struct Case {
        const char* what;
        fs::path output;
        fs::path inTheWay;     // a file written there first
        fs::path named;        // the folder the detail names
        std::string reason;
    };
    // The cases are: the output path is itself a file; a component of the output's path is a file,
    // giving ENOTDIR; and the target folder "archive", the stem of archive.run inside build, is a
    // file.
    const Case cases[] = {
        {"a file where the output folder should be", dir / "out", dir / "out", dir / "out",
         "a file of that name is in the way"},
        {"a file on the output folder's path", dir / "file" / "sub", dir / "file", dir / "file" / "sub",
         std::strerror(ENOTDIR)},
        {"a file where the target folder should be", build, build / "archive", build / "archive",
         "a file of that name is in the way"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        writeFile(c.inTheWay, "not a folder");
        Outcome out = extract(sfx, c.output, L"pass word");
        EXPECT_EQ(out.code, ExtractDone::CannotCreateFolder);
        // The detail names the exact folder that could not be made, followed by the reason.
        EXPECT_EQ(out.detail, "cannot create " + c.named.string() + ": " + c.reason);
        EXPECT_EQ(readFile(c.inTheWay), "not a folder");
        // The blocking file is removed so the next case starts without it.
        fs::remove(c.inTheWay);
    }
}

TEST_F(WorkerTest, PausedWorkerCancelsPromptlyAndLeavesNoPartialFile) {
    ArchiveSpec spec;
    // 64 MiB stored gives the worker enough work that a pause and cancel arrive well before
    // extraction ends.
    spec.files = {{"large.bin", std::string(64 << 20, 'L')}, {"small.txt", "s"}};
    spec.stored = true;
    const fs::path sfx = makeSfx(dir / "build", spec);
    ExtractState state;
    std::latch extracting(1);
    TThreaEncryptFile* self = nullptr;
    ExtractCallbacks cb;
    std::optional<ExtractDone> code;
    // Pause is called from inside the worker's own size report, and the latch lets the main thread
    // check state only after that call.
    cb.showTotalSize = [&](int64_t total) {
        // The total exceeds 64 MiB because it also counts small.txt and the marker.
        EXPECT_GT(total, 64 << 20);
        // Held at its next check point, before anything is extracted.
        self->Pause();
        extracting.count_down();
    };
    cb.done = [&](ExtractDone c, const std::string&) { code = c; };
    ExtractJob job{sfx, dir / "work", dir / "out", L"pass word", platform::settings::sevenZipLibrary(), kArchiveOffset};
    TThreaEncryptFile worker(job, state, cb);
    self = &worker;
    worker.Start();
    extracting.wait();
    EXPECT_TRUE(worker.Paused());
    // A wait of 0 must report the worker still running while paused.
    EXPECT_FALSE(worker.WaitFinished(0));
    // Cancel must reach a paused worker, or WaitFor would block forever.
    worker.Cancel();
    worker.WaitFor();
    ASSERT_TRUE(code.has_value());
    // A cancelled run ends with Finished rather than Failed, and no partial large.bin may remain.
    EXPECT_EQ(*code, ExtractDone::Finished);
    EXPECT_FALSE(fs::exists(dir / "out" / "setup" / "large.bin"));
    expectNoLeftovers(dir.path());
}

TEST_F(WorkerTest, PauseThenResumeCompletesTheExtraction) {
    ArchiveSpec spec;
    spec.files = {{"large.bin", std::string(16 << 20, 'L')}};
    spec.stored = true;
    const fs::path sfx = makeSfx(dir / "build", spec);
    ExtractState state;
    TThreaEncryptFile* self = nullptr;
    std::latch paused(1);
    ExtractCallbacks cb;
    std::optional<ExtractDone> code;
    cb.showTotalSize = [&](int64_t) {
        // The pause is set before any file is written, and Resume must let the run go on to
        // completion.
        self->Pause();
        paused.count_down();
    };
    cb.done = [&](ExtractDone c, const std::string&) { code = c; };
    ExtractJob job{sfx, dir / "work", dir / "out", L"pass word", platform::settings::sevenZipLibrary(), kArchiveOffset};
    TThreaEncryptFile worker(job, state, cb);
    self = &worker;
    worker.Start();
    paused.wait();
    worker.Resume();
    worker.WaitFor();
    ASSERT_TRUE(code.has_value());
    EXPECT_EQ(*code, ExtractDone::Finished);
    EXPECT_EQ(fs::file_size(dir / "out" / "setup" / "large.bin"), uint64_t(16) << 20);
    // The count includes the marker entry as well as large.bin.
    EXPECT_EQ(state.nFileCount.load(), 2);   // the large file and the marker
}

TEST_F(WorkerTest, CancelDuringStagedExtractionRemovesTheStagingFolder) {
    ArchiveSpec spec;
    spec.files = {{"a.txt", "new"}, {"large.bin", std::string(32 << 20, 'L')}};
    spec.stored = true;
    const fs::path sfx = makeSfx(dir / "build", spec);
    writeFile(dir / "out" / "setup" / "a.txt", "old");
    ExtractState state;
    TThreaEncryptFile* self = nullptr;
    ExtractCallbacks cb;
    std::optional<ExtractDone> code;
    // The prompt only appears on the staged route, so cancelling here happens while decrypted data
    // sits in the staging folder. Keep is returned, yet the cancel still wins.
    cb.askOverwrite = [&](const fs::path&, const fs::path&) {
        // The staging folder holds decrypted data right now; cancelling must still remove it.
        self->Cancel();
        return int32_t(kKeep);
    };
    cb.done = [&](ExtractDone c, const std::string&) { code = c; };
    ExtractJob job{sfx, dir / "work", dir / "out", L"pass word", platform::settings::sevenZipLibrary(), kArchiveOffset};
    TThreaEncryptFile worker(job, state, cb);
    self = &worker;
    worker.Start();
    worker.WaitFor();
    ASSERT_TRUE(code.has_value());
    // After the cancel the old a.txt is untouched, and the staging folder is removed from the temp
    // root.
    EXPECT_EQ(*code, ExtractDone::Finished);
    EXPECT_EQ(readFile(dir / "out" / "setup" / "a.txt"), "old");
    expectNoLeftovers(dir.path());
}

} // namespace
} // namespace unzip::testing

namespace unzip::testing {
namespace {

TEST(SevenZipLibrary, CheckedAtLoad) {
    auto module = SevenZipModule::load(platform::settings::sevenZipLibrary());
    ASSERT_TRUE(module.ok()) << module.error();
    // A loaded module must report a nonzero version and a version text containing a dot.
    EXPECT_NE((*module)->version(), 0u);
    EXPECT_NE((*module)->versionText().find('.'), std::string::npos);
    // A shared library without the plug-in's exports is refused by name, not called blindly.
    auto other = SevenZipModule::load("libz.so.1");
    ASSERT_FALSE(other.ok());
    EXPECT_NE(other.error().find("CreateObject"), std::string::npos) << other.error();
}

} // namespace
} // namespace unzip::testing
