#include "EventsReader.h"

#include <cctype>
#include <charconv>
#include <cstdio>
#include <optional>
#include <thread>

#include <pugixml.hpp>

#include "CoreLog.h"
#include "EnginePolicy.h"
#include "eventlog/EventLog.h"
#include "paths/SystemImage.h"
#include "text/CodePage.h"

namespace kestrum {

namespace {

constexpr const char16_t* kCriticalAndErrors = u"*[System[(Level=1 or Level=2)]]";
// What a failed rendering reports (ERROR_INVALID_DATA).
constexpr int kRenderFailed = 13;

std::optional<int32_t> decimal(std::string_view text) {
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front()))) text.remove_prefix(1);
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.remove_suffix(1);
    int32_t value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

platform::Result<platform::EventLogQuery> openQuery(const std::u16string& channel, const std::u16string& query,
                                                    platform::EventLogQuery::Cancel cancelled) {
    auto image = platform::SystemImage::fromEnvironment();
    if (!image) return platform::makeError(std::to_string(platform::kErrorEvtChannelNotFound) + ": " + image.error());
    return platform::EventLogQuery::open(*image, platform::utf16ToUtf8(channel), platform::utf16ToUtf8(query),
                                         std::move(cancelled));
}

} // namespace

EventParser::EventParser(std::shared_ptr<ITimeProvider> provider) : timeProvider(std::move(provider)) {}

std::shared_ptr<EventData> EventParser::parse(const std::string& text, const std::string&) {
    if (text.empty()) return nullptr;
    pugi::xml_document document;
    // As UTF-8, so that names in the ANSI code page keep their bytes.
    if (!document.load_buffer(text.data(), text.size(), pugi::parse_default, pugi::encoding_utf8)) return nullptr;
    const pugi::xml_node system = document.child("Event").child("System");
    const pugi::xml_node provider = system.child("Provider");
    const pugi::xml_attribute sourceName = provider.attribute("EventSourceName");

    const auto eventId = decimal(system.child_value("EventID"));
    const auto recordId = decimal(system.child_value("EventRecordID"));
    if (!eventId || !recordId) {
        logError("event skipped: EventID \"{}\" or EventRecordID \"{}\" is not a number",
                 system.child_value("EventID"), system.child_value("EventRecordID"));
        return nullptr;
    }
    auto finding = std::make_shared<EventData>();
    finding->name = sourceName ? sourceName.value() : provider.attribute("Name").value();
    finding->eventId = *eventId;
    finding->id = *recordId;
    if (timeProvider) finding->createTime = timeProvider->convert(system.child("TimeCreated").attribute("SystemTime").value());
    return finding;
}

IEventsReader::IEventsReader(std::unique_ptr<IParser> p, std::u16string c, std::u16string q)
    : parser(std::move(p)), channel(std::move(c)), query(std::move(q)) {}

int IEventsReader::scan() {
    // Whatever keeps a log from being read is said in the log, never swallowed.
    try {
        readLog();
    } catch (const std::exception& e) {
        logError("EvtQuery failed: {}", std::to_string(platform::kErrorEventLogFileCorrupt) + ": " + e.what());
    }
    return 0;
}

void IEventsReader::readLog() {
    // The legacy build reads to the end of the log whatever happens, and reports no names.
    const bool observesStop = enginePolicy().eventScanObservesStop;
    const bool namesAsProgress = enginePolicy().eventNamesAsProgress;
    // A stop also ends the reading of the log itself, which can take long on a large one.
    platform::EventLogQuery::Cancel cancelled;
    if (observesStop) cancelled = [this] { return isStopRequested(); };
    const auto stopped = [&] { return observesStop && isStopRequested(); };

    size_t total = 0;
    {
        auto counting = openQuery(channelPath(), queryText(), cancelled);
        if (!counting) {
            if (!stopped()) logError("EvtQuery failed: {}", counting.error());
            return;
        }
        for (auto batch = counting->next(kBatch); !batch.empty() && !stopped(); batch = counting->next(kBatch))
            total += batch.size();
        if (stopped()) return;
        if (!counting->failure().empty()) {
            logError("EvtNext failed: {}", counting->failure());
            return;
        }
    }

    auto reading = openQuery(channelPath(), queryText(), cancelled);
    logInfo("Total events count: {}", total);
    if (!reading) {
        if (!stopped()) logError("EvtQuery failed: {}", reading.error());
        return;
    }
    // Each entry is given its millisecond against one running deadline, as the DLL scan does.
    auto deadline = std::chrono::steady_clock::now();
    size_t done = 0;
    while (!stopped()) {
        const auto batch = reading->next(kBatch);
        if (batch.empty()) break;
        for (const auto& xml : batch) {
            if (stopped()) break;
            std::string name = readEvent(xml);
            if (!namesAsProgress) name.clear();
            ++done;
            // Entries written between the two passes would take the formula past 100.
            const int percent = total == 0 || done >= total ? 100 : static_cast<int>(double(done) / double(total) * 60.0 + 40.0);
            reportProgress(percent, name);

            const auto now = std::chrono::steady_clock::now();
            deadline += kEventPace;
            if (deadline > now) {
                std::this_thread::sleep_until(deadline);
            } else {
                deadline = now;
                std::this_thread::yield();
            }
        }
    }
    // The entries read before a failure stay; the failure is said.
    if (!stopped() && !reading->failure().empty()) logError("EvtNext failed: {}", reading->failure());
}

std::string IEventsReader::readEvent(const std::string& renderedXml) {
    if (renderedXml.empty()) {
        std::printf("EvtRender failed with %d\n", kRenderFailed);
        return {};
    }
    auto finding = parser ? parser->parseWide(platform::utf8ToUtf16(renderedXml), u"") : nullptr;
    if (!finding) return {};
    addResult(finding);
    return finding->name;
}

ApplicationEventsReader::ApplicationEventsReader(std::unique_ptr<IParser> p)
    : IEventsReader(std::move(p), u"Application", kCriticalAndErrors) {}

SystemEventsReader::SystemEventsReader(std::unique_ptr<IParser> p)
    : IEventsReader(std::move(p), u"System", kCriticalAndErrors) {}

} // namespace kestrum
