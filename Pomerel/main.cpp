// The tool runner: one verb per start, no window, the result in the exit code.
#include <iostream>
#include <string>
#include <vector>

#include "ToolRunner.h"
#include "core/Log.h"
#include "process/Process.h"
#include "ToolRunnerVerbs.h"

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
    // The platform's notes (a folder of the image too large to be listed, say) join the runner's trace.
    platform::setLogWriter([](std::string_view line) { std::cerr << "Pomerel: " << line << '\n'; });
    int code = pomerel::exitCodeValue(pomerel::ExitCode::ToolFailed);
    try {
        code = pomerel::runToolRunner(args, std::cerr);
    } catch (const std::exception& e) {
        std::cerr << "Pomerel: " << e.what() << '\n';
    }
    // The runner's work ends with its answer: what a tool it waited for left running ends now.
    platform::LeftoverKeeper::releaseProcessKeeper();
    return code;
}
