/*
 * Turns the runner's argument list into a ToolStart. The first argument is the verb, compared
 * without ASCII case. "chkdsk" is planned from its drive and option arguments. Every other verb is
 * looked up in a fixed table and gets that entry's program, argv and answer, and any further
 * arguments are ignored. An empty list or an unknown verb yields a default ToolStart; only chkdsk
 * with a bad drive or option yields an error. Each program is a full path below the fixed System32
 * folder.
 */
#include "ToolRunnerVerbs.h"

#include <algorithm>
#include <array>

namespace pomerel {

namespace {

constexpr std::string_view kSystem32 = "C:\\Windows\\System32\\";

struct VerbEntry {
    std::string_view verb;
    StartMode mode;
    std::string_view program;  // file name below C:\Windows\System32
    std::vector<std::string_view> args;
    Answer answer;
    bool consoleWindow = false;
};

// Every verb but "chkdsk", whose start depends on its arguments. Each tool is started itself with an
// argv list; nothing is handed to a command interpreter as text.
const std::array<VerbEntry, 7>& verbTable() {
    // A function-local static, so the table is built once, on the first call. Only dism and sfc
    // ask for a console window of their own.
    static const std::array<VerbEntry, 7> table{{
        {"systempropertiesprotection", StartMode::Console, "SystemPropertiesProtection.exe", {}, Answer::None},
        {"rstrui", StartMode::Console, "rstrui.exe", {}, Answer::None},
        {"dism", StartMode::Console, "dism.exe", {"/online", "/cleanup-image", "/restorehealth"}, Answer::None, true},
        {"sfc", StartMode::Console, "sfc.exe", {"/scannow"}, Answer::None, true},
        {"trim", StartMode::Hidden, "fsutil.exe", {"behavior", "query", "DisableDeleteNotify"}, Answer::TrimQuery},
        {"enabledtrim", StartMode::Hidden, "fsutil.exe", {"behavior", "set", "DisableDeleteNotify", "0"},
         Answer::CommandStatus},
        {"disabletrim", StartMode::Hidden, "fsutil.exe", {"behavior", "set", "DisableDeleteNotify", "1"},
         Answer::CommandStatus},
    }};
    return table;
}

// The switches CHKDSK knows; "/l" may carry a log size ("/l:65536").
constexpr std::array<std::string_view, 16> kChkdskSwitches{
    "/f", "/v", "/r", "/x", "/i", "/c", "/b", "/l", "/scan", "/forceofflinefix", "/perf", "/spotfix",
    "/sdcleanup", "/offlinescanandfix", "/freeorphanedchains", "/markclean"};

bool isChkdskSwitch(std::string_view token) {
    if (std::any_of(kChkdskSwitches.begin(), kChkdskSwitches.end(),
                    [&](std::string_view s) { return equalsIgnoringAsciiCase(s, token); }))
        return true;
    // Accepts "/l:" followed by 1 to 10 digits: "/L:65536" passes, but "/l:" alone and an 11-digit
    // size do not. The size() > 3 test ensures at least one digit.
    if (token.size() > 3 && equalsIgnoringAsciiCase(token.substr(0, 3), "/l:")) {
        const std::string_view size = token.substr(3);
        return size.size() <= 10 && std::all_of(size.begin(), size.end(), [](char c) { return c >= '0' && c <= '9'; });
    }
    return false;
}

std::string systemTool(std::string_view fileName) { return std::string(kSystem32) + std::string(fileName); }

platform::Result<ToolStart> planChkdsk(std::span<const std::string> args) {
    // The disk check needs the drive and either "dirty" or an option list; with less it does nothing.
    if (args.size() < 3) return ToolStart{};
    const std::string& drive = args[1];
    if (!isDriveLetter(drive))
        return platform::makeError("chkdsk: \"" + drive + "\" is not a drive letter (one letter, without colon)");
    // The drive keeps its case as given: "d" gives "d:".
    const std::string volume = drive + ":";
    // Example: {"chkdsk", "C", "dirty"} becomes a hidden "fsutil.exe dirty query C:", read as
    // DirtyQuery.
    if (equalsIgnoringAsciiCase(args[2], "dirty"))
        return ToolStart{StartMode::Hidden, systemTool("fsutil.exe"), {"dirty", "query", volume}, Answer::DirtyQuery};

    auto options = splitChkdskOptions(args[2]);
    if (!options) return platform::makeError("chkdsk: " + options.error());
    // Example: {"chkdsk", "c", "/f /r"} gives chkdsk.exe with the arguments "c:", "/f" and "/r".
    // An empty options string gives chkdsk.exe with "c:" alone.
    ToolStart start{StartMode::Console, systemTool("chkdsk.exe"), {volume}, Answer::None, true};
    for (auto& option : *options) start.args.push_back(std::move(option));
    return start;
}

} // namespace

bool equalsIgnoringAsciiCase(std::string_view a, std::string_view b) {
    const auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; };
    // Sizes are compared first so std::equal never reads past the end of b; only A to Z is folded.
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [&](char x, char y) { return lower(x) == lower(y); });
}

bool isDriveLetter(std::string_view drive) {
    // Exactly one ASCII letter: "C:" and "CD" are refused.
    return drive.size() == 1 && ((drive[0] >= 'A' && drive[0] <= 'Z') || (drive[0] >= 'a' && drive[0] <= 'z'));
}

platform::Result<std::vector<std::string>> splitChkdskOptions(std::string_view options) {
    std::vector<std::string> tokens;
    size_t pos = 0;
    while (pos < options.size()) {
        if (options[pos] == ' ' || options[pos] == '\t') {
            ++pos;
            continue;
        }
        // find_first_of gives npos for the last token, and min clamps it to the end of the text.
        const size_t end = std::min(options.find_first_of(" \t", pos), options.size());
        const std::string_view token = options.substr(pos, end - pos);
        // One bad token refuses the whole list, so a partial chkdsk command is never planned.
        if (!isChkdskSwitch(token)) return platform::makeError("\"" + std::string(token) + "\" is not a chkdsk option");
        tokens.emplace_back(token);
        pos = end;
    }
    return tokens;
}

platform::Result<ToolStart> planVerb(std::span<const std::string> args) {
    if (args.empty()) return ToolStart{};
    const std::string& verb = args[0];
    // Checked before the table, because chkdsk has no table entry.
    if (equalsIgnoringAsciiCase(verb, "chkdsk")) return planChkdsk(args);
    for (const VerbEntry& entry : verbTable()) {
        if (!equalsIgnoringAsciiCase(verb, entry.verb)) continue;
        ToolStart start{entry.mode, systemTool(entry.program), {}, entry.answer, entry.consoleWindow};
        // The entry's string_view arguments are copied into strings that the ToolStart owns.
        start.args.assign(entry.args.begin(), entry.args.end());
        return start;
    }
    return ToolStart{};
}

} // namespace pomerel
