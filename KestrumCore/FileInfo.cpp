/*
 * Converts a FileInfo to and from a JSON object with one key per field, and to and from its text
 * through dump and parse. The writer and the reader check the same recordTableName policy for
 * tableName. The reader uses at for every key it asks for, so a text written with the policy off,
 * lacking tableName, does not read back with the policy on.
 */
#include "FileInfo.h"

#include "EnginePolicy.h"

namespace kestrum {

JsonValue fileInfoToJson(const FileInfo& info) {
    JsonValue j;
    j["id"] = info.id;
    j["fileName"] = info.fileName;
    j["filePath"] = info.filePath;
    j["fullPath"] = info.fullPath;
    j["description"] = info.description;
    j["version"] = info.version;
    if (enginePolicy().recordTableName) j["tableName"] = info.tableName;
    j["fileSize"] = info.fileSize;
    j["modifyTime"] = info.modifyTime;
    j["bitVersion"] = info.bitVersion;
    j["isRepaired"] = info.isRepaired;
    j["isFalied"] = info.isFalied;
    return j;
}

std::string fileInfoToText(const FileInfo& info) {
    return fileInfoToJson(info).dump();
}

FileInfo fileInfoFromJson(const JsonValue& value) {
    FileInfo info;
    info.id = value.at("id").toInt32();
    info.fileName = value.at("fileName").toString();
    info.filePath = value.at("filePath").toString();
    info.fullPath = value.at("fullPath").toString();
    info.description = value.at("description").toString();
    info.version = value.at("version").toString();
    if (enginePolicy().recordTableName) info.tableName = value.at("tableName").toString();
    info.fileSize = value.at("fileSize").toInt64();
    info.modifyTime = value.at("modifyTime").toString();
    info.bitVersion = value.at("bitVersion").toString();
    info.isRepaired = value.at("isRepaired").toBool();
    info.isFalied = value.at("isFalied").toBool();
    return info;
}

// The parsed record is copied into a new shared object, and a parse, key or type error passes to
// the caller.
std::shared_ptr<FileInfo> fileInfoFromText(std::string_view text) {
    return std::make_shared<FileInfo>(fileInfoFromJson(JsonValue::parse(text)));
}

} // namespace kestrum
