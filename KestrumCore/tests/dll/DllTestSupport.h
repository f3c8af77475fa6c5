#pragma once
// Fixtures of the DLL tests: a known-files database written with SQLite, a system image laid out by the
// image builder, and the environment that points the engine at both.
#include <SQLiteCpp/SQLiteCpp.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "../EngineTestSupport.h"
#include "KnownFilesDb.h"
#include "testsupport/ImageBuilder.h"
#include "testsupport/TempDir.h"

namespace dlltest {

struct KnownFile {
    std::string table;
    std::string fileName;
    std::string filePath = "System32\\";
    long long fileSize = 4096;
    std::optional<std::string> modifyTime = std::string("2021-03-04 05:06:07");
    std::string desc = "test library";
    std::string version = "10.0.19041.1";
};

// A database with the seven columns of fileinfo.db in each table that `files` names (plus `emptyTables`).
inline void writeFileInfoDb(const std::filesystem::path& path, const std::vector<KnownFile>& files,
                            const std::vector<std::string>& emptyTables = {}) {
    std::vector<knownfiles::Row> rows;
    for (const auto& f : files)
        rows.push_back({f.table, f.fileName, f.filePath, f.fileSize, f.desc, f.modifyTime, f.version});
    knownfiles::writeDatabase(path, rows, emptyTables);
}

// One test's world: a system image, the engine's data folder, and the variables that name them.
class DllWorld {
public:
    DllWorld()
        : m_dir("dll-test"),
          m_drive("TOVREL_SYSTEM_DRIVE", (m_dir.path() / "image").string()),
          m_data("XDG_DATA_HOME", (m_dir.path() / "data").string()),
          m_tmp("TMPDIR", m_dir.path().string()),
          m_runner("TOVREL_WINDOWS_RUNNER", TOVREL_WINDOWS_RUNNER_PATH) {}

    const std::filesystem::path& dir() const { return m_dir.path(); }
    std::filesystem::path imageRoot() const { return m_dir.path() / "image"; }
    std::filesystem::path dataFolder() const { return m_dir.path() / "data" / "KestrumAssistant"; }
    std::filesystem::path databasePath() const { return dataFolder() / "fileinfo.db"; }
    std::filesystem::path downloadFolder() const { return dataFolder() / "download"; }

    testsupport::ImageBuilder image(const testsupport::WindowsFacts& facts = testsupport::WindowsFacts::windows10()) {
        testsupport::ImageBuilder builder(imageRoot());
        builder.windows(facts);
        return builder;
    }
    void database(const std::vector<KnownFile>& files, const std::vector<std::string>& emptyTables = {}) {
        writeFileInfoDb(databasePath(), files, emptyTables);
    }

private:
    testsupport::TempDir m_dir;
    enginetest::ScopedEnv m_drive;
    enginetest::ScopedEnv m_data;
    enginetest::ScopedEnv m_tmp;
    enginetest::ScopedEnv m_runner;  // the image's programs start only through it
};

} // namespace dlltest
