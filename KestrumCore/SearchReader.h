#pragma once
// The reader of one search: looks a part of a file name up in the known-files database (the version table,
// then the architecture's common and search tables) and reports every row as a FileInfo text under
// "Search". It is made on the search thread and owns its database connection alone.
#include <memory>
#include <string>

#include "Config.h"
#include "FileDatabase.h"
#include "IReader.h"
#include "SearchTask.h"

namespace kestrum {

class SearchReader : public IReader, public ISearchable {
public:
    // The PC's facts and the data folder's database; a failed open is logged, and searches then find nothing.
    SearchReader();
    // For hosts and tests that bring their own facts and database (opened here).
    SearchReader(std::shared_ptr<Config> config, std::unique_ptr<FileDatabase> database);
    ~SearchReader() override;

    bool search(const std::string& name) override;
    // A search reader walks nothing on its own.
    int scan() override { return 0; }

private:
    std::shared_ptr<Config> m_config;
    std::unique_ptr<FileDatabase> m_database;
};

} // namespace kestrum
