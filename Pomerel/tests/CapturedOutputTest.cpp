// What a hidden run captures: output that comes late, output far larger than one read (the last of it still
// in the pipe when the tool ends), output larger than is kept (its first lines answer), and multi-byte text whose characters straddle two reads, in UTF-8 and in
// code page 936.
#include <gtest/gtest.h>

#include "RunnerHarness.h"
#include "testsupport/ImageBuilder.h"
#include "text/CodePage.h"

namespace pomerel::testing {
namespace {

// Read sizes a reader of the pipe commonly uses: the Windows runner's 2047-byte chunks, a 64 KiB buffer.
constexpr size_t kReadSizes[] = {2047, 65536};

std::string filler(size_t bytes) {
    std::string text;
    while (text.size() < bytes) text += "Stage 1: examining 1 of 1 records (100 %), 1 file(s) processed.\r\n";
    text.resize(bytes);
    return text;
}

// An image whose registry names code page 936 as the system's ANSI code page.
void describeChineseWindows(const StandinImage& image) {
    testsupport::WindowsFacts facts = testsupport::WindowsFacts::windows10();
    facts.ansiCodePage = 936;
    testsupport::ImageBuilder(image.root()).windows(facts).build();
}

std::string cp936(const std::string& utf8) {
    auto ansi = platform::utf8ToAnsi(utf8, 936);
    if (!ansi) throw std::runtime_error(ansi.error());
    return *ansi;
}

TEST(CapturedOutput, AnswerAfterAPauseIsRead) {
    StandinImage image;
    image.state("fsutil.exe.pause", "0.5");
    image.state("fsutil.exe.output", "NTFS DisableDeleteNotify = 1\r\n");
    EXPECT_EQ(runRunner(POMEREL_EXE, {"trim"}, image.root()).exitCode, 1);
}

TEST(CapturedOutput, AnswerBehindOutputLargerThanManyReads) {
    struct Case {
        std::string answer;
        int exitCode;
    };
    for (const Case& c : {Case{"NTFS DisableDeleteNotify = 1  (Disallows TRIM)\r\n", 1},
                          Case{"NTFS DisableDeleteNotify = 0  (Allows TRIM)\r\n", 0}}) {
        StandinImage image;
        image.state("fsutil.exe.output", filler(300 * 1024) + "\r\n" + c.answer);
        EXPECT_EQ(runRunner(POMEREL_EXE, {"trim"}, image.root()).exitCode, c.exitCode) << c.answer;
    }
}

TEST(CapturedOutput, AnswerInTheFirstLinesOfOutputFarLargerThanIsKept) {
    struct Case {
        std::vector<std::string> args;
        std::string answer;
        int exitCode;
    };
    const Case cases[] = {
        {{"trim"}, "NTFS DisableDeleteNotify = 1  (Disallows TRIM)\r\n", 1},
        {{"trim"}, "NTFS DisableDeleteNotify = 0  (Allows TRIM)\r\n", 0},
        {{"chkdsk", "C", "dirty"}, "Volume - C: is Dirty\r\n", 1},
        {{"chkdsk", "C", "dirty"}, "Volume - C: is NOT Dirty\r\n", 0},
    };
    for (const Case& c : cases) {
        StandinImage image;
        image.state("fsutil.exe.output", c.answer + filler(3 << 20));
        const RunnerRun run = runRunner(POMEREL_EXE, c.args, image.root());
        EXPECT_EQ(run.exitCode, c.exitCode) << c.answer;
        EXPECT_NE(run.output.find("was cut after its first 1048576 bytes\n"), std::string::npos) << c.answer;
        EXPECT_LT(run.output.size(), size_t{2} << 20) << "the trace holds what was kept, not all that was written";
    }
}

TEST(CapturedOutput, OutputCutInsideACharacterOfCodePage936StillAnswers) {
    StandinImage image;
    describeChineseWindows(image);
    // "卷 - C: 已损坏" (the volume is damaged), then two-byte characters placed so that the last byte kept is
    // the first of one.
    std::string output = cp936("卷 - C: \xE5\xB7\xB2\xE6\x8D\x9F\xE5\x9D\x8F\r\n");
    if (output.size() % 2 == 0) output += ' ';
    const std::string wide = cp936("\xE4\xB8\xAD");  // "中"
    ASSERT_EQ(wide.size(), 2u);
    while (output.size() < (size_t{2} << 20)) output += wide;
    image.state("fsutil.exe.output", output + "\r\n");
    const RunnerRun run = runRunner(POMEREL_EXE, {"chkdsk", "C", "dirty"}, image.root());
    EXPECT_EQ(run.exitCode, 1) << run.output.substr(0, 200);
    EXPECT_NE(run.output.find("卷 - C: \xE5\xB7\xB2\xE6\x8D\x9F\xE5\x9D\x8F"), std::string::npos)
        << "the trace shows the answer in UTF-8";
}

TEST(CapturedOutput, MultiByteWordSplitBetweenReads) {
    // "已损坏" (damaged) placed so that its first character's bytes are cut by the end of the first read.
    const std::string damaged = "\xE5\xB7\xB2\xE6\x8D\x9F\xE5\x9D\x8F";
    struct Case {
        const char* name;
        bool chineseCodePage;
    };
    for (const Case& c : {Case{"UTF-8", false}, Case{"code page 936", true}})
      for (const size_t readSize : kReadSizes) {
        StandinImage image;
        if (c.chineseCodePage) describeChineseWindows(image);
        const std::string word = c.chineseCodePage ? cp936(damaged) : damaged;
        const std::string line = "卷 - C: " + damaged + "\r\n";
        const std::string lineBytes = c.chineseCodePage ? cp936(line) : line;
        const size_t wordAt = lineBytes.find(word);
        ASSERT_NE(wordAt, std::string::npos);
        // filler + "\r\n" puts the word's first byte at readSize - 1, so its character straddles the boundary.
        image.state("fsutil.exe.output", filler(readSize - 3 - wordAt) + "\r\n" + lineBytes);
        const RunnerRun run = runRunner(POMEREL_EXE, {"chkdsk", "C", "dirty"}, image.root());
        EXPECT_EQ(run.exitCode, 1) << c.name << ", read size " << readSize;
        EXPECT_NE(run.output.find(line), std::string::npos) << c.name << ": the trace shows the line whole";
      }
}

} // namespace
} // namespace pomerel::testing
