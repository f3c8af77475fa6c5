#pragma once
// The scans of task types 1 and 2: the critical and error entries of the Application and System event logs,
// each entry rendered as XML and parsed into one finding filed under its event source.
#include <chrono>
#include <memory>
#include <string>

#include "IReader.h"
#include "TimeProvider.h"

namespace kestrum {

// One event's XML -> a finding: source name (EventSourceName over Name), event id, record id, time.
class EventParser : public IParser {
public:
    explicit EventParser(std::shared_ptr<ITimeProvider> timeProvider);
    // None for an empty or malformed text, and for an entry whose EventID or EventRecordID is not a decimal
    // number in the 32-bit range (a record the engine could not address).
    std::shared_ptr<EventData> parse(const std::string& text, const std::string& extra) override;

private:
    std::shared_ptr<ITimeProvider> timeProvider;
};

class IEventsReader : public IReader {
public:
    IEventsReader(std::unique_ptr<IParser> parser, std::u16string channel, std::u16string query);

    // Counts the selected entries, then reads them oldest first; observes stop, not pause.
    int scan() override;
    virtual std::u16string channelPath() = 0;
    virtual std::u16string queryText() = 0;

    // Parses one rendered entry (UTF-8 XML; empty when it could not be rendered) and files the finding;
    // returns the finding's name, or an empty text.
    std::string readEvent(const std::string& renderedXml);

    static constexpr size_t kBatch = 10;
    static constexpr std::chrono::milliseconds kEventPace{1};

protected:
    std::unique_ptr<IParser> parser;
    std::u16string channel;
    std::u16string query;

private:
    void readLog();
};

class ApplicationEventsReader : public IEventsReader {
public:
    explicit ApplicationEventsReader(std::unique_ptr<IParser> parser);
    std::u16string channelPath() override { return channel; }
    std::u16string queryText() override { return query; }
};

class SystemEventsReader : public IEventsReader {
public:
    explicit SystemEventsReader(std::unique_ptr<IParser> parser);
    std::u16string channelPath() override { return channel; }
    std::u16string queryText() override { return query; }
};

} // namespace kestrum
