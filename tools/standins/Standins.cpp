/*
 * Writes a fixed set of shell scripts into an image's System32 folder and manages the "StandIns"
 * folder where those scripts read state and append their calls. Each script is assembled from a
 * header, the shared opening and its own body, then wrapped by standinProgramText. It is written
 * through a temporary file that is renamed into place. writeState places single state files, and
 * recordedCalls parses calls.log back into tab-separated fields.
 */
#include "Standins.h"

#include <fstream>
#include <sstream>
#include <system_error>

#include "StandinScripts.h"
#include "paths/SystemImage.h"
#include "testsupport/StandinProgram.h"

namespace standins {

namespace fs = std::filesystem;

namespace {

// The inner scope closes the stream before the rename. Success is returned only when both the
// flush and the rename succeed; the rename replaces any existing target.
platform::Status writeFile(const fs::path& file, std::string_view content) {
    // Through a temporary name, so a stand-in that is running meanwhile never sees half a script.
    const fs::path partial = file.string() + ".partial";
    {
        std::ofstream out(partial, std::ios::binary | std::ios::trunc);
        out.write(content.data(), static_cast<std::streamsize>(content.size()));
        if (!out.flush()) return platform::makeError("cannot write " + partial.string());
    }
    std::error_code ec;
    fs::rename(partial, file, ec);
    if (ec) return platform::makeError("cannot write " + file.string() + ": " + ec.message());
    return platform::Status::success();
}

std::string scriptText(const detail::Script& script) {
    // For fsutil.exe this begins with a comment line naming the tool, then
    // STANDIN_TOOL='fsutil.exe', then the shared opening and the tool's body.
    std::string text = "# Stand-in for " + std::string(script.fileName) + " of Windows.\n";
    text += "STANDIN_TOOL='" + std::string(script.fileName) + "'\n";
    text += detail::kCommonOpening;
    text += "\n";
    text += script.body;
    return text;
}

} // namespace

std::vector<std::string> programNames() {
    std::vector<std::string> names;
    for (const auto& script : detail::kScripts) names.emplace_back(script.fileName);
    return names;
}

// Pairs a Windows-style path, not an image path, with the unwrapped script text; install() writes
// the wrapped text instead.
std::vector<std::pair<std::string, std::string>> programScripts() {
    std::vector<std::pair<std::string, std::string>> scripts;
    for (const auto& script : detail::kScripts)
        scripts.emplace_back("C:\\Windows\\System32\\" + std::string(script.fileName), scriptText(script));
    return scripts;
}

fs::path stateFolder(const fs::path& imageRoot) { return imageRoot / "StandIns"; }

// Opens the image first so system32Folder can resolve the folder's existing spelling. It then
// creates that folder and the state folder and writes each script, stopping at the first failure.
// Permissions become owner rwx and read plus execute for group and others.
platform::Status install(const fs::path& imageRoot) {
    auto image = platform::SystemImage::open(imageRoot);
    if (!image) return platform::makeError(image.error());
    const fs::path system32 = image->system32Folder();
    std::error_code ec;
    fs::create_directories(system32, ec);
    if (ec) return platform::makeError("cannot make " + system32.string() + ": " + ec.message());
    fs::create_directories(stateFolder(imageRoot), ec);
    if (ec) return platform::makeError("cannot make " + stateFolder(imageRoot).string() + ": " + ec.message());

    for (const auto& script : detail::kScripts) {
        const fs::path file = system32 / std::string(script.fileName);
        if (auto written = writeFile(file, testsupport::standinProgramText(scriptText(script))); !written)
            return written;
        fs::permissions(file, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                  fs::perms::others_read | fs::perms::others_exec, ec);
        if (ec) return platform::makeError("cannot make " + file.string() + " executable: " + ec.message());
    }
    return platform::Status::success();
}

platform::Status writeState(const fs::path& imageRoot, const std::string& name, std::string_view content) {
    // Only a bare file name passes: "../escape" is refused for its slash and "." and ".." by name,
    // so the file always lands directly in the state folder.
    if (name.empty() || name.find('/') != std::string::npos || name == "." || name == "..")
        return platform::makeError("\"" + name + "\" is not a state file name");
    std::error_code ec;
    fs::create_directories(stateFolder(imageRoot), ec);
    if (ec) return platform::makeError("cannot make " + stateFolder(imageRoot).string() + ": " + ec.message());
    return writeFile(stateFolder(imageRoot) / name, content);
}

// Fields between two tabs survive as empty strings, but getline drops a final empty field. A line
// "rstrui.exe\ta\t" splits into "rstrui.exe" and "a", and the trailing-tab check appends the lost
// "".
std::vector<Call> recordedCalls(const fs::path& imageRoot) {
    std::vector<Call> calls;
    std::ifstream in(stateFolder(imageRoot) / "calls.log", std::ios::binary);
    std::string line;
    while (std::getline(in, line)) {
        Call call;
        std::istringstream fields(line);
        std::string field;
        while (std::getline(fields, field, '\t')) call.push_back(field);
        if (!line.empty() && line.back() == '\t') call.emplace_back();
        calls.push_back(std::move(call));
    }
    return calls;
}

} // namespace standins
