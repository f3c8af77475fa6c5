/*
 * Carries out one start of the runner. planVerb turns the arguments into a ToolStart, and the
 * system image is taken from the environment. The plan's mode then picks one of two paths: a
 * ShellExecute start with "runas" that is not waited for, or a hidden run whose captured output
 * goes to the trace and is then read by answerOf. Every path ends in an ExitCode, which
 * runToolRunner turns into the exit value after flushing the trace.
 */
#include "ToolRunner.h"

#include "CommandAnswers.h"
#include "RunHiddenCommand.h"
#include "ToolRunnerVerbs.h"
#include "core/Settings.h"
#include "paths/SystemImage.h"
#include "process/ShellExecute.h"

namespace pomerel {

namespace {

// Arguments are joined by single spaces without quoting; the text is used only for trace lines.
std::string commandText(const ToolStart& start) {
    std::string text = start.program;
    for (const std::string& arg : start.args) text += " " + arg;
    return text;
}

// The console tools need administrator rights and stay with the user; the runner does not wait for them.
// Those whose console stays open get a window of their own, so their output reaches the user.
ExitCode startConsole(const platform::SystemImage& image, const ToolStart& start, std::ostream& trace) {
    platform::ShellExecuteRequest request;
    request.verb = "runas";
    request.file = start.program;
    request.parameters = start.args;
    request.hidden = false;
    request.console = start.consoleWindow;
    request.wait = false;
    trace << commandText(start) << '\n';
    auto started = platform::shellExecute(request, &image);
    // Done here means only that the tool was started; its exit status is never seen.
    if (started) return ExitCode::Done;
    trace << "Pomerel: " << start.program << " could not be started: " << started.error() << '\n';
    return ExitCode::ToolFailed;
}

ExitCode answerOf(const ToolStart& start, const HiddenRun& run, std::ostream& trace) {
    // A failed exit status wins over the output, which is then not parsed at all.
    if (!run.status.success()) {
        trace << "Pomerel: " << start.program << " ended with " << run.status.describe() << '\n';
        return ExitCode::ToolFailed;
    }
    switch (start.answer) {
    case Answer::TrimQuery:
        switch (parseTrimQuery(run.output)) {
        // Yes means TRIM is off (DisableDeleteNotify = 1), while TRIM on gives Done.
        case TrimAnswer::Off: return ExitCode::Yes;
        case TrimAnswer::On: return ExitCode::Done;
        case TrimAnswer::Unknown: break;
        }
        trace << "Pomerel: no NTFS DisableDeleteNotify value in the answer\n";
        return ExitCode::ToolFailed;
    case Answer::DirtyQuery:
        switch (IsDirtyReport(run.output)) {
        case DirtyAnswer::Dirty: return ExitCode::Yes;
        case DirtyAnswer::Clean: return ExitCode::Done;
        case DirtyAnswer::Unknown: break;
        }
        trace << "Pomerel: the answer does not say whether the volume is dirty\n";
        return ExitCode::ToolFailed;
    // For CommandStatus, the successful exit status checked above is the whole answer.
    case Answer::CommandStatus:
    case Answer::None:
        return ExitCode::Done;
    }
    // Reached only by an Answer value outside the cases above.
    return ExitCode::ToolFailed;
}

ExitCode runHidden(const platform::SystemImage& image, const ToolStart& start, std::ostream& trace) {
    trace << commandText(start) << '\n';
    auto run = RunHiddenCommand(image, start);
    if (!run) {
        trace << "创建进程失败，错误代码: " << run.error() << '\n';
        return ExitCode::ToolFailed;
    }
    trace << run->output;
    // Ends the tool's last line so the trace text that follows starts on its own line.
    if (!run->output.empty() && run->output.back() != '\n') trace << '\n';
    if (run->outputCut)
        trace << "Pomerel: the output of " << start.program << " was cut after its first "
              << platform::kCapturedOutputLimit << " bytes\n";
    return answerOf(start, *run, trace);
}

ExitCode carryOut(std::span<const std::string> args, std::ostream& trace) {
    auto plan = planVerb(args);
    if (!plan) {
        trace << "Pomerel: " << plan.error() << "; nothing was started\n";
        return ExitCode::ArgumentsRefused;
    }
    // Nothing mode returns before the image is looked up, so an empty or unknown verb succeeds
    // even without a system image.
    if (plan->mode == StartMode::Nothing) return ExitCode::Done;

    auto image = platform::SystemImage::fromEnvironment();
    if (!image) {
        trace << "Pomerel: no system image to work on (" << platform::settings::kSystemDrive << "): " << image.error()
              << "; nothing was started\n";
        return ExitCode::NoSystemImage;
    }
    if (plan->mode == StartMode::Console) return startConsole(*image, *plan, trace);
    return runHidden(*image, *plan, trace);
}

} // namespace

int runToolRunner(std::span<const std::string> args, std::ostream& trace) {
    const ExitCode code = carryOut(args, trace);
    // Flushes so the whole trace is written before the caller exits with the code.
    trace.flush();
    return exitCodeValue(code);
}

} // namespace pomerel
