#include "EventData.h"

#include "EnginePolicy.h"

namespace kestrum {

JsonValue vcRuntimeInfoToJson(const VCRuntimeInfo& info) {
    JsonValue j;
    j["name"] = info.name;
    j["version"] = info.version;
    j["architecture"] = info.architecture;
    j["vcVersion"] = info.vcVersion;
    j["vcBitVersion"] = info.vcBitVersion;
    j["exists"] = info.exists;
    j["isDesktop"] = info.isDesktop;
    return j;
}

std::shared_ptr<VCRuntimeInfo> vcRuntimeInfoFromJson(const JsonValue& value) {
    if (value.isNull()) return nullptr;
    auto info = std::make_shared<VCRuntimeInfo>();
    info->name = value.at("name").toString();
    info->version = value.at("version").toString();
    info->architecture = value.at("architecture").toString();
    info->vcVersion = value.at("vcVersion").toString();
    info->vcBitVersion = value.at("vcBitVersion").toString();
    info->exists = value.at("exists").toBool();
    info->isDesktop = value.at("isDesktop").toBool();
    return info;
}

JsonValue eventDataToJson(const EventData& data) {
    JsonValue j;
    j["id"] = data.id;
    j["eventId"] = data.eventId;
    JsonValue time;
    time["timestamp"] = data.createTime.timestamp;
    time["str"] = data.createTime.text;
    j["createTime"] = std::move(time);
    j["name"] = data.name;
    j["fullName"] = data.fullName;
    j["exists"] = data.exists;
    if (enginePolicy().recordVcInfo)
        j["vcInfo"] = data.vcInfo ? vcRuntimeInfoToJson(*data.vcInfo) : JsonValue(nullptr);
    return j;
}

std::string eventDataToText(const EventData& data) {
    return eventDataToJson(data).dump();
}

EventData eventDataFromJson(const JsonValue& value) {
    EventData data;
    data.id = value.at("id").toInt32();
    data.eventId = value.at("eventId").toInt32();
    const JsonValue& time = value.at("createTime");
    data.createTime.timestamp = time.at("timestamp").toInt64();
    data.createTime.text = time.at("str").toString();
    data.name = value.at("name").toString();
    data.fullName = value.at("fullName").toString();
    data.exists = value.at("exists").toBool();
    if (enginePolicy().recordVcInfo) data.vcInfo = vcRuntimeInfoFromJson(value.at("vcInfo"));
    return data;
}

std::shared_ptr<EventData> eventDataFromText(std::string_view text) {
    return std::make_shared<EventData>(eventDataFromJson(JsonValue::parse(text)));
}

} // namespace kestrum
