#pragma once
// Writes known-files databases in the layout the engine reads: one table per Windows version and
// architecture (plus the Common_, Search_ and DirectX_ tables), each with the columns Id, FileName,
// FilePath, FileSize, Desc, ModifyTime and Version. The installation's builder and the tests share it so the
// layout is written down once.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace knownfiles {

struct Row {
    std::string table;
    std::string fileName;
    std::string filePath;
    long long fileSize = 0;
    std::string desc;
    std::optional<std::string> modifyTime;   // empty: NULL
    std::string version;
};

// Table names go into statement text, so only plain identifiers are accepted.
bool isPlainIdentifier(const std::string& name);

// Creates the database at `path` afresh (an existing file is replaced) with the tables that `rows` name plus
// `emptyTables`; Id counts from 1 in each table in the order of `rows`. Throws on a bad table name or a
// database error.
void writeDatabase(const std::filesystem::path& path, const std::vector<Row>& rows,
                   const std::vector<std::string>& emptyTables = {});

} // namespace knownfiles
