/*
 * Runs make-test-ca.sh from the tools folder with the target folder as its argument and returns a
 * TestCa for that folder. A failure to start throws with the run error, and a failed exit status
 * throws with the script's stderr.
 */
#include "testsupport/TestCa.h"

#include <stdexcept>

#include "folders/UserFolders.h"
#include "process/Process.h"

namespace testsupport {

TestCa TestCa::create(const std::filesystem::path& dir) {
    platform::ProcessOptions options;
    options.program = std::filesystem::path(TOVREL_TOOLS_DIR) / "certs" / "make-test-ca.sh";
    options.arguments = {dir.string()};
    auto run = platform::runProcess(options);
    if (!run) throw std::runtime_error("test CA: " + run.error());
    if (!run->status.success())
        throw std::runtime_error("test CA: make-test-ca.sh failed (" + run->status.describe() + "): " + run->stderrText);
    return TestCa{dir};
}

const TestCa& TestCa::shared() {
    // The folder is placed beside the running program's folder, under testdata/testca. A
    // function-local static creates it once per process, and if create throws, the next call tries
    // again.
    static const TestCa ca = create(platform::programFolder().parent_path() / "testdata" / "testca");
    return ca;
}

} // namespace testsupport
