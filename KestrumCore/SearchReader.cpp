/*
 * Opens the database when built and closes it when destroyed; a search reports progress 100, then
 * the text of each match under "Search".
 */
#include "SearchReader.h"

namespace kestrum {

SearchReader::SearchReader() : SearchReader(makeConfig(), std::make_unique<FileDatabase>()) {}

SearchReader::SearchReader(std::shared_ptr<Config> config, std::unique_ptr<FileDatabase> database)
    : m_config(std::move(config)), m_database(std::move(database)) {
    if (m_database) m_database->open();
}

SearchReader::~SearchReader() {
    if (m_database) m_database->close();
}

bool SearchReader::search(const std::string& name) {
    FileInfoList found;
    // Without a database or config the list stays empty, so the search returns false.
    if (m_database && m_config) found = m_database->search(configPlatformName(*m_config), name, m_config->arch);
    reportProgress(100, "");
    for (const auto& file : found) reportJson("Search", fileInfoToText(*file));
    return !found.empty();
}

} // namespace kestrum
