#pragma once
// A console tool of the serviced system run hidden, its output captured.
#include <string>

#include "ToolRunnerVerbs.h"
#include "core/Result.h"
#include "paths/SystemImage.h"
#include "process/Process.h"

namespace pomerel {

struct HiddenRun {
    platform::ExitStatus status;
    std::string output;  // standard output and standard error as written, converted to UTF-8
    bool outputCut = false;  // the tool wrote more than is kept: `output` is the first of it
};

// Runs the tool of `start` from the image with its argv, standard output and standard error into one pipe,
// and returns once the tool has ended and everything it wrote has been read, also what was still in the
// pipe when it ended; of output without end only the first platform::kCapturedOutputLimit bytes are kept (the
// answers are in the first lines). The text is converted from the image's ANSI code page as a whole, so a character
// split between two reads stays whole. An error when the tool cannot be found or started.
platform::Result<HiddenRun> RunHiddenCommand(const platform::SystemImage& image, const ToolStart& start);

} // namespace pomerel
