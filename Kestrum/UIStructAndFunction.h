#pragma once
// The parsed form of one engine result, the queued result line, the command line and the debug trace.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <QString>
#include <QStringList>

namespace kestrum {

// Tab numbers (m_nConvertType); 1-5 equal the engine's task types.
enum TabType : int32_t {
    kTabAll = 0,
    kTabApp = 1,
    kTabSystem = 2,
    kTabDll = 3,
    kTabGame = 4,
    kTabCPlus = 5,
    kTabHand = 6,
    kTypeSearch = 7,
};

inline constexpr int32_t kDefaultProductId = 21895;

struct TFileInfo {
    int32_t nID = 0;
    int32_t nEventID = 0;
    int32_t nType = 0;
    bool bExists = false;
    int64_t timestamp = 0;
    int64_t fileSize = 0;
    QString strType;
    QString strName;
    QString strFullName;
    QString strCreateTime;
};

// The separator between the category and the JSON text of a queued result line.
inline constexpr std::string_view kResultLineSeparator = "*?%";

std::string MakeEngineResultLine(std::string_view category, std::string_view json);

struct SplitResultLine {
    std::string_view category;
    std::string_view json;
};
// Split at the first separator; a line without one is all JSON with an empty category.
SplitResultLine SplitEngineResultLine(std::string_view line);

// Parse a queued scan result line (UTF-8) into `info`, whose nType the caller has set. False when the line
// is to be skipped: not a JSON object, or "id", "name" or "exists" missing or of the wrong kind.
bool ParseScanResultLine(std::string_view line, TFileInfo& info);

// Parse a queued search result line (UTF-8) into `info`, whose nType the caller has set. False when the
// line is to be skipped: not a JSON object, "id" or "fileName" missing or of the wrong kind.
bool ParseSearchResultLine(std::string_view line, TFileInfo& info);

// Texts from the engine are in the serviced PC's ANSI code page; they are decoded once, on arrival.
void SetEngineCodePage(uint32_t codePage);
uint32_t EngineCodePage();
std::string DecodeEngineText(const char* text);
// The other way, for the category passed back to RepairFile.
std::string EncodeEngineText(const QString& text);

// The command line that the launcher passes: product number, language file name, tab to open.
struct RepairToolArgs {
    bool bClearConfig = false;
    bool bStartedWithArguments = false;
    int32_t nProductId = kDefaultProductId;
    QString strSelectedLang;
    int32_t nKestrumType = -1;
};
// `args` without the program name.
RepairToolArgs ParseRepairToolArgs(const QStringList& args);

// The tab that the third argument opens, or -1 when it names none the launcher may ask for.
int32_t TabForKestrumType(int32_t nKestrumType);

// Deletes "Corvane.cfg" and "SpokeList.txt" from the user folder (each only when present); the language
// choice file stays.
void ClearConfig(const QString& userConfigFolder);

// Trace for the developer (stderr stands in for the debugger output).
void DebugTrace(const QString& text);

// A line for whoever drives the program from outside (the screen tests): set KESTRUM_STATE_FILE to a file.
void ReportState(const QString& line);

}  // namespace kestrum
