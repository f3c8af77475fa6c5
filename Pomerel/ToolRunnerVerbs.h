#pragma once
// The tool runner's command line: one verb per start, turned into at most one start of a Windows console
// tool. Nothing here starts anything; the plan is what the runner then carries out.
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/Result.h"

namespace pomerel {

// The runner's only result. 0 and 1 keep the meaning the disk tool reads; the others say why no answer
// could be given, so a failed query never reads as "TRIM on" or "volume clean".
enum class ExitCode : int {
    Done = 0,              // the tool was started or ran well; "trim": TRIM on; "chkdsk <d> dirty": clean
    Yes = 1,               // "trim": TRIM off; "chkdsk <d> dirty": the volume is dirty
    ToolFailed = 2,        // the tool could not be started, failed, or answered something unreadable
    ArgumentsRefused = 3,  // a drive or chkdsk option that is not acceptable; nothing was started
    NoSystemImage = 4,     // no system image to work on; nothing was started
};

constexpr int exitCodeValue(ExitCode code) { return static_cast<int>(code); }

enum class StartMode {
    Nothing,  // the verb does nothing (no verb, unknown verb, chkdsk without options)
    Console,  // elevated console tool: shell "runas", shown normally, not waited for
    Hidden,   // hidden run with its output captured, waited for
};

// How the outcome of a hidden run becomes the exit code.
enum class Answer {
    None,           // console starts: a successful start is all there is
    TrimQuery,      // NTFS DisableDeleteNotify: 1 -> Yes (TRIM off), 0 -> Done (TRIM on)
    DirtyQuery,     // the volume's dirty bit: dirty -> Yes, clean -> Done
    CommandStatus,  // a setting: the tool's own exit code 0 -> Done
};

struct ToolStart {
    StartMode mode = StartMode::Nothing;
    std::string program;            // Windows path of the tool inside the system image
    std::vector<std::string> args;  // its arguments, each passed as one argv element
    Answer answer = Answer::None;
    // A console tool whose window stays open with its output for the user ("cmd /k").
    bool consoleWindow = false;
};

// The plan for the runner's arguments (without the program name). Verbs compare ignoring ASCII case;
// arguments after those a verb uses are ignored. An error when "chkdsk" is given a drive that is not one
// letter or an option outside the known set.
platform::Result<ToolStart> planVerb(std::span<const std::string> args);

// True for exactly one ASCII letter (the chkdsk drive, given without colon).
bool isDriveLetter(std::string_view drive);

// The chkdsk option list, split at blanks; an error naming the first token that is not a chkdsk option.
platform::Result<std::vector<std::string>> splitChkdskOptions(std::string_view options);

bool equalsIgnoringAsciiCase(std::string_view a, std::string_view b);

} // namespace pomerel
