#include "RunHiddenCommand.h"

#include <string_view>

#include "process/WindowsProgram.h"
#include "system/WindowsInfo.h"
#include "text/CodePage.h"

namespace pomerel {

namespace {

// Tools answer in the system's ANSI code page; an image without readable hives is taken as UTF-8 (the
// default Windows itself assumes when the value is absent), and bytes that do not convert stay as they are.
// Output that was cut may end inside a character, whose first bytes are dropped.
std::string toUtf8(const platform::SystemImage& image, const std::string& ansi, bool cut) {
    uint32_t codePage = platform::kCodePageUtf8;
    if (auto info = platform::readWindowsInfo(image)) codePage = info->ansiCodePage;
    if (codePage == platform::kCodePageUtf8) return ansi;
    std::string_view text = ansi;
    for (size_t dropped = 0; dropped <= (cut ? 3u : 0u) && dropped < ansi.size(); ++dropped) {
        auto utf8 = platform::ansiToUtf8(text.substr(0, ansi.size() - dropped), codePage);
        if (utf8) return std::move(utf8).value();
    }
    return ansi;
}

} // namespace

platform::Result<HiddenRun> RunHiddenCommand(const platform::SystemImage& image, const ToolStart& start) {
    platform::ProcessOptions options;
    options.inheritStdin = true;
    options.stdoutMode = platform::Stream::Capture;
    options.stderrMode = platform::Stream::Capture;
    options.mergeStderr = true;
    // The tool stays in the runner's process group: a caller that ends the runner ends the tool with it.
    options.ownProcessGroup = false;
    auto process = platform::startWindowsProgram(image, start.program, start.args, std::move(options));
    if (!process) return platform::makeError(process.error());
    const platform::ExitStatus status = process->wait();
    const bool cut = process->stdoutCut();
    return HiddenRun{status, toUtf8(image, process->stdoutText(), cut), cut};
}

} // namespace pomerel
