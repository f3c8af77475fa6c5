/*
 * Implements a command-line unpacker. run() first appends its arguments as one tab-separated line
 * to a log beside the executable. It then turns the arguments into archive/folder pairs: one pair
 * straight from the command line, or many from a list file. Each archive is extracted in turn
 * through a SevenZipModule loaded from the configured library path. Extraction drives
 * FolderTarget, which opens a file sink per entry below the target folder and commits or discards
 * it once the archive reports that entry's result. recordedCalls() reads the log back, giving one
 * vector of fields per line.
 */
#include "PackwellStandin.h"

#include <fstream>
#include <iostream>
#include <sstream>

#include "FileSink.h"
#include "SevenZip.h"
#include "core/Settings.h"

namespace fs = std::filesystem;

namespace packwell {

namespace {

constexpr const char* kCallsLog = "Packwell.calls.log";
// Compared byte for byte against the start of the list file, then stripped before the lines are
// split.
constexpr std::string_view kBom = "\xEF\xBB\xBF";

// Writes every entry below one root folder.
class FolderTarget final : public unzip::ExtractTarget {
public:
    // Keeps a reference to the archive, so the archive must outlive the target; unpack keeps both
    // in the same scope.
    FolderTarget(const unzip::SevenZipArchive& archive, fs::path root) : m_archive(archive), m_root(std::move(root)) {}

    platform::Result<std::unique_ptr<unzip::EntrySink>> openEntry(uint32_t index) override {
        // A failed open returns the sink's error message; on success the concrete sink is handed
        // back as the base EntrySink.
        auto sink = unzip::OpenEntryFile(m_root, m_archive.entry(index));
        if (!sink) return platform::makeError(sink.error());
        return std::unique_ptr<unzip::EntrySink>(std::move(*sink));
    }
    platform::Status finishEntry(uint32_t index, std::unique_ptr<unzip::EntrySink> sink,
                                 unzip::EntryResult result) override {
        // A null sink means nothing was opened for this index, so there is nothing to commit or
        // discard.
        if (!sink) return {};
        // The static_cast assumes every sink that reaches here came from openEntry above.
        auto* file = static_cast<unzip::FileSink*>(sink.get());
        const auto& entry = m_archive.entry(index);
        // On any result but Ok the partial file is discarded, and the error quotes the entry path,
        // e.g. "\"OCR/data.txt\": " followed by the result's description.
        if (result != unzip::EntryResult::Ok) {
            file->discard();
            return platform::makeError("\"" + entry.path + "\": " + unzip::describeEntryResult(result));
        }
        // The file is committed with the entry's modification time in nanoseconds since the Unix
        // epoch.
        return file->commit(entry.modifiedUnixNs);
    }
    // Progress reports are accepted and otherwise ignored.
    bool setTotal(uint64_t) override { return true; }
    bool setCompleted(uint64_t) override { return true; }

private:
    const unzip::SevenZipArchive& m_archive;
    fs::path m_root;
};

// Opened in append mode on every run, so the log grows by one line per call, oldest first.
void record(const fs::path& self, const std::vector<std::string>& arguments) {
    std::ofstream log(self.parent_path() / kCallsLog, std::ios::app | std::ios::binary);
    for (size_t i = 0; i < arguments.size(); ++i) log << (i ? "\t" : "") << arguments[i];
    log << "\n";
}

} // namespace

// Reads the whole file as bytes, requires the byte-order mark, then walks the text one CR LF at a
// time. Each line splits at its first '|': "/t/ocr.zip|/p/" gives archive "/t/ocr.zip" and folder
// "/p/". Each of these yields an error naming the problem: a missing bar, a bar at the start or
// the end, a tail without CR LF, or no lines at all.
platform::Result<std::vector<UnpackItem>> readListFile(const fs::path& listFile) {
    std::ifstream in(listFile, std::ios::binary);
    if (!in) return platform::makeError("cannot read the list file " + listFile.string());
    std::stringstream s;
    s << in.rdbuf();
    std::string text = s.str();
    if (text.compare(0, kBom.size(), kBom) != 0)
        return platform::makeError("the list file has no UTF-8 byte-order mark: " + listFile.string());
    text.erase(0, kBom.size());
    std::vector<UnpackItem> items;
    size_t start = 0;
    while (start < text.size()) {
        const size_t end = text.find("\r\n", start);
        if (end == std::string::npos)
            return platform::makeError("a line of the list file does not end in CR LF: " + text.substr(start));
        const std::string line = text.substr(start, end - start);
        // Skipping two bytes steps past the CR LF, so the loop ends exactly when the last
        // terminator reaches the end of the text.
        start = end + 2;
        // find takes the first bar, so any later bar stays part of the folder.
        const size_t bar = line.find('|');
        if (bar == std::string::npos || bar == 0 || bar + 1 == line.size())
            return platform::makeError("a line of the list file is not \"archive|folder\": " + line);
        items.push_back({fs::path(line.substr(0, bar)), fs::path(line.substr(bar + 1))});
    }
    if (items.empty()) return platform::makeError("the list file names no archive");
    return items;
}

platform::Result<std::vector<UnpackItem>> itemsOfCommandLine(const std::vector<std::string>& arguments) {
    // Both forms need exactly four arguments; the language file and the picture folder are
    // accepted but not used. "/multifile" is checked first, so a first argument with that spelling
    // is never taken as an archive.
    if (arguments.size() == 4 && arguments[0] == "/multifile") return readListFile(arguments[1]);
    if (arguments.size() == 4 && !arguments[0].empty() && !arguments[1].empty())
        return std::vector<UnpackItem>{{fs::path(arguments[0]), fs::path(arguments[1])}};
    return platform::makeError(
        "usage: Packwell <archive> <folder> <language file> <picture folder>\n"
        "       Packwell /multifile <list file> <language file> <picture folder>");
}

// Loads the library anew for each item. The folder and its parents are created before extraction,
// and an existing folder is fine. Errors are prefixed with the archive path so the caller can tell
// which item failed.
platform::Status unpack(const UnpackItem& item, const fs::path& sevenZipLibrary) {
    auto module = unzip::SevenZipModule::load(sevenZipLibrary);
    if (!module) return platform::makeError(module.error());
    auto opened = unzip::SevenZipArchive::open(*module, item.archive, 0, 0, L"");
    if (!opened.archive) return platform::makeError(item.archive.string() + ": " + opened.message);
    std::error_code ec;
    fs::create_directories(item.folder, ec);
    if (ec) return platform::makeError("cannot create " + item.folder.string() + ": " + ec.message());
    FolderTarget target(*opened.archive, item.folder);
    auto outcome = opened.archive->extract({}, target);
    if (!outcome.status) return platform::makeError(item.archive.string() + ": " + outcome.status.error());
    return {};
}

// Records the call before parsing, so malformed calls such as a single argument still reach the
// log. Processing stops at the first failing item: later items of a list are not unpacked.
int run(const fs::path& self, const std::vector<std::string>& arguments) {
    record(self, arguments);
    auto items = itemsOfCommandLine(arguments);
    if (!items) {
        std::cerr << "Packwell: " << items.error() << "\n";
        return 1;
    }
    for (const auto& item : *items) {
        auto done = unpack(item, platform::settings::sevenZipLibrary());
        if (!done) {
            std::cerr << "Packwell: " << done.error() << "\n";
            return 1;
        }
    }
    return 0;
}

// A missing log gives an empty result, because the stream fails and getline never reads. An empty
// line gives an empty call.
std::vector<std::vector<std::string>> recordedCalls(const fs::path& programFolder) {
    std::vector<std::vector<std::string>> calls;
    std::ifstream log(programFolder / kCallsLog, std::ios::binary);
    std::string line;
    while (std::getline(log, line)) {
        std::vector<std::string> call;
        std::stringstream fields(line);
        std::string field;
        while (std::getline(fields, field, '\t')) call.push_back(field);
        calls.push_back(std::move(call));
    }
    return calls;
}

} // namespace packwell
