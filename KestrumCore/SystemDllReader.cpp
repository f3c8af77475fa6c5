#include "SystemDllReader.h"

#include <system_error>
#include <thread>

#include "CoreLog.h"
#include "EnginePolicy.h"
#include "TextConvert.h"

namespace kestrum {

namespace fs = std::filesystem;

WinDllParser::WinDllParser() {
    auto image = platform::SystemImage::fromEnvironment();
    if (image) m_image.emplace(std::move(*image));
    m_codePage = ansiCodePage();
}

WinDllParser::~WinDllParser() = default;

bool WinDllParser::fileExists(const std::string& windowsPath) const {
    if (!m_image) return false;
    const std::string utf8 = ansiToUtf8(windowsPath, m_codePage);
    if (utf8.empty()) return false;
    auto host = m_image->resolve(utf8);
    if (!host) return false;
    std::error_code ec;
    return fs::exists(*host, ec) && !ec;
}

std::shared_ptr<EventData> WinDllParser::parse(const std::string& name, const std::string& extra) {
    auto finding = std::make_shared<EventData>();
    finding->id = nextId++;
    finding->name = name;
    finding->fullName = windowsFolder + "\\" + extra + "\\" + name;
    // The engine is a 64-bit program: there is no file-system redirection to switch off around the check.
    finding->exists = fileExists(finding->fullName);
    return finding;
}

WinDllReader::WinDllReader(std::shared_ptr<FileDatabase> db, std::shared_ptr<Config> cfg,
                           std::unique_ptr<IParser> p, ReaderProgressCallback progress, ReportCallback report)
    : IReader(progress, report), database(std::move(db)), config(std::move(cfg)), parser(std::move(p)) {
    if (database) m_bDatabaseOpen = database->open();
}

WinDllReader::~WinDllReader() = default;

int WinDllReader::scan() {
    checkFiles(expectedFiles());
    return 0;
}

std::vector<std::string> WinDllReader::tableNames() {
    if (!enginePolicy().sharedTables) return {configPlatformName(*config)};
    return {configPlatformName(*config), "Common_" + config->arch};
}

std::string WinDllReader::resolveName(const std::string& fileName) { return fileName; }

std::vector<std::string> WinDllReader::folderListing(const std::string& folder) {
    std::vector<std::string> names;
    if (!database) return names;
    for (const auto& table : tableNames()) {
        for (const auto& row : database->rowsByPath(table, folder)) {
            row->fileName = resolveName(row->fileName);
            names.push_back(row->fileName);
        }
    }
    return names;
}

ExpectedFiles WinDllReader::expectedFiles() {
    ExpectedFiles expected;
    // Either would end in a clean-looking scan that checked nothing: say why in the log.
    if (!m_bDatabaseOpen)
        logError("the known-files database {} cannot be opened: there is nothing to check",
                 database ? database->databasePath() : std::string("(none)"));
    if (!config || !config->identified) {
        logError("the Windows of the system image is not known: no files are checked");
        expected["System32"];
        expected["SysWow64"];
        logInfo("System32 file count: {}", 0);
        logInfo("SysWow64 file count: {}", 0);
        return expected;
    }
    expected["System32"] = folderListing("System32\\");
    expected["SysWow64"] = folderListing("SysWow64\\");
    logInfo("System32 file count: {}", expected["System32"].size());
    logInfo("SysWow64 file count: {}", expected["SysWow64"].size());
    return expected;
}

ResultMap WinDllReader::checkFiles(const ExpectedFiles& expected) {
    size_t total = 0;
    for (const auto& [folder, names] : expected) total += names.size();
    size_t done = 0;
    std::vector<std::shared_ptr<EventData>> findings;
    findings.reserve(total);

    // Each file is given its millisecond against one running deadline, so the time spent checking a file
    // counts towards its pause instead of adding to it.
    auto deadline = std::chrono::steady_clock::now();
    bool stopped = false;
    for (const auto& [folder, names] : expected) {
        if (stopped) break;
        for (const auto& name : names) {
            if (checkStopAndWaitWhilePaused()) {
                stopped = true;
                break;
            }
            auto finding = parser->parse(name, folder);
            if (!finding) continue;
            findings.push_back(finding);
            ++done;
            reportFinding("DLL", *finding);
            reportProgress(static_cast<int>(done * 100 / total), name);

            const auto now = std::chrono::steady_clock::now();
            deadline += kFilePace;
            if (deadline > now) {
                std::this_thread::sleep_until(deadline);
            } else {
                // A wake-up that came late (a busy machine) is made up by the next files, which then only
                // yield; a longer hold-up (a pause) is not, and the files after it keep their full pace.
                if (now - deadline > kCatchUpLimit) deadline = now;
                std::this_thread::yield();
            }
        }
    }
    storeCategory("DLL", std::move(findings));
    return results();
}

} // namespace kestrum
