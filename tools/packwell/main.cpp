// The stand-in unpacker; see PackwellStandin.h.
#include <filesystem>
#include <string>
#include <vector>

#include "PackwellStandin.h"

int main(int argc, char** argv) {
    std::error_code ec;
    // Prefers the target of /proc/self/exe for locating the log, falling back to argv[0] when it
    // cannot be read.
    const auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
    return packwell::run(ec ? std::filesystem::path(argv[0]) : self, std::vector<std::string>(argv + 1, argv + argc));
}
