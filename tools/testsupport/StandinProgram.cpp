#include "testsupport/StandinProgram.h"

#include <sys/stat.h>

#include <cstdio>
#include <fstream>
#include <stdexcept>

namespace testsupport {

namespace {
constexpr std::string_view kHead = "MZ\nTOVREL-STANDIN-PROGRAM\n";
} // namespace

std::string standinProgramText(std::string_view script) {
    std::string text(kHead);
    text += script;
    return text;
}

std::optional<std::string> standinProgramScript(std::string_view fileBytes) {
    if (fileBytes.substr(0, kHead.size()) != kHead) return std::nullopt;
    return std::string(fileBytes.substr(kHead.size()));
}

void writeStandinProgram(const std::string& file, std::string_view script) {
    // Written beside the target and renamed over it, so the file in place is either the old one or
    // the complete, executable new one.
    const std::string partial = file + ".partial";
    {
        std::ofstream out(partial, std::ios::binary | std::ios::trunc);
        const std::string text = standinProgramText(script);
        out.write(text.data(), static_cast<std::streamsize>(text.size()));
        if (!out.flush()) throw std::runtime_error("cannot write " + partial);
    }
    ::chmod(partial.c_str(), 0755);
    if (std::rename(partial.c_str(), file.c_str()) != 0) throw std::runtime_error("cannot write " + file);
}

} // namespace testsupport
