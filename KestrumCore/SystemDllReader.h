#pragma once
// The scan of task type 3: every system file that the known-files database lists for the folders
// "System32" and "SysWow64" of the Windows folder is checked and reported, present or missing, under the
// category "DLL".
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Config.h"
#include "FileDatabase.h"
#include "IReader.h"
#include "paths/SystemImage.h"

namespace kestrum {

// Turns a file name and its folder key into a finding: C:\Windows\<folder>\<name>, and whether it exists
// on the serviced PC (inside the system image).
class WinDllParser : public IParser {
public:
    WinDllParser();
    ~WinDllParser() override;
    // `extra` is the folder key ("System32", "SysWow64").
    std::shared_ptr<EventData> parse(const std::string& name, const std::string& extra) override;

private:
    // A file whose presence cannot be determined (no image, no access) counts as missing.
    bool fileExists(const std::string& windowsPath) const;

    int32_t nextId = 0;
    const std::string windowsFolder = "C:\\Windows";
    std::optional<platform::SystemImage> m_image;   // opened once: the scan checks thousands of files
    uint32_t m_codePage = 65001;
};

// Folder key -> expected file names; the keys are ordered byte-wise, so "SysWow64" comes before "System32".
using ExpectedFiles = std::map<std::string, std::vector<std::string>>;

class WinDllReader : public IReader {
public:
    // Opens the database (a failure leaves the scan with nothing to check).
    WinDllReader(std::shared_ptr<FileDatabase> database, std::shared_ptr<Config> config,
                 std::unique_ptr<IParser> parser, ReaderProgressCallback progress = nullptr,
                 ReportCallback report = nullptr);
    ~WinDllReader() override;

    int scan() override;
    virtual ExpectedFiles expectedFiles();
    // Checks every expected file in map order, reporting each; stores the findings under "DLL" at the end
    // (also after a stop) and returns a copy of the result map.
    virtual ResultMap checkFiles(const ExpectedFiles& expected);
    virtual std::vector<std::string> tableNames();
    virtual std::string resolveName(const std::string& fileName);

    // The time given to each file: the scan yields the processor so a long list does not monopolise it.
    static constexpr std::chrono::milliseconds kFilePace{1};
    // How far the scan may fall behind its pace and still make the time up.
    static constexpr std::chrono::milliseconds kCatchUpLimit{20};

protected:
    std::vector<std::string> folderListing(const std::string& folder);

    std::shared_ptr<FileDatabase> database;
    std::shared_ptr<Config> config;
    std::unique_ptr<IParser> parser;

private:
    bool m_bDatabaseOpen = false;
};

} // namespace kestrum
