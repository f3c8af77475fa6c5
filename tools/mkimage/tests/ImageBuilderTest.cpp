/*
 * Tests the hive helpers, ImageBuilder and the tovrel-mkimage tool by building images in temporary
 * folders and reading them back through Registry, readWindowsInfo, SystemImage and EventLogQuery,
 * or by running child programs through runProgram. sampleDescription gives one description that
 * several tests share, and the evtx test changes a copy of it. The failure tests build into a
 * subfolder and then check the folders above it, so a path that escapes the image would leave a
 * file where the test looks.
 */
#include <gtest/gtest.h>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include <nlohmann/json.hpp>
#include <pugixml.hpp>

#include "eventlog/EventLog.h"
#include "registry/Registry.h"
#include "system/WindowsInfo.h"
#include "testsupport/HiveWriter.h"
#include "testsupport/ImageBuilder.h"
#include "testsupport/TempDir.h"

// posix_spawn needs the environment explicitly, and the child gets the test's own.
extern char** environ;

namespace fs = std::filesystem;
using namespace platform;
using namespace testsupport;
using nlohmann::json;

namespace {

struct RunResult {
    // Stays -1 when the pipe or the spawn fails or the child does not exit normally.
    int exitCode = -1;
    std::string output;
};

RunResult runProgram(const std::vector<std::string>& argv) {
    int fds[2];
    if (pipe(fds) != 0) return {};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Both stdout and stderr go to the one write end, so output interleaves them, and the tests
    // only search it for a message.
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 2);
    // The child drops its copy of the read end, which it never uses.
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = 0;
    const int rc = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // The parent must close its own write end before reading, or read would never see end of file
    // while a writer is still open.
    close(fds[1]);
    RunResult r;
    char buf[4096];
    for (ssize_t n; (n = read(fds[0], buf, sizeof buf)) > 0;) r.output.append(buf, static_cast<size_t>(n));
    close(fds[0]);
    // A failed spawn has no child to wait for, so exitCode stays -1 and output is whatever was
    // read, normally nothing.
    if (rc != 0) return r;
    int status = 0;
    waitpid(pid, &status, 0);
    // A child ended by a signal reports -1, the same as a spawn failure.
    r.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return r;
}

std::string readFile(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    // A missing file gives an empty string, because a failed stream yields an empty range.
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The description mixes cases on purpose: the hosts path differs from msvcp140's folder in case
// only, the registry uses both HKLM and HKEY_LOCAL_MACHINE, one event's data is a list and the
// other's an object, one value holds XML special characters, and the Application events carry no
// recordId while the Diagnostics one does.
json sampleDescription() {
    return json::parse(R"({
      "windows": "win11",
      "folders": ["C:\\Windows\\Temp"],
      "files": [
        {"path": "C:\\Windows\\System32\\msvcp140.dll", "size": 4096},
        {"path": "C:\\windows\\system32\\drivers\\etc\\hosts", "content": "127.0.0.1 localhost\n"}
      ],
      "registry": [
        "[HKLM\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\{VC}]",
        "\"DisplayName\"=\"Microsoft Visual C++ 2015-2022 Redistributable (x64) - 14.38.33130\"",
        "\"DisplayVersion\"=\"14.38.33130.0\"",
        "[HKEY_LOCAL_MACHINE\\SYSTEM\\Setup]",
        "\"SystemSetupInProgress\"=dword:00000000"
      ],
      "events": {
        "Application": [
          {"provider": "Application Error", "eventId": 1000, "qualifiers": 0, "level": 2,
           "timeCreated": "2024-01-15T23:30:00.0000000Z", "data": ["app.exe", "a < b & 'c'"]},
          {"provider": "Microsoft-Windows-Security-SPP", "providerGuid": "{E23B33B0-C8C9-472C-A5F9-F2BDFEA0F156}",
           "eventSourceName": "Software Protection Platform Service", "eventId": 8198, "level": 1,
           "data": {"Reason": "x"}}
        ],
        "Microsoft-Windows-Diagnostics-Performance/Operational": [
          {"provider": "Microsoft-Windows-Diagnostics-Performance", "eventId": 100, "recordId": 77}
        ]
      },
      "programs": [
        {"path": "C:\\Windows\\System32\\dism.exe", "script": ["#!/bin/sh", "echo dism \"$@\"", "exit 3"]}
      ]
    })");
}

TEST(HiveWriter, TheEmptyHiveIsValidAndEmpty) {
    TempDir dir("tovrel-mkimage");
    writeEmptyHive(dir / "Windows/System32/config/SOFTWARE");
    // The same registry object is queried again after mergeRegText below, and the test expects it
    // to see the merged key.
    const Registry registry(SystemImage::open(dir.path()).value());
    EXPECT_TRUE(registry.keyExists("HKLM\\SOFTWARE").value());
    EXPECT_TRUE(registry.subkeyNames("HKLM\\SOFTWARE").value().empty());
    EXPECT_TRUE(registry.valueNames("HKLM\\SOFTWARE").value().empty());
    // hivex itself must accept keys added below the written root.
    mergeRegText(dir / "Windows/System32/config/SOFTWARE", "HKEY_LOCAL_MACHINE\\SOFTWARE",
                 "[HKLM\\SOFTWARE\\A\\B\\C]\n" + regDword("D", 4) + "\n");
    EXPECT_EQ(registry.readDword("HKLM\\SOFTWARE\\A\\B\\C", "D").value(), 4u);
}

// The expected texts show the completion rules: a header is added when it is missing, HKLM is
// spelled out, missing parent keys are inserted, CRLF becomes LF, a parent is not added again when
// it is only spelled in another case, and a deleted key gets no parents.
TEST(HiveWriter, CompletesRegTextForHivexregedit) {
    struct Case {
        std::string in;
        std::string out;
    };
    const Case cases[] = {
        {"[HKLM\\SOFTWARE\\A\\B]\n\"x\"=\"1\"\n",
         "Windows Registry Editor Version 5.00\n\n[HKEY_LOCAL_MACHINE\\SOFTWARE]\n\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\A]\n\n"
         "[HKEY_LOCAL_MACHINE\\SOFTWARE\\A\\B]\n\"x\"=\"1\"\n"},
        {"Windows Registry Editor Version 5.00\r\n\r\n[HKEY_LOCAL_MACHINE\\SYSTEM\\S]\r\n\r\n\"a\"=dword:00000001\r\n"
         "[hkey_local_machine\\system\\s\\T]\r\n",
         "Windows Registry Editor Version 5.00\n\n[HKEY_LOCAL_MACHINE\\SYSTEM]\n\n[HKEY_LOCAL_MACHINE\\SYSTEM\\S]\n"
         "\"a\"=dword:00000001\n\n[hkey_local_machine\\system\\s\\T]\n"},
        {"[-HKLM\\SOFTWARE\\Old]\n", "Windows Registry Editor Version 5.00\n\n[-HKEY_LOCAL_MACHINE\\SOFTWARE\\Old]\n"},
    };
    // Streaming the input names the failing case.
    for (const auto& c : cases) EXPECT_EQ(completeRegText(c.in), c.out) << c.in;
}

TEST(ImageBuilder, LaysOutTheDescribedImage) {
    TempDir dir("tovrel-mkimage");
    ImageBuilder::fromJson(sampleDescription(), dir / "image").build();
    const fs::path root = dir / "image";
    const SystemImage image = SystemImage::open(root).value();

    // SysWOW64 is not named in the description, so it has to come from the win11 preset.
    EXPECT_TRUE(fs::is_directory(root / "Windows/SysWOW64"));
    EXPECT_TRUE(fs::is_directory(root / "Windows/Temp"));
    EXPECT_EQ(fs::file_size(root / "Windows/System32/msvcp140.dll"), 4096u);
    // The second file's path differs in case only: it lands in the folders already made.
    EXPECT_EQ(readFile(root / "Windows/System32/drivers/etc/hosts"), "127.0.0.1 localhost\n");

    auto info = readWindowsInfo(image);
    ASSERT_TRUE(info.ok()) << info.error();
    // The build 22631 and Amd64 come from the "win11" preset alone, since the description gives no
    // build.
    EXPECT_EQ(info->version.build, 22631u);
    EXPECT_EQ(info->architecture, ProcessorArchitecture::Amd64);
    const Registry registry(image);
    EXPECT_EQ(registry.readString("HKLM\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\{VC}", "DisplayVersion")
                  .value(),
              "14.38.33130.0");
    EXPECT_EQ(registry.readDword("HKLM\\SYSTEM\\Setup", "SystemSetupInProgress").value(), 0u);

    // A program of the image is a stand-in Windows program: the stand-in runner runs it.
    const RunResult dism = runProgram({TOVREL_WINDOWS_RUNNER_PATH, (root / "Windows/System32/dism.exe").string(), "/online"});
    EXPECT_EQ(dism.exitCode, 3);
    EXPECT_EQ(dism.output, "dism /online\n");
}

TEST(ImageBuilder, WritesEventLogsAsWevtutilPrintsThem) {
    TempDir dir("tovrel-mkimage");
    // Builds straight into the temporary folder, so the log path below is relative to it.
    ImageBuilder::fromJson(sampleDescription(), dir.path()).build();
    const fs::path logs = dir / "Windows/System32/winevt/Logs";
    // The '/' in the channel name appears as "%4" in the file name.
    EXPECT_TRUE(fs::exists(logs / "Microsoft-Windows-Diagnostics-Performance%4Operational.xml"));

    std::istringstream lines(readFile(logs / "Application.xml"));
    std::vector<pugi::xml_document> events;
    // Each line must be one complete event; a trailing CR is dropped so CRLF files still parse.
    for (std::string line; std::getline(lines, line);) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        ASSERT_TRUE(events.emplace_back().load_string(line.c_str())) << line;
    }
    ASSERT_EQ(events.size(), 2u);
    const auto first = events[0].child("Event");
    EXPECT_STREQ(first.attribute("xmlns").value(), "http://schemas.microsoft.com/win/2004/08/events/event");
    const auto system = first.child("System");
    EXPECT_STREQ(system.child("Provider").attribute("Name").value(), "Application Error");
    EXPECT_STREQ(system.child("EventID").text().get(), "1000");
    EXPECT_STREQ(system.child("EventID").attribute("Qualifiers").value(), "0");
    EXPECT_STREQ(system.child("Level").text().get(), "2");
    EXPECT_STREQ(system.child("TimeCreated").attribute("SystemTime").value(), "2024-01-15T23:30:00.0000000Z");
    // The Application events gave no recordId and get 1 and 2 in order; the 77 belongs to another
    // channel's file.
    EXPECT_STREQ(system.child("EventRecordID").text().get(), "1");
    EXPECT_STREQ(system.child("Channel").text().get(), "Application");
    const auto data = first.child("EventData").children("Data");
    std::vector<std::string> values;
    for (const auto& d : data) values.emplace_back(d.text().get());
    EXPECT_EQ(values, (std::vector<std::string>{"app.exe", "a < b & 'c'"}));

    const auto second = events[1].child("Event").child("System");
    EXPECT_STREQ(second.child("Provider").attribute("EventSourceName").value(), "Software Protection Platform Service");
    EXPECT_STREQ(second.child("EventRecordID").text().get(), "2");
    // The second event gave no qualifiers, so the attribute is absent rather than "0".
    EXPECT_FALSE(second.child("EventID").attribute("Qualifiers"));
    // Object data becomes a Data element named after its key.
    EXPECT_STREQ(events[1].child("Event").child("EventData").child("Data").attribute("Name").value(), "Reason");
}

// The channels named under "evtx" get binary logs of the same entries (an empty one for a channel without).
TEST(ImageBuilder, WritesTheChannelsNamedEvtxAsBinaryLogs) {
    TempDir dir("tovrel-mkimage");
    auto description = sampleDescription();
    // Application has entries in the description while Setup has none, so this covers both cases.
    description["evtx"] = {"Application", "Setup"};
    ImageBuilder::fromJson(description, dir.path()).build();
    const fs::path logs = dir / "Windows/System32/winevt/Logs";
    // The text log is not written for a channel named under evtx, while the channel not named
    // keeps its XML file.
    EXPECT_FALSE(fs::exists(logs / "Application.xml"));
    EXPECT_TRUE(fs::exists(logs / "Microsoft-Windows-Diagnostics-Performance%4Operational.xml"));
    const SystemImage image = SystemImage::open(dir.path()).value();

    auto setup = EventLogQuery::open(image, "Setup", "*");
    ASSERT_TRUE(setup.ok()) << setup.error();
    EXPECT_EQ(setup->size(), 0u);

    auto application = EventLogQuery::open(image, "Application", "*");
    ASSERT_TRUE(application.ok()) << application.error();
    // Asks for up to ten entries, and exactly the two written are expected.
    const auto entries = application->next(10);
    ASSERT_EQ(entries.size(), 2u);
    pugi::xml_document first, second;
    ASSERT_TRUE(first.load_string(entries[0].c_str())) << entries[0];
    ASSERT_TRUE(second.load_string(entries[1].c_str())) << entries[1];
    const auto system = first.child("Event").child("System");
    EXPECT_STREQ(system.child("Provider").attribute("Name").value(), "Application Error");
    EXPECT_STREQ(system.child("EventID").text().get(), "1000");
    EXPECT_STREQ(system.child("EventID").attribute("Qualifiers").value(), "0");
    EXPECT_STREQ(system.child("Level").text().get(), "2");
    // Only the first 27 characters, up to the seventh fractional digit, are compared, leaving out
    // the "Z" that the text log ended with.
    EXPECT_EQ(std::string(system.child("TimeCreated").attribute("SystemTime").value()).substr(0, 27),
              "2024-01-15T23:30:00.0000000");
    EXPECT_STREQ(system.child("EventRecordID").text().get(), "1");
    EXPECT_STREQ(system.child("Channel").text().get(), "Application");
    std::vector<std::string> values;
    for (const auto& d : first.child("Event").child("EventData").children("Data")) values.emplace_back(d.text().get());
    EXPECT_EQ(values, (std::vector<std::string>{"app.exe", "a < b & 'c'"}));
    const auto other = second.child("Event").child("System");
    EXPECT_STREQ(other.child("Provider").attribute("EventSourceName").value(), "Software Protection Platform Service");
    EXPECT_STREQ(other.child("EventRecordID").text().get(), "2");
    EXPECT_FALSE(other.child("EventID").attribute("Qualifiers"));
    EXPECT_STREQ(second.child("Event").child("EventData").child("Data").attribute("Name").value(), "Reason");
}

TEST(ImageBuilder, RefusesBadDescriptionsAndWritesNothingOutsideTheImage) {
    struct Case {
        const char* what;
        json description;
    };
    const Case cases[] = {
        {"not an object", json::array({1, 2})},
        {"unknown preset", json{{"windows", "win95"}}},
        {"wrong field type", json{{"windows", {{"build", "many"}}}}},
        {"key outside the hives", json{{"registry", "[HKEY_CURRENT_USER\\Software\\X]\n"}}},
        {"value before any key", json{{"registry", "\"a\"=\"b\"\n"}}},
        {"file above the root", json{{"files", json::array({{{"path", "C:\\..\\escaped.txt"}, {"content", "x"}}})}}},
        {"file on another drive", json{{"files", json::array({{{"path", "D:\\escaped.txt"}, {"content", "x"}}})}}},
        {"program on a share", json{{"programs", json::array({{{"path", "\\\\srv\\s\\escaped.exe"}, {"script", "x"}}})}}},
        {"file without a path", json{{"files", json::array({{{"content", "x"}}})}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir("tovrel-mkimage");
        EXPECT_THROW(ImageBuilder::fromJson(c.description, dir / "image").build(), std::runtime_error);
        EXPECT_FALSE(fs::exists(dir / "escaped.txt"));
        EXPECT_FALSE(fs::exists(dir / "escaped.exe"));
    }
}

TEST(MkImageTool, BuildsAnImageFromADescriptionFile) {
    TempDir dir("tovrel-mkimage");
    // The leading "//" line checks that main's parse accepts comments.
    const fs::path description = dir.writeFile("pc.json", "// demo PC\n" + sampleDescription().dump(2));
    const RunResult run = runProgram({TOVREL_MKIMAGE, description.string(), (dir / "out").string()});
    ASSERT_EQ(run.exitCode, 0) << run.output;
    auto info = readWindowsInfo(SystemImage::open(dir / "out").value());
    ASSERT_TRUE(info.ok()) << info.error();
    // The win11 preset is expected to report major version 10.
    EXPECT_EQ(info->version.major, 10u);
}

TEST(MkImageTool, ReportsBadInput) {
    TempDir dir("tovrel-mkimage");
    struct Case {
        std::vector<std::string> args;
        int exitCode;
        const char* message;
    };
    // Ends in the middle of an object, so parsing fails.
    const fs::path broken = dir.writeFile("broken.json", "{\"windows\": ");
    const fs::path escaping = dir.writeFile("escaping.json", R"({"files":[{"path":"C:\\..\\..\\x","content":"x"}]})");
    const Case cases[] = {
        {{TOVREL_MKIMAGE}, 2, "usage"},
        {{TOVREL_MKIMAGE, (dir / "missing.json").string(), (dir / "out").string()}, 1, "cannot read"},
        {{TOVREL_MKIMAGE, broken.string(), (dir / "out").string()}, 1, "parse"},
        {{TOVREL_MKIMAGE, escaping.string(), (dir / "out").string()}, 1, "climbs above"},
    };
    for (const auto& c : cases) {
        // Labels each case with its description path, or "no arguments" for the usage case.
        SCOPED_TRACE(c.args.size() > 1 ? c.args[1] : "no arguments");
        const RunResult run = runProgram(c.args);
        EXPECT_EQ(run.exitCode, c.exitCode);
        // "usage" and "cannot read" are printed by main itself; "parse" and "climbs above" are
        // expected in the exception messages that main passes on.
        EXPECT_NE(run.output.find(c.message), std::string::npos) << run.output;
    }
    EXPECT_FALSE(fs::exists(dir.path().parent_path() / "x"));
}

} // namespace
