/*
 * Reads the known-files SQLite database read-only. databasePath picks the file, and open connects
 * and checks it. Every lookup goes through the private query, which builds one SELECT on a checked
 * table name, binds the filter value and turns each row into a shared FileInfo. open must succeed
 * first; until then query logs an error and fails. search runs the name lookup over the given
 * table and, by policy, two architecture tables, gathering their rows into one list.
 */
#include "FileDatabase.h"

#include <SQLiteCpp/SQLiteCpp.h>

#include <iostream>
#include <stdexcept>

#include "CoreLog.h"
#include "EnginePolicy.h"
#include "FileSystem.h"
#include "TextConvert.h"

namespace kestrum {

namespace {

// Table names become part of the statement text; the engine's own names are plain identifiers, and
// anything else is refused rather than inserted.
bool isPlainTableName(const std::string& name) {
    // Accepts only 1 to 64 ASCII letters, digits and underscores, so no quote, space or semicolon
    // can reach the SQL text.
    if (name.empty() || name.size() > 64) return false;
    for (char c : name)
        if (!(c == '_' || (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'))) return false;
    return true;
}

// A search text is a plain substring: the LIKE wildcards in it are escaped.
std::string likeContains(const std::string& name) {
    // Example: "a_b%" becomes "%a\_b\%%"; the backslash is the ESCAPE character the ByName query
    // declares, so each escaped wildcard matches only itself.
    std::string pattern = "%";
    for (char c : name) {
        if (c == '%' || c == '_' || c == '\\') pattern += '\\';
        pattern += c;
    }
    pattern += '%';
    return pattern;
}

void reportError(const std::string& message) { std::cerr << "Error: " << message << "\n"; }

} // namespace

FileDatabase::FileDatabase() = default;
FileDatabase::FileDatabase(std::string path) : m_path(std::move(path)) {}
FileDatabase::~FileDatabase() = default;

std::string FileDatabase::databasePath() {
    // A path given at construction wins. Otherwise the policy chooses the program folder or the
    // data folder, and an empty folder yields an empty path, which open reports as a failure.
    if (!m_path.empty()) return m_path;
    FileSystem fileSystem;
    const std::string folder = enginePolicy().databaseBesideHost ? fileSystem.moduleDir() : fileSystem.dataDir();
    if (folder.empty()) return {};
    return (std::filesystem::path(folder) / "fileinfo.db").string();
}

bool FileDatabase::open() {
    const std::string path = databasePath();
    try {
        if (path.empty()) throw std::runtime_error("no data folder for the database");
        // Paths of this machine are already UTF-8; a Windows path is converted as the engine's other texts.
        const std::string utf8 = isWindowsPath(path) ? ansiToUtf8(path) : path;
        // The third argument is a busy timeout of zero, so a locked file fails at once instead of
        // waiting.
        auto db = std::make_unique<SQLite::Database>(utf8, SQLite::OPEN_READONLY, 0);
        // SQLite opens lazily; reading the schema now makes a file that is no database fail here.
        db->execAndGet("SELECT count(*) FROM sqlite_master");
        // The member is replaced only after the schema read passes, so a failed reopen keeps the
        // earlier connection.
        connection = std::move(db);
        return true;
    } catch (const std::exception& e) {
        reportError(e.what());
        logError("open db failed: {}", path);
        return false;
    }
}

bool FileDatabase::close() {
    connection.reset();
    return true;
}

bool FileDatabase::query(FileInfoList& result, const std::string& table, Filter filter, const std::string& value) {
    try {
        if (!connection) throw std::runtime_error("the database is not open");
        if (!isPlainTableName(table)) throw std::invalid_argument("not a table name: " + table);
        // A table name cannot be bound as a parameter, which is why it is checked above and joined
        // into the text.
        std::string sql = "SELECT * FROM " + table;
        if (filter == Filter::ByPath) sql += " WHERE filePath = ?";
        if (filter == Filter::ByName) sql += " WHERE fileName LIKE ? ESCAPE '\\'";
        SQLite::Statement statement(*connection, sql);
        if (filter == Filter::ByPath) statement.bind(1, value);
        if (filter == Filter::ByName) statement.bind(1, likeContains(value));
        // Rows are appended to what result already holds. If a column read throws midway, the rows
        // appended so far stay and false is returned.
        while (statement.executeStep()) {
            auto info = std::make_shared<FileInfo>();
            info->id = statement.getColumn("Id").getInt();
            info->fileName = statement.getColumn("FileName").getString();
            info->filePath = statement.getColumn("FilePath").getString();
            // Example: a filePath of "System32\" gives "C:\Windows\System32\".
            info->fullPath = "C:\\Windows\\" + info->filePath;
            // Only name lookups record the table; fileUrl later uses the table's prefix to choose
            // the server folder of search results.
            if (filter == Filter::ByName) info->tableName = table;
            info->fileSize = statement.getColumn("FileSize").getInt64();
            info->description = statement.getColumn("Desc").getString();
            auto modifyTime = statement.getColumn("ModifyTime");
            // A NULL ModifyTime becomes the empty text instead of being converted.
            info->modifyTime = modifyTime.isNull() ? std::string() : modifyTime.getString();
            info->version = statement.getColumn("Version").getString();
            result.push_back(std::move(info));
        }
        return true;
    } catch (const std::exception& e) {
        reportError(e.what());
        return false;
    }
}

FileInfoList FileDatabase::rowsByPath(const std::string& table, const std::string& folder) {
    FileInfoList rows;
    // The success flag is dropped, so a failed query and a folder without rows both give an empty
    // list.
    query(rows, table, Filter::ByPath, folder);
    return rows;
}

FileInfoList FileDatabase::allRows(const std::string& table) {
    FileInfoList rows;
    query(rows, table, Filter::None, {});
    return rows;
}

bool FileDatabase::rowsByName(FileInfoList& result, const std::string& table, const std::string& name) {
    return query(result, table, Filter::ByName, name);
}

FileInfoList FileDatabase::search(const std::string& table, const std::string& name, const std::string& arch) {
    std::vector<std::string> tables{table};
    // Example: arch "x64" with sharedTables adds "Common_x64" and "Search_x64". A table whose
    // query fails just adds no rows, since rowsByName's result is ignored.
    if (!arch.empty() && enginePolicy().sharedTables) {
        tables.push_back("Common_" + arch);
        tables.push_back("Search_" + arch);
    }
    FileInfoList result;
    for (const auto& t : tables) rowsByName(result, t, name);
    return result;
}

} // namespace kestrum
