/*
 * Builds a known-files SQLite database inside one transaction, so a throw before the commit leaves
 * nothing committed. Each table name is checked before it reaches statement text, each table is
 * created with the seven fixed columns the first time it is named, and each row then gets the next
 * Id of its table.
 */
#include "KnownFilesDb.h"

#include <SQLiteCpp/SQLiteCpp.h>

#include <map>
#include <stdexcept>

namespace knownfiles {

bool isPlainIdentifier(const std::string& s) {
    // Caps names at 64 characters of ASCII letters, digits and underscore: "Common_" passes, while
    // "" or "a-b" fail.
    if (s.empty() || s.size() > 64) return false;
    for (char c : s)
        if (!(c == '_' || (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'))) return false;
    return true;
}

void writeDatabase(const std::filesystem::path& path, const std::vector<Row>& rows,
                   const std::vector<std::string>& emptyTables) {
    if (path.has_parent_path()) std::filesystem::create_directories(path.parent_path());
    std::filesystem::remove(path);
    SQLite::Database db(path.string(), SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
    SQLite::Transaction tx(db);
    // Holds each table's next Id and also marks tables already created, so a name repeated in
    // emptyTables or rows is created once.
    std::map<std::string, int> nextId;
    auto makeTable = [&](const std::string& table) {
        if (nextId.count(table)) return;
        if (!isPlainIdentifier(table)) throw std::runtime_error("bad table name '" + table + "'");
        db.exec("CREATE TABLE " + table +
                " (Id INTEGER PRIMARY KEY, FileName TEXT, FilePath TEXT, FileSize INTEGER, Desc TEXT,"
                " ModifyTime TEXT, Version TEXT)");
        nextId[table] = 1;
    };
    for (const auto& t : emptyTables) makeTable(t);
    for (const auto& r : rows) {
        makeTable(r.table);
        SQLite::Statement ins(db, "INSERT INTO " + r.table +
                                      " (Id, FileName, FilePath, FileSize, Desc, ModifyTime, Version)"
                                      " VALUES (?, ?, ?, ?, ?, ?, ?)");
        // Postincrement: a table's first row gets Id 1, its second 2.
        ins.bind(1, nextId[r.table]++);
        ins.bind(2, r.fileName);
        ins.bind(3, r.filePath);
        ins.bind(4, static_cast<int64_t>(r.fileSize));
        ins.bind(5, r.desc);
        // An unset modifyTime binds NULL through the bind without a value.
        if (r.modifyTime) ins.bind(6, *r.modifyTime);
        else ins.bind(6);
        ins.bind(7, r.version);
        ins.exec();
    }
    tx.commit();
}

} // namespace knownfiles
