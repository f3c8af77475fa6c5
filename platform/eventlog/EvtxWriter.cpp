/*
 * Builds .evtx log files in memory and writes them out. Each entry first becomes, in prepare, a
 * vector of typed values by slot plus a shape key. ChunkBuilder appends it as a record that
 * instantiates the template for that shape, writing the template and its names inline the first
 * time a chunk needs them and by offset afterwards. evtxFileBytes feeds the entries in order and
 * finishes a chunk when it is capped, cannot take the next record or the record numbers jump. It
 * then prefixes the file header once the chunk count is known; evtxCrc32 supplies every checksum,
 * and writeEvtxFile builds all bytes before touching the file.
 */
#include "EvtxWriter.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <map>

#include <fcntl.h>
#include <unistd.h>

#include "text/CodePage.h"

namespace platform {

namespace fs = std::filesystem;

namespace {

// Value types of binary XML.
enum ValueType : uint8_t {
    kNull = 0x00,
    kString = 0x01,
    kUInt8 = 0x04,
    kUInt16 = 0x06,
    kUInt32 = 0x08,
    kUInt64 = 0x0A,
    kGuid = 0x0F,
    kFileTime = 0x11,
    kHexInt64 = 0x15,
};

// Tokens of binary XML.
enum Token : uint8_t {
    kEndOfStream = 0x00,
    kOpenStartElement = 0x01,
    kCloseStartElement = 0x02,
    kCloseEmptyElement = 0x03,
    kEndElement = 0x04,
    kValue = 0x05,
    kAttribute = 0x06,
    kTemplateInstance = 0x0C,
    kNormalSubstitution = 0x0D,
    kFragmentHeader = 0x0F,
    kHasMore = 0x40,   // on an element start: attributes follow; on an attribute: another follows
};

// Records start right after the chunk header, so a fresh ChunkBuilder's buffer begins with this
// many zero bytes, which finish fills in.
constexpr size_t kChunkHeaderSize = 512;
// Byte offset of the string table in the chunk header; its 64 four-byte buckets end at 384, where
// the template table starts, and the 32 template buckets end at 512, the end of the header.
constexpr size_t kStringTable = 128;     // 64 offsets of names, by hash
constexpr size_t kTemplateTable = 384;   // 32 offsets of templates
constexpr const char* kEventNamespace = "http://schemas.microsoft.com/win/2004/08/events/event";

// The value slots every record carries, in order; a template refers to those its shape uses.
enum Slot : uint16_t {
    kProviderName,
    kProviderGuid,
    kEventSourceName,
    kEventId,
    kQualifiers,
    kVersion,
    kLevel,
    kTask,
    kOpcode,
    kKeywords,
    kSystemTime,
    kEventRecordId,
    kProcessId,
    kThreadId,
    kChannel,
    kComputer,
    // Data values take the slots from here on, one per EventData entry in order, so an entry with
    // two Data values has 18 slots.
    kFirstData,
};

// Little-endian writers: each appends the low byte first, so put16(out, 0x1234) appends 0x34 then
// 0x12; patch32 overwrites four bytes already present at `at` and needs at + 4 <= out.size().
void put8(std::string& out, uint8_t v) {
    out.push_back(static_cast<char>(v));
}
void put16(std::string& out, uint16_t v) {
    for (int i = 0; i < 2; ++i) out.push_back(static_cast<char>(v >> (8 * i)));
}
void put32(std::string& out, uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>(v >> (8 * i)));
}
void put64(std::string& out, uint64_t v) {
    for (int i = 0; i < 8; ++i) out.push_back(static_cast<char>(v >> (8 * i)));
}
void patch32(std::string& out, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) out[at + i] = static_cast<char>(v >> (8 * i));
}
// Code units are written without a count or terminator; callers add those where the format needs
// them.
void putUtf16(std::string& out, const std::u16string& text) {
    for (char16_t c : text) put16(out, static_cast<uint16_t>(c));
}

// The hash Windows files a name under in a chunk's string table.
uint16_t nameHash(const std::u16string& name) {
    // Example: the name "A" (code unit 65) hashes to 65, so name() files it in bucket 65 % 64 = 1;
    // only the low 16 bits are kept, and they are stored with the name.
    uint32_t hash = 0;
    for (char16_t c : name) hash = hash * 65599 + c;
    return static_cast<uint16_t>(hash);
}

// Accepts date, T, time with an optional fraction of 1 to 7 digits and an optional trailing Z,
// nothing after; the result is in 100-nanosecond units. Example: a fraction ".5" reads 5 with one
// digit, then six multiplications by 10 give 5000000, half a second. A time before the FILETIME
// start gives nullopt.
std::optional<uint64_t> parseFileTime(const std::string& text) {
    std::tm utc{};
    const char* rest = strptime(text.c_str(), "%Y-%m-%dT%H:%M:%S", &utc);
    if (!rest) return std::nullopt;
    uint64_t fraction = 0;
    int digits = 0;
    if (*rest == '.') {
        for (++rest; *rest >= '0' && *rest <= '9'; ++rest) {
            // An eighth digit would go below the 100-nanosecond unit, so the text is refused
            // rather than rounded.
            if (digits == 7) return std::nullopt;
            fraction = fraction * 10 + uint64_t(*rest - '0');
            ++digits;
        }
        if (digits == 0) return std::nullopt;
    }
    for (; digits < 7; ++digits) fraction *= 10;
    if (*rest == 'Z') ++rest;
    if (*rest != '\0') return std::nullopt;
    // timegm reads the fields as UTC, so the local time zone never enters.
    const int64_t seconds = int64_t(timegm(&utc)) + 11644473600;   // FILETIME counts from 1601
    if (seconds < 0) return std::nullopt;
    return uint64_t(seconds) * 10000000 + fraction;
}

std::optional<std::string> parseGuid(const std::string& text) {
    // {XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}: the first three groups are stored little-endian.
    if (text.size() != 38 || text.front() != '{' || text.back() != '}') return std::nullopt;
    std::string hex;
    // Checks that the dashes sit at 9, 14, 19 and 24 and that every other character is a hex
    // digit, collecting the 32 digits in order.
    for (size_t i = 1; i + 1 < text.size(); ++i) {
        const bool dash = i == 9 || i == 14 || i == 19 || i == 24;
        if (dash != (text[i] == '-')) return std::nullopt;
        if (!dash) {
            if (!std::isxdigit(static_cast<unsigned char>(text[i]))) return std::nullopt;
            hex += text[i];
        }
    }
    std::array<uint8_t, 16> bytes{};
    for (size_t i = 0; i < 16; ++i) bytes[i] = static_cast<uint8_t>(std::stoul(hex.substr(2 * i, 2), nullptr, 16));
    std::string out;
    // Example: for "{00112233-4455-6677-8899-AABBCCDDEEFF}" the stored bytes start 33 22 11 00 55
    // 44 77 66, then 88 99 AA through FF as written.
    for (int i : {3, 2, 1, 0, 5, 4, 7, 6, 8, 9, 10, 11, 12, 13, 14, 15}) out.push_back(static_cast<char>(bytes[i]));
    return out;
}

// A value as a record stores it: its type byte and its little-endian bytes. A slot left at kNull
// keeps empty bytes and is written with size 0.
struct Value {
    uint8_t type = kNull;
    std::string bytes;
};

// Writes sizeof(T) bytes, so the type byte must match the width of T: kUInt16 goes with uint16_t,
// which is why the event ID is narrowed before being used with kUInt16.
template <class T>
Value integer(uint8_t type, T v) {
    Value value{type, {}};
    for (size_t i = 0; i < sizeof(T); ++i) value.bytes.push_back(static_cast<char>(uint64_t(v) >> (8 * i)));
    return value;
}

// String values carry no count or NUL; their length lives in the record's value descriptor.
Value text(const std::string& utf8) {
    Value value{kString, {}};
    putUtf16(value.bytes, utf8ToUtf16(utf8));
    return value;
}

// One entry prepared for writing: its values by slot and the key of its template's shape.
struct Prepared {
    std::vector<Value> values;
    std::string shape;
    uint64_t recordId = 0;
    uint64_t fileTime = 0;
};

// Fails on a bad time or GUID, or on a value longer than 65535 bytes, since a descriptor holds the
// size in 16 bits.
Result<Prepared> prepare(const EvtxEntry& e, uint64_t recordId, const std::string& channel) {
    Prepared p;
    p.recordId = recordId;
    auto time = parseFileTime(e.timeCreated);
    if (!time) return makeError("event " + std::to_string(recordId) + ": bad time \"" + e.timeCreated + "\"");
    p.fileTime = *time;
    // Sizing to all slots leaves the optional ones at kNull unless set below, so slot numbers
    // never shift with what the entry has.
    p.values.resize(kFirstData + e.data.size());
    p.values[kProviderName] = text(e.provider);
    if (!e.providerGuid.empty()) {
        auto guid = parseGuid(e.providerGuid);
        if (!guid) return makeError("event " + std::to_string(recordId) + ": bad GUID \"" + e.providerGuid + "\"");
        p.values[kProviderGuid] = Value{kGuid, *guid};
    }
    if (!e.eventSourceName.empty()) p.values[kEventSourceName] = text(e.eventSourceName);
    // IDs above 0xFFFF need 32 bits; the choice is also part of the shape, so a template's EventID
    // substitution type matches every record that uses it.
    p.values[kEventId] = e.eventId > 0xFFFF ? integer(kUInt32, e.eventId) : integer(kUInt16, uint16_t(e.eventId));
    if (e.qualifiers) p.values[kQualifiers] = integer(kUInt16, *e.qualifiers);
    p.values[kVersion] = integer(kUInt8, e.version);
    p.values[kLevel] = integer(kUInt8, e.level);
    p.values[kTask] = integer(kUInt16, e.task);
    p.values[kOpcode] = integer(kUInt8, e.opcode);
    p.values[kKeywords] = integer(kHexInt64, e.keywords);
    p.values[kSystemTime] = integer(kFileTime, *time);
    p.values[kEventRecordId] = integer(kUInt64, recordId);
    p.values[kProcessId] = integer(kUInt32, e.processId);
    p.values[kThreadId] = integer(kUInt32, e.threadId);
    p.values[kChannel] = text(channel);
    p.values[kComputer] = text(e.computer);
    for (size_t i = 0; i < e.data.size(); ++i) p.values[kFirstData + i] = text(e.data[i].second);
    for (const Value& v : p.values)
        if (v.bytes.size() > 0xFFFF) return makeError("event " + std::to_string(recordId) + ": a value is too long");

    // The shape: which optional parts are there, and the Data names (literal in the template).
    p.shape = std::string(1, char('0' + !e.providerGuid.empty())) + char('0' + !e.eventSourceName.empty()) +
              char('0' + e.qualifiers.has_value()) + char('0' + (e.eventId > 0xFFFF));
    // Data names are literal in the template, so two entries share a template only with the same
    // names in the same order. Example: a GUID, no source or qualifiers, an ID of 7 and Data named
    // A then unnamed give "1000", 0x1F, "A", 0x1F.
    for (const auto& [name, value] : e.data) p.shape += "\x1f" + name;
    if (e.data.empty()) p.shape += "\x1e";
    return p;
}

// The template of a shape, as a tree: each node an element, an attribute's value or content being either a
// literal text or a substitution of a slot.
struct Content {
    // The literal is used only when slot is empty, and is then written as a string value.
    std::string literal;
    std::optional<uint16_t> slot;
    uint8_t type = kString;
};

// Content, when present, is written before the children, between the close of the start tag and
// the end element.
struct Element {
    std::string name;
    std::vector<std::pair<std::string, Content>> attributes;
    std::vector<Element> children;
    std::optional<Content> content;
};

Content sub(uint16_t slot, uint8_t type) {
    return Content{{}, slot, type};
}

Element element(std::string name, std::optional<Content> content = std::nullopt) {
    Element e;
    e.name = std::move(name);
    e.content = std::move(content);
    return e;
}

// Optional parts are added only for slots that are not kNull, matching the first four shape
// characters, so a reused template never substitutes a slot that another record of the same shape
// leaves empty. Correlation and Security come out as empty elements.
Element templateOf(const Prepared& p, const EvtxEntry& e) {
    Element event = element("Event");
    event.attributes.push_back({"xmlns", Content{kEventNamespace, {}, kString}});

    Element system = element("System");
    Element provider = element("Provider");
    provider.attributes.push_back({"Name", sub(kProviderName, kString)});
    if (p.values[kProviderGuid].type != kNull) provider.attributes.push_back({"Guid", sub(kProviderGuid, kGuid)});
    if (p.values[kEventSourceName].type != kNull)
        provider.attributes.push_back({"EventSourceName", sub(kEventSourceName, kString)});
    system.children.push_back(provider);
    Element eventId = element("EventID", sub(kEventId, p.values[kEventId].type));
    if (p.values[kQualifiers].type != kNull) eventId.attributes.push_back({"Qualifiers", sub(kQualifiers, kUInt16)});
    system.children.push_back(eventId);
    system.children.push_back(element("Version", sub(kVersion, kUInt8)));
    system.children.push_back(element("Level", sub(kLevel, kUInt8)));
    system.children.push_back(element("Task", sub(kTask, kUInt16)));
    system.children.push_back(element("Opcode", sub(kOpcode, kUInt8)));
    system.children.push_back(element("Keywords", sub(kKeywords, kHexInt64)));
    Element created = element("TimeCreated");
    created.attributes.push_back({"SystemTime", sub(kSystemTime, kFileTime)});
    system.children.push_back(created);
    system.children.push_back(element("EventRecordID", sub(kEventRecordId, kUInt64)));
    system.children.push_back(element("Correlation"));
    Element execution = element("Execution");
    execution.attributes.push_back({"ProcessID", sub(kProcessId, kUInt32)});
    execution.attributes.push_back({"ThreadID", sub(kThreadId, kUInt32)});
    system.children.push_back(execution);
    system.children.push_back(element("Channel", sub(kChannel, kString)));
    system.children.push_back(element("Computer", sub(kComputer, kString)));
    system.children.push_back(element("Security"));
    event.children.push_back(system);

    Element eventData = element("EventData");
    for (size_t i = 0; i < e.data.size(); ++i) {
        Element data = element("Data", sub(uint16_t(kFirstData + i), kString));
        if (!e.data[i].first.empty()) data.attributes.push_back({"Name", Content{e.data[i].first, {}, kString}});
        eventData.children.push_back(data);
    }
    event.children.push_back(eventData);
    return event;
}

// A template's identifier and GUID, derived from its shape so that equal input gives equal files.
std::array<uint8_t, 16> templateGuid(const std::string& shape) {
    // Two 64-bit multiplicative hashes run over the shape bytes; a fills the first half and b the
    // second, low byte first. The same shape always gives the same GUID, and add takes its first
    // four bytes as the template's identifier.
    std::array<uint8_t, 16> guid{};
    uint64_t a = 0xcbf29ce484222325, b = 0x84222325cbf29ce4;
    for (unsigned char c : shape) {
        a = (a ^ c) * 0x100000001b3;
        b = (b ^ c) * 0x100000001b3 + 0x9e3779b97f4a7c15;
    }
    for (int i = 0; i < 8; ++i) {
        guid[i] = static_cast<uint8_t>(a >> (8 * i));
        guid[8 + i] = static_cast<uint8_t>(b >> (8 * i));
    }
    return guid;
}

// One chunk being filled. A record's names and template are written inline the first time the chunk needs
// them and referred to by offset afterwards, as Windows does.
class ChunkBuilder {
public:
    // The buffer starts with the zeroed header; finish fills it in, and records are appended after
    // it.
    ChunkBuilder() : m_data(kChunkHeaderSize, '\0') {}

    size_t records() const { return m_nRecords; }
    uint64_t lastId() const { return m_lastId; }

    // Appends the record; false (the chunk unchanged) when it does not fit.
    bool add(const Prepared& p, const EvtxEntry& e) {
        // What to go back to when the record does not fit.
        const auto names = m_names;
        // The tables are copied too, since a new template or name adds map entries and relinks
        // buckets that must be undone together with the bytes.
        const auto templates = m_templates;
        const auto strings = m_strings;
        const auto templateTable = m_templateTable;
        // A record that does not fit is cut back to here.
        const size_t start = m_data.size();
        // Record header: the signature and two zero bytes, the size at start + 4, the record
        // number at + 8 and the FILETIME at + 16; binary XML begins at + 24.
        m_data += "**";
        put16(m_data, 0);
        put32(m_data, 0);   // size, patched below
        put64(m_data, p.recordId);
        put64(m_data, p.fileTime);

        // A fragment header (the token, then the bytes 1, 1 and 0) opens the record's XML,
        // followed by the template instance.
        put8(m_data, kFragmentHeader);
        put8(m_data, 1);
        put8(m_data, 1);
        put8(m_data, 0);
        put8(m_data, kTemplateInstance);
        put8(m_data, 1);
        const auto known = m_templates.find(p.shape);
        const std::array<uint8_t, 16> guid = templateGuid(p.shape);
        // The identifier is the GUID's first four bytes read little-endian; it also picks the
        // template's bucket in writeTemplate.
        const uint32_t id =
            uint32_t(guid[0]) | uint32_t(guid[1]) << 8 | uint32_t(guid[2]) << 16 | uint32_t(guid[3]) << 24;
        put32(m_data, id);
        // A shape already in this chunk reuses its definition's offset; otherwise the offset
        // points just past its own field, where writeTemplate writes the definition inline.
        if (known != m_templates.end()) {
            put32(m_data, known->second);
        } else {
            const uint32_t offset = uint32_t(m_data.size() + 4);
            put32(m_data, offset);
            writeTemplate(offset, id, guid, templateOf(p, e));
            m_templates.emplace(p.shape, offset);
        }
        // Value count, then one 4-byte descriptor per slot (16-bit size, type, a zero byte), then
        // all value bytes in slot order; kNull slots give a size of 0 and no bytes.
        put32(m_data, uint32_t(p.values.size()));
        for (const Value& v : p.values) {
            put16(m_data, uint16_t(v.bytes.size()));
            put8(m_data, v.type);
            put8(m_data, 0);
        }
        for (const Value& v : p.values) m_data += v.bytes;
        put8(m_data, kEndOfStream);
        // The size counts from the signature through a trailing copy of itself. Example: a record
        // starting at 512 whose stream ends at 700 has size 700 + 4 - 512 = 192, written at the
        // end and at 516.
        const uint32_t size = uint32_t(m_data.size() + 4 - start);
        put32(m_data, size);
        patch32(m_data, start + 4, size);

        // Checked after writing because the record's size, with any inline template and names, is
        // only known now; the rollback restores bytes and tables together.
        if (m_data.size() > kEvtxChunkSize) {
            m_data.resize(start);
            m_names = names;
            m_templates = templates;
            m_strings = strings;
            m_templateTable = templateTable;
            return false;
        }
        // The first record fixes the chunk's first number; the last record's offset goes into the
        // header.
        if (m_nRecords == 0) m_firstId = p.recordId;
        m_lastId = p.recordId;
        m_lastRecord = uint32_t(start);
        ++m_nRecords;
        return true;
    }

    // Pads the chunk to 64 KiB and fills its header; the buffer is moved out, so the builder is
    // spent afterwards, and evtxFileBytes replaces it with a new one.
    std::string finish(bool damaged) {
        std::string chunk = std::move(m_data);
        const size_t used = chunk.size();
        chunk.resize(kEvtxChunkSize, '\0');
        // The literal's terminating NUL makes the eight signature bytes "ElfChnk" plus a zero.
        std::memcpy(chunk.data(), "ElfChnk", 8);
        std::string fields;
        put64(fields, m_firstId);
        put64(fields, m_lastId);
        put64(fields, m_firstId);
        put64(fields, m_lastId);
        // Fields from offset 8: the first and last record numbers, each written twice, the number
        // 128, the last record's offset, the end of the used data, and the CRC of the records from
        // 512 to that end.
        put32(fields, 128);
        put32(fields, m_lastRecord);
        put32(fields, uint32_t(used));
        put32(fields, evtxCrc32(chunk.data() + kChunkHeaderSize, used - kChunkHeaderSize));
        std::memcpy(chunk.data() + 8, fields.data(), fields.size());
        // Bucket heads go into the header before its checksum is taken, since the CRC covers them.
        for (size_t i = 0; i < m_strings.size(); ++i) patch32(chunk, kStringTable + 4 * i, m_strings[i]);
        for (size_t i = 0; i < m_templateTable.size(); ++i) patch32(chunk, kTemplateTable + 4 * i, m_templateTable[i]);
        // The header CRC covers bytes 0 to 120 and 128 to 512, leaving out its own field at 124;
        // passing the first result on continues the same CRC over the second range.
        uint32_t crc = evtxCrc32(chunk.data(), 120);
        crc = evtxCrc32(chunk.data() + 128, kChunkHeaderSize - 128, crc);
        patch32(chunk, 124, crc);
        // The signature is spoiled after all checksums are taken, so the chunk is otherwise
        // intact, but its signature and header CRC no longer match.
        if (damaged) std::memcpy(chunk.data(), "ElfChnX", 8);
        return chunk;
    }

private:
    // A name: its offset when the chunk has it, else written here (the caller has just written the
    // offset field, which points right behind itself).
    void name(const std::string& utf8) {
        // Each distinct name is written once per chunk; later uses store only its offset.
        const std::u16string name = utf8ToUtf16(utf8);
        const auto known = m_names.find(name);
        if (known != m_names.end()) {
            put32(m_data, known->second);
            return;
        }
        // Taken before the field is written, so the offset is that of the entry starting right
        // after the 4-byte field.
        const uint32_t offset = uint32_t(m_data.size() + 4);
        put32(m_data, offset);
        const uint16_t hash = nameHash(name);
        // A new name becomes the head of its bucket's chain and stores the previous head as its
        // next link; an empty bucket gives 0.
        uint32_t& bucket = m_strings[hash % m_strings.size()];
        put32(m_data, bucket);   // the next name in the same bucket
        bucket = offset;
        put16(m_data, hash);
        // The count is in UTF-16 code units, followed by the units and a zero terminator.
        put16(m_data, uint16_t(name.size()));
        putUtf16(m_data, name);
        put16(m_data, 0);
        m_names.emplace(name, offset);
    }

    // A substitution names a slot and its type; a literal is written as a counted UTF-16 string
    // value.
    void content(const Content& c) {
        if (c.slot) {
            put8(m_data, kNormalSubstitution);
            put16(m_data, *c.slot);
            put8(m_data, c.type);
        } else {
            const std::u16string literal = utf8ToUtf16(c.literal);
            put8(m_data, kValue);
            put8(m_data, kString);
            put16(m_data, uint16_t(literal.size()));
            putUtf16(m_data, literal);
        }
    }

    void write(const Element& e) {
        const size_t start = m_data.size();
        // HasMore on the start token tells that an attribute list follows.
        put8(m_data, e.attributes.empty() ? kOpenStartElement : kOpenStartElement | kHasMore);
        put16(m_data, 0xFFFF);   // depends on no substitution
        put32(m_data, 0);        // data size, patched below
        name(e.name);
        if (!e.attributes.empty()) {
            // The list size counts the bytes after its own 4-byte field.
            const size_t list = m_data.size();
            put32(m_data, 0);
            for (size_t i = 0; i < e.attributes.size(); ++i) {
                // Every attribute but the last carries HasMore.
                put8(m_data, i + 1 < e.attributes.size() ? kAttribute | kHasMore : kAttribute);
                name(e.attributes[i].first);
                content(e.attributes[i].second);
            }
            patch32(m_data, list, uint32_t(m_data.size() - list - 4));
        }
        // Without content or children the element closes as empty; otherwise content comes first,
        // then each child recursively, then the end token.
        if (e.children.empty() && !e.content) {
            put8(m_data, kCloseEmptyElement);
        } else {
            put8(m_data, kCloseStartElement);
            if (e.content) content(*e.content);
            for (const Element& child : e.children) write(child);
            put8(m_data, kEndElement);
        }
        // The data size counts everything after the 7-byte prefix of token, dependency and size.
        patch32(m_data, start + 3, uint32_t(m_data.size() - start - 7));
    }

    // The definition: the next template in the bucket, the 16-byte GUID, the data size, then a
    // fragment holding the element tree and an end-of-stream token; the size counts the bytes
    // after its own field.
    void writeTemplate(uint32_t offset, uint32_t id, const std::array<uint8_t, 16>& guid, const Element& root) {
        uint32_t& bucket = m_templateTable[id % m_templateTable.size()];
        put32(m_data, bucket);   // the next template in the same bucket
        bucket = offset;
        m_data.append(reinterpret_cast<const char*>(guid.data()), guid.size());
        const size_t sizeField = m_data.size();
        put32(m_data, 0);
        put8(m_data, kFragmentHeader);
        put8(m_data, 1);
        put8(m_data, 1);
        put8(m_data, 0);
        write(root);
        put8(m_data, kEndOfStream);
        patch32(m_data, sizeField, uint32_t(m_data.size() - sizeField - 4));
    }

    // m_data is the chunk image being built; m_names and m_templates map names and shape keys to
    // their offsets in it; m_strings and m_templateTable hold the header's bucket heads.
    std::string m_data;
    std::map<std::u16string, uint32_t> m_names;
    std::map<std::string, uint32_t> m_templates;
    std::array<uint32_t, 64> m_strings{};
    std::array<uint32_t, 32> m_templateTable{};
    size_t m_nRecords = 0;
    uint64_t m_firstId = 0;
    uint64_t m_lastId = 0;
    // The offset of the last record added, for the chunk header.
    uint32_t m_lastRecord = 0;
};

// The signature takes its NUL from the 8-byte length; chunks are numbered from 0, so the last is
// count - 1, and a count of 0 gives 0.
std::string fileHeader(size_t chunks, uint64_t nextRecordId) {
    std::string header;
    header += std::string("ElfFile", 8);
    put64(header, 0);                                 // first chunk
    put64(header, chunks ? uint64_t(chunks - 1) : 0);   // last chunk
    put64(header, nextRecordId);
    put32(header, 128);
    put16(header, 1);   // minor version
    put16(header, 3);   // major version
    put16(header, uint16_t(kEvtxHeaderSize));
    // The chunk count has 16 bits, hence the limit of 0xFFFF chunks checked in evtxFileBytes.
    put16(header, uint16_t(chunks));
    header.resize(120, '\0');
    put32(header, 0);   // flags: clean, not full
    // The CRC covers the first 120 bytes, flags included, and sits at 124; the rest up to 4096
    // stays zero.
    put32(header, evtxCrc32(header.data(), 120));
    header.resize(kEvtxHeaderSize, '\0');
    return header;
}

} // namespace

// Table-driven CRC-32; the inversion at both ends lets a result fed back as crc continue the same
// checksum over more bytes, as finish does for the two header ranges.
uint32_t evtxCrc32(const void* data, size_t size, uint32_t crc) {
    // Built once on first use and shared by all later calls; C++11 makes the initialization of a
    // local static thread-safe.
    static const std::array<uint32_t, 256> table = [] {
        std::array<uint32_t, 256> t{};
        for (uint32_t n = 0; n < 256; ++n) {
            uint32_t c = n;
            for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            t[n] = c;
        }
        return t;
    }();
    const auto* bytes = static_cast<const uint8_t*>(data);
    crc = ~crc;
    for (size_t i = 0; i < size; ++i) crc = table[(crc ^ bytes[i]) & 0xFF] ^ (crc >> 8);
    return ~crc;
}

Result<std::string> evtxFileBytes(const std::vector<EvtxEntry>& entries, const EvtxOptions& options) {
    std::vector<std::string> chunks;
    ChunkBuilder chunk;
    uint64_t previousId = 0;
    uint64_t nextRecordId = 1;
    // Example: entries numbered 5, 0 and 9 get 5, 6 and 9; 9 does not follow 6, so it starts a
    // second chunk, and nextRecordId ends at 10. A number lower than an earlier one also starts a
    // chunk and leaves nextRecordId unchanged.
    for (const EvtxEntry& entry : entries) {
        const uint64_t recordId = entry.recordId ? entry.recordId : previousId + 1;
        previousId = recordId;
        nextRecordId = std::max(nextRecordId, recordId + 1);
        auto prepared = prepare(entry, recordId, options.channel);
        if (!prepared) return makeError(prepared.error());
        // Within a chunk the numbers run on by one (readers take a gap there for damage), so a jump starts
        // a new chunk.
        const bool full = (options.recordsPerChunk && chunk.records() >= options.recordsPerChunk) ||
                          (chunk.records() > 0 && recordId != chunk.lastId() + 1);
        // A chunk that is capped or cannot take the entry is finished and the entry goes to a new
        // one; an entry that fails on an empty chunk fits nowhere.
        if (full || !chunk.add(*prepared, entry)) {
            if (chunk.records() == 0)
                return makeError("event " + std::to_string(recordId) + ": too large for a chunk");
            // The damaged set is keyed by the index the chunk is about to get, counted from 0.
            chunks.push_back(chunk.finish(options.damagedChunks.count(chunks.size()) > 0));
            chunk = ChunkBuilder();
            if (!chunk.add(*prepared, entry))
                return makeError("event " + std::to_string(recordId) + ": too large for a chunk");
        }
    }
    // An empty log still has its first chunk, empty, as a cleared log on Windows has.
    if (chunk.records() > 0 || chunks.empty())
        chunks.push_back(chunk.finish(options.damagedChunks.count(chunks.size()) > 0));
    // Checked before the header is built, since its chunk count has 16 bits.
    if (chunks.size() > 0xFFFF) return makeError("too many entries for one log");

    std::string file = fileHeader(chunks.size(), nextRecordId);
    for (const std::string& c : chunks) file += c;
    return file;
}

namespace {

// Loops since write may take fewer bytes than asked; an interrupted call is retried, and fsync
// makes the data durable before success is returned.
Status writeDurably(int fd, const fs::path& shownAs, const std::string& bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t put = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (put < 0) {
            if (errno == EINTR) continue;
            return makeError(shownAs.string() + ": " + std::strerror(errno));
        }
        done += size_t(put);
    }
    if (::fsync(fd) != 0) return makeError(shownAs.string() + ": " + std::strerror(errno));
    return Status::success();
}

} // namespace

// All bytes are built before the file is opened, so a bad entry leaves any existing file
// untouched.
Status writeEvtxFile(const fs::path& path, const std::vector<EvtxEntry>& entries, const EvtxOptions& options) {
    auto bytes = evtxFileBytes(entries, options);
    if (!bytes) return makeError(path.string() + ": " + bytes.error());
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return makeError(path.string() + ": " + std::strerror(errno));
    Status written = writeDurably(fd, path, *bytes);
    // A close error is reported only when writing succeeded; otherwise the write error is kept.
    if (::close(fd) != 0 && written) return makeError(path.string() + ": " + std::strerror(errno));
    return written;
}

// The descriptor is neither truncated nor closed; the bytes go at its current offset.
Status writeEvtxFile(int fd, const fs::path& shownAs, const std::vector<EvtxEntry>& entries, const EvtxOptions& options) {
    auto bytes = evtxFileBytes(entries, options);
    if (!bytes) return makeError(shownAs.string() + ": " + bytes.error());
    return writeDurably(fd, shownAs, *bytes);
}

} // namespace platform
