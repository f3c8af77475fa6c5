// The table of differences between the engine builds, checked against the build this program is linked
// with: task types, JSON fields, where the database lies, which tables and server folders are used, and
// how a failed transfer reads.
#include <gtest/gtest.h>

#include <fstream>

#include "BuildDifferences.h"
#include "EngineTestSupport.h"
#include "EventData.h"
#include "FileDatabase.h"
#include "FileDownloader.h"
#include "FileInfo.h"
#include "KnownFilesDb.h"
#include "ScanService.h"
#include "folders/UserFolders.h"
#include "testsupport/HttpsServer.h"

using namespace kestrum;
using enginetest::kThisBuild;
using enginetest::ScopedEnv;
using enginetest::TempFolder;
namespace fs = std::filesystem;

// Tries every type from -1 to 9 on one service, so the task numbers run on from call to call.
TEST(BuildDifferences, TaskTypesAndTheirNumbers) {
    TempFolder temp;
    ScopedEnv data{"XDG_DATA_HOME", temp.path().string()};
    // The system drive names a folder that does not exist, so no image is read while the tasks are
    // made.
    ScopedEnv drive{"TOVREL_SYSTEM_DRIVE", (temp.path() / "no-image").string()};
    ScanService service;
    for (int32_t type = -1; type <= 9; ++type) {
        SCOPED_TRACE(type);
        // The id is seeded with -7 so that a refused type can be seen to leave it untouched.
        int32_t id = -7;
        const int32_t result = service.createTask(type, nullptr, nullptr, 0, &id);
        if (kThisBuild.taskTypes.count(type)) {
            EXPECT_EQ(result, 0);
            // The first call (type -1) is call 1, so the call for type t is call t+2; for example,
            // type 3 is the fifth call and gets id 5, even though type -1 was refused.
            EXPECT_EQ(id, type + 2) << "every call numbers a task, also a refused one";
            EXPECT_EQ(service.close(id), 0);
        } else {
            EXPECT_EQ(result, -1);
            EXPECT_EQ(id, -7);
        }
    }
    int32_t id = 0;
    // A fresh task of the build's search type (7 current, 6 legacy) must accept a search.
    ASSERT_EQ(service.createTask(kThisBuild.searchType, nullptr, nullptr, 0, &id), 0);
    EXPECT_EQ(service.search(id, "x.dll"), 0) << "the search task answers SearchByName";
    EXPECT_EQ(service.close(id), 0);
}

TEST(BuildDifferences, RecordFieldsInBothDirections) {
    FileInfo file;
    file.fileName = "a.dll";
    file.tableName = "Common_x64";
    const std::string fileText = fileInfoToText(file);
    EXPECT_EQ(fileText.find("\"tableName\"") != std::string::npos, kThisBuild.jsonTableName) << fileText;
    auto back = fileInfoFromText(fileText);
    ASSERT_TRUE(back);
    // When the build writes no "tableName", the text read back gives an empty table name instead
    // of "Common_x64".
    EXPECT_EQ(back->tableName, kThisBuild.jsonTableName ? "Common_x64" : "");

    EventData event;
    event.name = "VC";
    event.vcInfo = std::make_shared<VCRuntimeInfo>();
    event.vcInfo->name = "runtime";
    const std::string eventText = eventDataToText(event);
    EXPECT_EQ(eventText.find("\"vcInfo\"") != std::string::npos, kThisBuild.jsonVcInfo) << eventText;
    auto eventBack = eventDataFromText(eventText);
    ASSERT_TRUE(eventBack);
    // The same holds for "vcInfo": a build that does not write it reads back a null vcInfo.
    EXPECT_EQ(eventBack->vcInfo != nullptr, kThisBuild.jsonVcInfo);

    // For a build without the key, a JSON object that does carry "tableName" still reads; the key
    // is ignored and the file name survives.
    if (!kThisBuild.jsonTableName) {
        // A text of the other build still reads; the key is simply not taken.
        JsonValue other = fileInfoToJson(file);
        other["tableName"] = "Search_x64";
        FileInfo read = fileInfoFromJson(other);
        EXPECT_EQ(read.fileName, "a.dll");
        EXPECT_EQ(read.tableName, "");
    }
}

TEST(BuildDifferences, DatabaseLocation) {
    TempFolder temp;
    ScopedEnv data{"XDG_DATA_HOME", temp.path().string()};
    // The expected path depends on the build: the current build uses "KestrumAssistant" under
    // XDG_DATA_HOME, which the temporary folder stands for here.
    const fs::path expected = kThisBuild.databaseBesideHost
                                  ? platform::programFolder() / "fileinfo.db"
                                  : temp.path() / "KestrumAssistant" / "fileinfo.db";
    EXPECT_EQ(FileDatabase().databasePath(), expected.string());
}

TEST(BuildDifferences, SharedTablesAndServerFolders) {
    TempFolder temp;
    const fs::path db = temp.path() / "fileinfo.db";
    knownfiles::writeDatabase(db, {{"Win10_x64", "own.dll", "System32\\", 1, "", std::string("t"), "1"},
                                   {"Common_x64", "shared.dll", "System32\\", 1, "", std::string("t"), "1"},
                                   {"Search_x64", "found.dll", "System32\\", 1, "", std::string("t"), "1"}},
                              {});
    FileDatabase database(db.string());
    ASSERT_TRUE(database.open());
    std::set<std::string> names;
    // The search names only the version's table; the Common_ and Search_ tables are reached only
    // when the build reads shared tables, so it finds three names or just own.dll.
    for (const auto& row : database.search("Win10_x64", ".dll", "x64")) names.insert(row->fileName);
    const std::set<std::string> shared = {"found.dll", "own.dll", "shared.dll"};
    EXPECT_EQ(names, kThisBuild.sharedTables ? shared : std::set<std::string>{"own.dll"});

    Config config;
    config.versionName = "Win10";
    config.arch = "x64";
    FileDownloader downloader("https://files.test/DllFiles", std::make_shared<FileSystem>());
    FileInfo file;
    file.fileName = "shared.dll";
    file.filePath = "System32\\";
    file.tableName = "Common_x64";
    // The URL joins the base, a version folder, the "Common" folder, the arch, the path with its
    // backslash turned into a slash, and the file name; only the version folder differs between
    // builds.
    EXPECT_EQ(downloader.fileUrl(file, config),
              kThisBuild.sharedTables ? "https://files.test/DllFiles/Windows_Common/Common/x64/System32/shared.dll"
                                      : "https://files.test/DllFiles/Win10/Common/x64/System32/shared.dll");
}

TEST(BuildDifferences, FailedTransferText) {
    TempFolder temp;
    ScopedEnv data{"XDG_DATA_HOME", (temp.path() / "data").string()};
    fs::create_directories(temp.path() / "root");
    // The server's root is empty, so any file asked for is refused.
    testsupport::HttpsServer server(temp.path() / "root");
    ScopedEnv ca{"TOVREL_CA_FILE", server.caFile().string()};
    FileDownloader downloader(server.url("/DllFiles"), std::make_shared<FileSystem>());
    // The cancel flag stays false, so the failure comes from the server and not from a stop.
    std::atomic<bool> cancel{false};
    const fs::path target = temp.path() / "out" / "absent.dll";
    auto result = downloader.downloadUrl(server.url("/absent.dll"), target.string(), cancel);
    EXPECT_FALSE(result.hasValue());
    EXPECT_EQ(result.error(), kThisBuild.transferFailure);
    // A refused transfer must not leave a file at the target, nor create one there.
    EXPECT_FALSE(fs::exists(target));
}
