// Builds the known-files database fileinfo.db from the project's listing. One CSV line per known file:
//   Table,FileName,FilePath,FileSize,Desc,ModifyTime,Version
// "\N" as ModifyTime stores NULL; lines starting with '#' and blank lines are skipped. Each table gets the
// seven columns the engine reads, with Id counting from 1 in listing order. The database is written to a
// temporary file beside the output and renamed into place, so an interrupted build never leaves half a file.
#include "KnownFilesDb.h"

#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

using knownfiles::Row;

std::vector<std::string> splitCsv(const std::string& line) {
    std::vector<std::string> out;
    std::string field;
    std::istringstream in(line);
    while (std::getline(in, field, ',')) out.push_back(field);
    if (!line.empty() && line.back() == ',') out.emplace_back();
    return out;
}

std::vector<Row> readListing(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + path.string());
    std::vector<Row> rows;
    std::string line;
    for (int lineNo = 1; std::getline(in, line); ++lineNo) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.empty() || line[0] == '#') continue;
        auto f = splitCsv(line);
        auto where = path.string() + ":" + std::to_string(lineNo) + ": ";
        if (f.size() != 7) throw std::runtime_error(where + "expected 7 fields, found " + std::to_string(f.size()));
        if (!knownfiles::isPlainIdentifier(f[0])) throw std::runtime_error(where + "bad table name '" + f[0] + "'");
        Row r;
        r.table = f[0];
        r.fileName = f[1];
        r.filePath = f[2];
        try {
            size_t used = 0;
            r.fileSize = std::stoll(f[3], &used);
            if (used != f[3].size()) throw std::invalid_argument("trailing text");
        } catch (const std::exception&) {
            throw std::runtime_error(where + "bad file size '" + f[3] + "'");
        }
        r.desc = f[4];
        if (f[5] != "\\N") r.modifyTime = f[5];
        r.version = f[6];
        rows.push_back(std::move(r));
    }
    return rows;
}

void writeDatabase(const std::vector<Row>& rows, const fs::path& out) {
    fs::path tmp = out;
    tmp += ".tmp";
    knownfiles::writeDatabase(tmp, rows);
    fs::rename(tmp, out);
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::cerr << "usage: tovrel-mkfileinfo <listing.csv> <fileinfo.db>\n";
        return 2;
    }
    try {
        fs::path out = argv[2];
        if (out.has_parent_path()) fs::create_directories(out.parent_path());
        auto rows = readListing(argv[1]);
        writeDatabase(rows, out);
        std::cout << "fileinfo: " << rows.size() << " known files written to " << out.string() << "\n";
        return 0;
    } catch (const std::exception& e) {
        std::cerr << "tovrel-mkfileinfo: " << e.what() << "\n";
        return 1;
    }
}
