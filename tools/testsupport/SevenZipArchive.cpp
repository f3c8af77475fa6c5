/*
 * Makes a 7z archive by running the 7z command inside the content folder; a failed start or a
 * nonzero exit throws std::runtime_error with the tool's output.
 */
#include "testsupport/SevenZipArchive.h"

#include <stdexcept>

#include "process/Process.h"

namespace testsupport {

void write7zArchive(const std::filesystem::path& archive, const std::filesystem::path& contentFolder) {
    std::filesystem::remove(archive);
    platform::ProcessOptions o;
    o.program = "7z";
    // The archive path is made absolute because 7z runs in the content folder, where a relative
    // path would point elsewhere.
    o.arguments = {"a", "-t7z", "-bd", "-y", std::filesystem::absolute(archive).string(), "."};
    o.workingDirectory = contentFolder;
    auto run = platform::runProcess(std::move(o));
    if (!run || !run->status.exited() || run->status.code != 0)
        throw std::runtime_error("7z could not make " + archive.string() + ": " +
                                 (run ? run->stdoutText + run->stderrText : run.error()));
}

} // namespace testsupport
