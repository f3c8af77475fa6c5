// The stand-in unpacker: its two command lines, the list file's strict form, real 7z archives unpacked
// through the 7-Zip library, and the program itself run as the launcher runs it.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "PackwellStandin.h"
#include "core/Settings.h"
#include "process/Process.h"
#include "testsupport/SevenZipArchive.h"
#include "testsupport/TempDir.h"

using namespace testsupport;
namespace fs = std::filesystem;

namespace {

// Reads a whole file as bytes; a missing file gives an empty string because the stream just fails.
std::string fileText(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// A module archive: one program below a folder of the module's name, and a data file.
fs::path moduleArchive(const TempDir& dir, const std::string& name, const std::string& program) {
    // Each name gets its own staging folder, so two archives built in one TempDir do not mix their
    // content.
    const fs::path content = dir / ("content-" + name);
    fs::create_directories(content / name);
    std::ofstream(content / name / program, std::ios::binary) << "program of " << name;
    std::ofstream(content / name / "data.txt", std::ios::binary) << "data of " << name;
    const fs::path archive = dir / (name + ".zip");
    write7zArchive(archive, content);
    return archive;
}

} // namespace

// Every case overwrites the same list.txt. An empty expected list marks a case that readListFile
// must refuse, such as a missing CR, a missing bar, an empty folder part, or only the mark.
TEST(PackwellListFile, AcceptsOnlyTheLaunchersForm) {
    TempDir dir("packwell-list");
    struct Case {
        const char* name;
        std::string bytes;
        std::vector<packwell::UnpackItem> items;   // empty: refused
    } cases[] = {
        {"two lines", "\xEF\xBB\xBF/t/ocr.zip|/p/\r\n/u/wasm.zip|/u/\r\n",
         {{"/t/ocr.zip", "/p/"}, {"/u/wasm.zip", "/u/"}}},
        {"non-ASCII path", "\xEF\xBB\xBF/t/\xE6\xA8\xA1\xE5\x9D\x97.zip|/p/\r\n", {{"/t/\xE6\xA8\xA1\xE5\x9D\x97.zip", "/p/"}}},
        {"no byte-order mark", "/t/ocr.zip|/p/\r\n", {}},
        {"bare line feeds", "\xEF\xBB\xBF/t/ocr.zip|/p/\n", {}},
        {"last line unterminated", "\xEF\xBB\xBF/t/ocr.zip|/p/", {}},
        {"no bar", "\xEF\xBB\xBF/t/ocr.zip /p/\r\n", {}},
        {"empty folder", "\xEF\xBB\xBF/t/ocr.zip|\r\n", {}},
        {"nothing listed", "\xEF\xBB\xBF", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path list = dir.writeFile("list.txt", c.bytes);
        auto items = packwell::readListFile(list);
        if (c.items.empty()) {
            EXPECT_FALSE(items);
        } else {
            ASSERT_TRUE(items) << items.error();
            EXPECT_EQ(*items, c.items);
        }
    }
    // A file that does not exist is refused just like a malformed one.
    EXPECT_FALSE(packwell::readListFile(dir / "missing.txt"));
}

// The single form ignores its last two arguments. The multi form takes its item from the list
// file's content, not from the arguments. Zero and two arguments both fail the four-argument
// check.
TEST(PackwellCommandLine, SingleAndMultiFileForms) {
    TempDir dir("packwell-args");
    const fs::path list = dir.writeFile("l.txt", "\xEF\xBB\xBF/a.zip|/f/\r\n");
    auto single = packwell::itemsOfCommandLine({"/t/ocr.zip", "/p/", "/p/Lang/English.ini", "/p/Images/DownloadFrm/"});
    ASSERT_TRUE(single);
    EXPECT_EQ(*single, (std::vector<packwell::UnpackItem>{{"/t/ocr.zip", "/p/"}}));
    auto multi = packwell::itemsOfCommandLine({"/multifile", list.string(), "/p/Lang/English.ini", "/p/Images/"});
    ASSERT_TRUE(multi);
    EXPECT_EQ(*multi, (std::vector<packwell::UnpackItem>{{"/a.zip", "/f/"}}));
    EXPECT_FALSE(packwell::itemsOfCommandLine({}));
    EXPECT_FALSE(packwell::itemsOfCommandLine({"/t/ocr.zip", "/p/"}));
}

// The program as the launcher starts it: archives unpacked into their folders, each call recorded,
// failures reported with exit code 1.
TEST(PackwellProgram, UnpacksRealArchivesAndRecordsItsCalls) {
    TempDir dir("packwell-run");
    const fs::path programFolder = dir / "suite";
    fs::create_directories(programFolder);
    // The binary is copied into a folder of its own so its calls log lands there and recordedCalls
    // reads only this test's calls.
    fs::copy_file(fs::path(TOVREL_SUITE_DIR) / "Packwell", programFolder / "Packwell");
    const fs::path ocr = moduleArchive(dir, "OCR", "Glyphern.exe");
    const fs::path wasm = moduleArchive(dir, "wasm", "Inpaint.exe");
    const fs::path install = dir / "install", user = dir / "user";
    // The two list lines send the archives to different folders; folders are passed with a
    // trailing slash exactly as written.
    const fs::path list = dir.writeFile("20260101120000000.txt", "\xEF\xBB\xBF" + ocr.string() + "|" +
                                                                     install.string() + "/\r\n" + wasm.string() +
                                                                     "|" + user.string() + "/\r\n");
    const fs::path corrupt = dir.writeFile("broken.zip", "this is no archive");

    // Runs the copied binary as a child process and gives its exit code, or -1 when it could not
    // be started.
    auto start = [&](std::vector<std::string> args) {
        platform::ProcessOptions o;
        o.program = (programFolder / "Packwell").string();
        o.arguments = std::move(args);
        auto done = platform::runProcess(std::move(o));
        EXPECT_TRUE(done) << done.error();
        return done ? done->status.code : -1;
    };
    EXPECT_EQ(start({ocr.string(), install.string() + "/", "Lang/English.ini", "Images/DownloadFrm/"}), 0);
    EXPECT_EQ(fileText(install / "OCR" / "Glyphern.exe"), "program of OCR");
    // Removed so that the multi-file run below must recreate the folder and its files.
    fs::remove_all(install);

    EXPECT_EQ(start({"/multifile", list.string(), "Lang/English.ini", "Images/DownloadFrm/"}), 0);
    EXPECT_EQ(fileText(install / "OCR" / "Glyphern.exe"), "program of OCR");
    EXPECT_EQ(fileText(install / "OCR" / "data.txt"), "data of OCR");
    EXPECT_EQ(fileText(user / "wasm" / "Inpaint.exe"), "program of wasm");

    // A file that is no archive fails when it is opened; a single argument fails the usage check.
    // Both runs are still logged.
    EXPECT_EQ(start({corrupt.string(), install.string(), "x", "y"}), 1);
    EXPECT_EQ(start({"only-one"}), 1);

    const auto calls = packwell::recordedCalls(programFolder);
    // Four runs give four lines because failing calls are recorded before parsing; calls[1] is the
    // multi-file run and calls[3] the one-argument run.
    ASSERT_EQ(calls.size(), 4u);
    EXPECT_EQ(calls[1], (std::vector<std::string>{"/multifile", list.string(), "Lang/English.ini", "Images/DownloadFrm/"}));
    EXPECT_EQ(calls[3], (std::vector<std::string>{"only-one"}));
}
