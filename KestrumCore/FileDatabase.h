#pragma once
// The read-only connection to the known-files database fileinfo.db in the engine's data folder, with its
// queries by folder and by name. One object serves one thread.
#include <memory>
#include <string>
#include <vector>

#include "FileInfo.h"

namespace SQLite {
class Database;
}

namespace kestrum {

using FileInfoList = std::vector<std::shared_ptr<FileInfo>>;

class FileDatabase {
public:
    // The database in the engine's data folder.
    FileDatabase();
    // The database at `path` (8-bit, ANSI code page), for hosts and tools that keep it elsewhere.
    explicit FileDatabase(std::string path);
    virtual ~FileDatabase();
    FileDatabase(const FileDatabase&) = delete;
    FileDatabase& operator=(const FileDatabase&) = delete;

    // (Re)opens the file read-only; on failure the previous connection stays and the error is logged.
    virtual bool open();
    virtual bool close();
    // Rows of `table` whose name contains `name`, then (when `arch` is not empty) those of "Common_" + arch
    // and "Search_" + arch; each table's rows carry its name in `tableName`.
    virtual FileInfoList search(const std::string& table, const std::string& name, const std::string& arch);
    // Rows whose FilePath is exactly `folder` ("System32\").
    virtual FileInfoList rowsByPath(const std::string& table, const std::string& folder);
    virtual FileInfoList allRows(const std::string& table);
    virtual std::string databasePath();
    // Appends the rows of `table` whose FileName contains `name` (letters compared without case for ASCII;
    // every other character, "%" and "_" included, matched as itself). False when the query failed.
    virtual bool rowsByName(FileInfoList& result, const std::string& table, const std::string& name);

private:
    enum class Filter { None, ByPath, ByName };
    bool query(FileInfoList& result, const std::string& table, Filter filter, const std::string& value);

    std::string m_path;   // empty: the data folder's fileinfo.db
    std::unique_ptr<SQLite::Database> connection;
};

} // namespace kestrum
