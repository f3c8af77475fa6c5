// The database shipped beside the program is handed to the engine's data folder once, whole, and never
// over a database that is already there.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "KnownFilesSetup.h"
#include "testsupport/ProcessEnvironment.h"
#include "testsupport/TempDir.h"

namespace fs = std::filesystem;

namespace {

std::string readAll(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), {});
}

// Creates the parent folders first so that a case can seed the engine's data folder before the
// setup runs. It writes in binary, so the later byte-for-byte comparisons see exactly this text.
void write(const fs::path& p, const std::string& text) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << text;
}

// Each case is one starting state of the two files. It records the expected result of
// InstallKnownFilesDatabase and what the engine's file holds afterwards.
TEST(KnownFilesSetup, CopiesTheShippedDatabaseOnlyWhereTheEngineHasNone) {
    struct Case {
        const char* what;
        const char* shipped;     // nullptr: none beside the program
        const char* installed;   // nullptr: none in the data folder
        bool ready;
        const char* after;       // the engine's file afterwards; nullptr: none
    };
    const Case cases[] = {
        {"first start", "shipped db", nullptr, true, "shipped db"},
        {"a database already there is kept", "shipped db", "installed db", true, "installed db"},
        {"an empty one there is replaced", "shipped db", "", true, "shipped db"},
        {"nothing shipped, nothing there", nullptr, nullptr, false, nullptr},
        {"nothing shipped, one there", nullptr, "installed db", true, "installed db"},
        {"an empty file shipped", "", nullptr, false, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Every case gets its own temporary folder with XDG_DATA_HOME inside it, so no case sees
        // files that an earlier case left behind.
        testsupport::TempDir dir("known-files-setup");
        testsupport::ScopedEnv data("XDG_DATA_HOME", (dir / "data").string());
        const fs::path shipped = dir / "prog" / "fileinfo.db";
        const fs::path engine = dir / "data" / "KestrumAssistant" / "fileinfo.db";
        // Checked before anything is written: with XDG_DATA_HOME at dir/data, the engine's
        // database must resolve to dir/data/KestrumAssistant/fileinfo.db. If it did not, the
        // writes below would seed the wrong place.
        ASSERT_EQ(kestrum::EngineDatabaseFile(), engine);
        if (c.shipped) write(shipped, c.shipped);
        if (c.installed) write(engine, c.installed);
        EXPECT_EQ(kestrum::InstallKnownFilesDatabase(shipped), c.ready);
        if (c.after) {
            EXPECT_EQ(readAll(engine), c.after);
        } else {
            // Where no database is expected, an empty file is still accepted; only a non-empty one
            // fails the case.
            EXPECT_FALSE(fs::exists(engine) && fs::file_size(engine) > 0);
        }
        // No temporary file is left beside the engine's database.
        if (fs::exists(engine.parent_path())) {
            // Every entry of the data folder must be the database itself, so a leftover copy under
            // any other name fails the case.
            for (const auto& e : fs::directory_iterator(engine.parent_path())) EXPECT_EQ(e.path(), engine);
        }
        if (c.shipped) {
            EXPECT_EQ(readAll(shipped), c.shipped) << "the shipped copy stays";
        }
    }
}

// XDG_DATA_HOME is relative and HOME is unset, so the test expects no engine path at all. It also
// expects the install to report false even though a non-empty database is shipped.
TEST(KnownFilesSetup, WithoutARoamingFolderNothingIsWritten) {
    testsupport::TempDir dir("known-files-setup");
    testsupport::ScopedEnv data("XDG_DATA_HOME", "relative/data");
    testsupport::ScopedEnv home("HOME", std::nullopt);
    write(dir / "fileinfo.db", "shipped db");
    EXPECT_EQ(kestrum::EngineDatabaseFile(), fs::path());
    EXPECT_FALSE(kestrum::InstallKnownFilesDatabase(dir / "fileinfo.db"));
}

} // namespace
