/*
 * Turns engine result lines into TFileInfo records, converts engine text through one shared code
 * page, reads the launcher's command line, and offers small helpers to clear settings, trace and
 * report state. A result line is a category, the separator and a JSON record.
 * SplitEngineResultLine cuts the line apart. ParseResultLineHead stores the category and the id.
 * The scan or search parser then fills the fields of its own record kind. The code page stored by
 * SetEngineCodePage is read by both DecodeEngineText and EncodeEngineText.
 */
#include "UIStructAndFunction.h"

#include <atomic>
#include <cstdio>
#include <optional>

#include <QDir>
#include <QFile>
#include <nlohmann/json.hpp>

#include "text/CodePage.h"

namespace kestrum {

namespace {

// Atomic so that the setter and the worker threads can read it without a lock; until
// SetEngineCodePage is called, text is treated as UTF-8.
std::atomic<uint32_t> g_codePage{platform::kCodePageUtf8};

// Only JSON integers count, whether signed or unsigned; 3.0, "3" or true give none, so a record
// with such an id is skipped.
std::optional<int64_t> integerOf(const nlohmann::json& v) {
    if (v.is_number_integer()) return v.get<int64_t>();
    if (v.is_number_unsigned()) return static_cast<int64_t>(v.get<uint64_t>());
    return std::nullopt;
}

// A whole-string decimal in 32-bit range, as the launcher writes its numbers.
std::optional<int32_t> decimalOf(const QString& text) {
    bool ok = false;
    // With base 10 and the ok flag, "12a", "" or a value outside int range all give none.
    const int value = text.toInt(&ok, 10);
    if (!ok) return std::nullopt;
    return value;
}

}  // namespace

std::string MakeEngineResultLine(std::string_view category, std::string_view json) {
    std::string line;
    line.reserve(category.size() + kResultLineSeparator.size() + json.size());
    line.append(category).append(kResultLineSeparator).append(json);
    return line;
}

SplitResultLine SplitEngineResultLine(std::string_view line) {
    const auto at = line.find(kResultLineSeparator);
    // "abc" gives an empty category and "abc" as the JSON.
    if (at == std::string_view::npos) return {{}, line};
    // "dll*?%{...}" gives "dll" and "{...}"; only the first separator splits, so later ones stay
    // in the JSON.
    return {line.substr(0, at), line.substr(at + kResultLineSeparator.size())};
}

// The category and the JSON record of an engine result line, with the record's id stored in `info`; none
// when the record is not an object with a whole-number id.
static std::optional<nlohmann::json> ParseResultLineHead(std::string_view line, TFileInfo& info) {
    const auto parts = SplitEngineResultLine(line);
    // The category is stored before the record is checked, so `info` keeps it even when the line
    // is rejected.
    info.strType = QString::fromUtf8(parts.category.data(), static_cast<qsizetype>(parts.category.size()));

    // With exceptions off, malformed text parses to a discarded value, which is not an object, so
    // the line is skipped without a throw.
    auto json = nlohmann::json::parse(parts.json.begin(), parts.json.end(), nullptr, false);
    if (!json.is_object()) return std::nullopt;

    const auto id = json.find("id");
    if (id == json.end()) return std::nullopt;
    const auto idValue = integerOf(*id);
    if (!idValue) return std::nullopt;
    // Only the low 32 bits are kept: 4294967297 becomes 1.
    info.nID = static_cast<int32_t>(static_cast<uint32_t>(*idValue));
    return json;
}

bool ParseScanResultLine(std::string_view line, TFileInfo& info) {
    const auto head = ParseResultLineHead(line, info);
    if (!head) return false;
    const nlohmann::json& json = *head;

    const auto name = json.find("name");
    if (name == json.end() || !name->is_string()) return false;
    info.strName = QString::fromStdString(name->get<std::string>());

    const auto exists = json.find("exists");
    if (exists == json.end() || !exists->is_boolean()) return false;
    info.bExists = exists->get<bool>();

    // Optional fields that are absent or of another kind leave whatever `info` already held.
    if (const auto fullName = json.find("fullName"); fullName != json.end() && fullName->is_string())
        info.strFullName = QString::fromStdString(fullName->get<std::string>());
    if (const auto eventId = json.find("eventId"); eventId != json.end()) {
        if (const auto v = integerOf(*eventId)) info.nEventID = static_cast<int32_t>(static_cast<uint32_t>(*v));
    }
    if (const auto createTime = json.find("createTime"); createTime != json.end() && createTime->is_object()) {
        if (const auto ts = createTime->find("timestamp"); ts != createTime->end()) {
            if (const auto v = integerOf(*ts)) info.timestamp = *v;
        }
        if (const auto str = createTime->find("str"); str != createTime->end() && str->is_string())
            info.strCreateTime = QString::fromStdString(str->get<std::string>());
    }
    return true;
}

bool ParseSearchResultLine(std::string_view line, TFileInfo& info) {
    const auto head = ParseResultLineHead(line, info);
    if (!head) return false;
    const nlohmann::json& json = *head;

    const auto name = json.find("fileName");
    if (name == json.end() || !name->is_string()) return false;
    info.strName = QString::fromStdString(name->get<std::string>());

    if (const auto fullPath = json.find("fullPath"); fullPath != json.end() && fullPath->is_string())
        info.strFullName = QString::fromStdString(fullPath->get<std::string>());
    if (const auto size = json.find("fileSize"); size != json.end()) {
        if (const auto v = integerOf(*size)) info.fileSize = *v;
    }
    if (const auto modified = json.find("modifyTime"); modified != json.end() && modified->is_string())
        info.strCreateTime = QString::fromStdString(modified->get<std::string>());
    return true;
}

void SetEngineCodePage(uint32_t codePage) { g_codePage.store(codePage); }
uint32_t EngineCodePage() { return g_codePage.load(); }

std::string DecodeEngineText(const char* text) {
    if (!text) return {};
    const std::string_view raw(text);
    auto utf8 = platform::ansiToUtf8(raw, g_codePage.load());
    // If the code page conversion fails, the raw bytes are run through a UTF-8 round trip.
    if (utf8) return std::move(utf8).value();
    // Bytes the code page cannot take become U+FFFD rather than losing the whole result.
    return platform::utf16ToUtf8(platform::utf8ToUtf16(raw));
}

std::string EncodeEngineText(const QString& text) {
    const std::string utf8 = text.toStdString();
    auto ansi = platform::utf8ToAnsi(utf8, g_codePage.load());
    // When the code page cannot hold the text, the UTF-8 bytes are passed on unchanged.
    return ansi ? std::move(ansi).value() : utf8;
}

RepairToolArgs ParseRepairToolArgs(const QStringList& args) {
    RepairToolArgs parsed;
    // With no arguments, all defaults apply and bStartedWithArguments stays false.
    if (args.isEmpty()) return parsed;
    // "/clearconfig" counts only as the first argument, and any arguments after it are ignored.
    if (args.at(0) == QLatin1String("/clearconfig")) {
        parsed.bClearConfig = true;
        return parsed;
    }
    parsed.bStartedWithArguments = true;
    // A product argument that is not a decimal number falls back to 21895.
    parsed.nProductId = decimalOf(args.at(0)).value_or(kDefaultProductId);
    if (args.size() >= 2) parsed.strSelectedLang = args.at(1);
    if (args.size() >= 3) parsed.nKestrumType = decimalOf(args.at(2)).value_or(-1);
    return parsed;
}

int32_t TabForKestrumType(int32_t nKestrumType) {
    switch (nKestrumType) {
    case kTabApp:
    case kTabSystem:
    case kTabGame:
    case kTabHand:
        // Only 1, 2, 4 and 6 pass through; 3 and 5 give -1, as does any other value.
        return nKestrumType;
    default:
        return -1;
    }
}

void ClearConfig(const QString& userConfigFolder) {
    // An empty folder would be the current one, which holds nobody's settings of ours.
    if (userConfigFolder.isEmpty()) return;
    const QDir dir(userConfigFolder);
    for (const char* name : {"Corvane.cfg", "SpokeList.txt"}) {
        const QString path = dir.filePath(QLatin1String(name));
        // Whether the removal succeeded is not checked.
        if (QFile::exists(path)) QFile::remove(path);
    }
}

void DebugTrace(const QString& text) {
    // The variable only has to be set; its value is never read.
    if (qEnvironmentVariableIsSet("KESTRUM_TRACE")) std::fprintf(stderr, "%s\n", text.toLocal8Bit().constData());
}

void ReportState(const QString& line) {
    const QString path = qEnvironmentVariable("KESTRUM_STATE_FILE");
    if (path.isEmpty()) return;
    QFile f(path);
    // Append keeps earlier lines; if the file cannot be opened, the line is dropped without
    // notice.
    if (f.open(QIODevice::Append | QIODevice::Text)) f.write((line + '\n').toUtf8());
}

}  // namespace kestrum
