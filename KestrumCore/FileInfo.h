#pragma once
// One known file of the file database: a search result and the description of a file to download.
#include <cstdint>
#include <memory>
#include <string>

#include "Json.h"

namespace kestrum {

struct FileInfo {
    int32_t id = 0;
    std::string fileName;
    std::string filePath;      // folder relative to the Windows folder, e.g. "System32"
    std::string fullPath;      // folder the file belongs in on this PC
    std::string description;
    std::string version;
    std::string tableName;     // its prefix chooses the server folder of the download
    int64_t fileSize = 0;
    std::string modifyTime;
    std::string bitVersion;
    bool isRepaired = false;
    bool isFalied = false;
};

JsonValue fileInfoToJson(const FileInfo& info);
std::string fileInfoToText(const FileInfo& info);
FileInfo fileInfoFromJson(const JsonValue& value);
// JsonParseError, JsonKeyError or JsonTypeError for a text the writer did not produce.
std::shared_ptr<FileInfo> fileInfoFromText(std::string_view text);

} // namespace kestrum
