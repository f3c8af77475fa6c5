// The known-files database: queries by folder and by name over real SQLite files, and the failures a
// damaged installation brings (missing file, a file that is no database, a table lacking a column).
#include <gtest/gtest.h>

#include <fstream>

#include "CoreLog.h"
#include "DllTestSupport.h"
#include "FileDatabase.h"

using namespace kestrum;
using dlltest::KnownFile;

namespace {

// Rows become "fileName@tableName" so a check compares both order and source table. Rows from
// rowsByPath carry an empty table name and would read like "kernel32.dll@".
std::vector<std::string> names(const FileInfoList& rows) {
    std::vector<std::string> out;
    for (const auto& r : rows) out.push_back(r->fileName + "@" + r->tableName);
    return out;
}

class FileDatabaseTest : public ::testing::Test {
protected:
    // Fields are table, file name, folder, size, modify time, description and version; shorter
    // rows take the helper's defaults. Win10_x64 holds seven rows, six of them in "System32\\",
    // and those counts are what the tests below expect.
    void SetUp() override {
        world.database({
            {"Win10_x64", "kernel32.dll", "System32\\", 800000, std::nullopt, "Kernel", "10.0.19041.1"},
            {"Win10_x64", "kernel32.dll", "SysWow64\\"},
            {"Win10_x64", "d3dx9_43.dll", "System32\\"},
            {"Win10_x64", "d3dx9X43.dll", "System32\\"},
            {"Win10_x64", "msvc%100.dll", "System32\\"},
            {"Win10_x64", "mfc100u.dll", "System32\\"},
            {"Win10_x64", "HUGE.dat", "System32\\", 5'000'000'000LL},
            {"Common_x64", "kernel32.dll", "System32\\"},
            {"Common_x64", "version.dll", "System32\\"},
            {"Search_x64", "Kernel32Ext.dll", "System32\\"},
        });
    }
    // A default-constructed FileDatabase opens the file this world writes; BrokenDatabaseTest's
    // log check finds world.databasePath() in the open failure.
    dlltest::DllWorld world;
};

// Rows come back in insertion order, so the first is id 1 (kernel32.dll) and the last is HUGE.dat.
TEST_F(FileDatabaseTest, RowsByPathMatchesTheStoredFolderExactlyAndFillsEveryField) {
    FileDatabase db;
    ASSERT_TRUE(db.open());
    auto rows = db.rowsByPath("Win10_x64", "System32\\");
    // The six are kernel32, d3dx9_43, d3dx9X43, msvc%100, mfc100u and HUGE.dat; the SysWow64
    // kernel32 row is left out.
    ASSERT_EQ(rows.size(), 6u);
    const auto& k = *rows.front();
    EXPECT_EQ(k.id, 1);
    EXPECT_EQ(k.fileName, "kernel32.dll");
    EXPECT_EQ(k.filePath, "System32\\");
    EXPECT_EQ(k.fullPath, "C:\\Windows\\System32\\");
    EXPECT_EQ(k.fileSize, 800000);
    EXPECT_EQ(k.description, "Kernel");
    EXPECT_EQ(k.modifyTime, "") << "NULL ModifyTime reads as empty";
    EXPECT_EQ(k.version, "10.0.19041.1");
    EXPECT_EQ(k.tableName, "") << "only the look-up by name names the table";
    // 5,000,000,000 is above 2^32 (4,294,967,296), so a 32-bit read of the column would wrap.
    EXPECT_EQ(rows.back()->fileSize, 5'000'000'000LL) << "sizes past 4 GiB survive";
    EXPECT_EQ(rows[1]->modifyTime, "2021-03-04 05:06:07");

    EXPECT_TRUE(db.rowsByPath("Win10_x64", "System32").empty()) << "no trailing backslash, no match";
    EXPECT_EQ(db.rowsByPath("Win10_x64", "SysWow64\\").size(), 1u);
    EXPECT_EQ(db.allRows("Common_x64").size(), 2u);
}

// "KERNEL32" finds both kernel32.dll rows (System32 and SysWow64), so the match ignores letter
// case and is a substring match. "\\" finds nothing although every stored folder ends in one, so
// only the file name is searched.
TEST_F(FileDatabaseTest, SearchTakesTheNameAsPlainTextInEveryLetterCase) {
    FileDatabase db;
    ASSERT_TRUE(db.open());
    struct Case {
        std::string name;
        std::vector<std::string> expected;
    };
    const std::vector<Case> cases = {
        {"KERNEL32", {"kernel32.dll@Win10_x64", "kernel32.dll@Win10_x64"}},
        {"_43", {"d3dx9_43.dll@Win10_x64"}},          // "_" is not "any character": d3dx9X43 stays out
        {"%", {"msvc%100.dll@Win10_x64"}},            // "%" is not "anything"
        {"c%1", {"msvc%100.dll@Win10_x64"}},
        {"\\", {}},
        {"nothing-like-it", {}},
    };
    for (const auto& c : cases) {
        // Each case starts from an empty list, so a case's rows can't come from the case before.
        FileInfoList rows;
        EXPECT_TRUE(db.rowsByName(rows, "Win10_x64", c.name));
        EXPECT_EQ(names(rows), c.expected) << "name " << c.name;
    }
}

// With an empty third argument only the version table is read. With "x64" the Common_x64 and then
// the Search_x64 rows follow the version table's rows. Kernel32Ext.dll shows the substring match
// holds there too.
TEST_F(FileDatabaseTest, SearchQueriesTheVersionTableAloneOrWithCommonAndSearchTables) {
    FileDatabase db;
    ASSERT_TRUE(db.open());
    EXPECT_EQ(names(db.search("Win10_x64", "kernel32", "")),
              (std::vector<std::string>{"kernel32.dll@Win10_x64", "kernel32.dll@Win10_x64"}));
    EXPECT_EQ(names(db.search("Win10_x64", "kernel32", "x64")),
              (std::vector<std::string>{"kernel32.dll@Win10_x64", "kernel32.dll@Win10_x64",
                                        "kernel32.dll@Common_x64", "Kernel32Ext.dll@Search_x64"}));
    // A missing table adds nothing; the others are still searched.
    EXPECT_EQ(names(db.search("Win7_x86", "version", "x64")), (std::vector<std::string>{"version.dll@Common_x64"}));
}

// Both names carry SQL that would read or drop another table. The final count of seven Win10_x64
// rows shows none of it ran, and stderr must hold an "Error: " report.
TEST_F(FileDatabaseTest, TableNamesThatAreNoIdentifiersAreRefusedNotRun) {
    FileDatabase db;
    ASSERT_TRUE(db.open());
    testing::internal::CaptureStderr();
    EXPECT_TRUE(db.allRows("Common_x64 UNION SELECT * FROM Win10_x64").empty());
    FileInfoList rows;
    EXPECT_FALSE(db.rowsByName(rows, "Common_x64; DROP TABLE Win10_x64", "k"));
    EXPECT_NE(testing::internal::GetCapturedStderr().find("Error: "), std::string::npos);
    EXPECT_EQ(db.allRows("Win10_x64").size(), 7u);
}

// The check runs after db is destroyed at the closing brace, so the connection is closed. A
// "-journal" file beside the database appears only when SQLite writes.
TEST_F(FileDatabaseTest, DatabaseIsOnlyRead) {
    const auto before = std::filesystem::last_write_time(world.databasePath());
    {
        FileDatabase db;
        ASSERT_TRUE(db.open());
        db.search("Win10_x64", "k", "x64");
    }
    EXPECT_EQ(std::filesystem::last_write_time(world.databasePath()), before);
    EXPECT_FALSE(std::filesystem::exists(world.databasePath().string() + "-journal"));
}

// The label names the instance through the lambda at the end of INSTANTIATE_TEST_SUITE_P. make
// builds the damaged file at the given path, or leaves it absent.
struct BrokenDatabase {
    std::string label;
    std::function<void(const std::filesystem::path&)> make;
};

class BrokenDatabaseTest : public ::testing::TestWithParam<BrokenDatabase> {};

// Either open or the first query may be the step that fails. "columnMissing" can open, yet its
// query needs columns the table lacks. The logger is set up before stderr is captured, so its
// report lands in the capture.
TEST_P(BrokenDatabaseTest, FailsWithAReportAndFindsNothing) {
    dlltest::DllWorld world;
    GetParam().make(world.databasePath());
    setUpLogger();
    testing::internal::CaptureStderr();
    FileDatabase db;
    const bool opened = db.open();
    FileInfoList rows;
    const bool queried = db.rowsByName(rows, "Win10_x64", "a");
    const auto byPath = db.rowsByPath("Win10_x64", "System32\\");
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_FALSE(opened && queried);
    EXPECT_TRUE(byPath.empty());
    EXPECT_TRUE(rows.empty());
    EXPECT_NE(err.find("Error: "), std::string::npos);
    if (!opened) {
        std::ifstream log(coreLogFolder() / coreLogFileName(std::time(nullptr)));
        std::string text((std::istreambuf_iterator<char>(log)), {});
        EXPECT_NE(text.find("open db failed: " + world.databasePath().string()), std::string::npos) << text;
    }
    // Opening a missing database must not create an empty one in its place.
    if (GetParam().label == "missing") {
        EXPECT_FALSE(std::filesystem::exists(world.databasePath()));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Files, BrokenDatabaseTest,
    ::testing::Values(
        BrokenDatabase{"missing", [](const std::filesystem::path&) {}},
        BrokenDatabase{"notADatabase",
                       [](const std::filesystem::path& p) {
                           std::filesystem::create_directories(p.parent_path());
                           // 4096 'x' bytes carry no SQLite header.
                           std::ofstream(p) << std::string(4096, 'x');
                       }},
        BrokenDatabase{"truncated",
                       [](const std::filesystem::path& p) {
                           dlltest::writeFileInfoDb(p, {{"Win10_x64", "a.dll"}});
                           // 100 bytes is the size of SQLite's file header, so only the header is
                           // left and every page after it is cut off.
                           std::filesystem::resize_file(p, 100);
                       }},
        BrokenDatabase{"columnMissing",
                       [](const std::filesystem::path& p) {
                           std::filesystem::create_directories(p.parent_path());
                           SQLite::Database db(p.string(), SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
                           // The table lacks the size, time, description and version columns that
                           // rowsByPath reads.
                           db.exec("CREATE TABLE Win10_x64 (Id INTEGER, FileName TEXT, FilePath TEXT)");
                           db.exec("INSERT INTO Win10_x64 VALUES (1, 'a.dll', 'System32\\')");
                       }}),
    [](const auto& info) { return info.param.label; });

} // namespace

namespace {

// The database the build makes from the project's listing is one the engine can read in every table.
TEST(SuppliedDatabaseTest, EveryTableOfTheBuiltDatabaseReads) {
    // The file is produced by the build under the binary folder, not by DllWorld.
    const auto path = std::filesystem::path(TOVREL_BINARY_DIR) / "suite" / "fileinfo.db";
    ASSERT_TRUE(std::filesystem::exists(path)) << "the build makes it: " << path;
    FileDatabase db(path.string());
    ASSERT_TRUE(db.open());
    for (const char* version : {"Win7", "Win8", "Win10", "Win11"})
        for (const char* arch : {"x86", "x64"}) {
            const std::string table = std::string(version) + "_" + arch;
            EXPECT_FALSE(db.rowsByPath(table, "System32\\").empty()) << table;
            // Only the x64 tables list files in SysWow64, so that query is empty exactly for the
            // x86 tables.
            EXPECT_EQ(db.rowsByPath(table, "SysWow64\\").empty(), std::string(arch) == "x86") << table;
        }
    for (const char* table : {"Common_x86", "Common_x64", "Search_x86", "Search_x64", "DirectX_x86", "DirectX_x64"}) {
        const auto rows = db.allRows(table);
        EXPECT_FALSE(rows.empty()) << table;
        for (const auto& r : rows) {
            EXPECT_TRUE(r->filePath == "System32\\" || r->filePath == "SysWow64\\") << table << " " << r->filePath;
            EXPECT_GT(r->fileSize, 0) << r->fileName;
        }
    }
    // A DirectX file name is found by searching the version table alone, with no extra tables.
    EXPECT_FALSE(db.search("Win10_x64", "d3dx9_24.dll", "").empty()) << "DirectX names settle in the version table";
}

} // namespace
