#pragma once
// Real self-extracting files for the tests: content written to a folder, packed by the 7z command with a
// password, joined to the built stub by tovrel-mksfx.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "SfxLayout.h"
#include "process/Process.h"
#include "testsupport/TempDir.h"

namespace unzip::testing {

namespace fs = std::filesystem;

inline fs::path stubPath() { return fs::path(TOVREL_SUITE_DIR) / "Unzip"; }
inline fs::path mksfxPath() { return fs::path(TOVREL_SUITE_DIR) / "tovrel-mksfx"; }

// Runs a program with its arguments (no shell) in `cwd`; its exit code.
inline int run(const std::vector<std::string>& argv, const fs::path& cwd = {}) {
    platform::ProcessOptions options;
    options.program = argv.at(0);
    options.arguments.assign(argv.begin() + 1, argv.end());
    options.workingDirectory = cwd;
    options.stdoutMode = platform::Stream::Discard;
    options.stderrMode = platform::Stream::Inherit;
    auto done = platform::runProcess(std::move(options));
    if (!done) return 127;
    return done->status.exited() ? done->status.code : -1;
}

inline std::string readFile(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

inline void writeFile(const fs::path& p, const std::string& content) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << content;
}

// Every regular file below `root`, relative path -> content.
inline std::map<std::string, std::string> tree(const fs::path& root) {
    std::map<std::string, std::string> files;
    if (!fs::exists(root)) return files;
    for (const auto& e : fs::recursive_directory_iterator(root))
        if (e.is_regular_file()) files[fs::relative(e.path(), root).string()] = readFile(e.path());
    return files;
}

struct ArchiveSpec {
    std::map<std::string, std::string> files;   // relative path -> content
    std::string password = "pass word";
    bool encryptHeaders = true;
    bool stored = false;                        // -mx=0
    enum Marker { WithMarker, NoMarker, EmptyMarker } marker = WithMarker;
    std::vector<std::string> extraArgs;         // more 7z arguments (-snl, -spf, ...)
    std::vector<std::string> extraPaths;        // paths given to 7z as they are (links, "../x")
};

// Packs the spec in `dir` and returns the self-extracting file `dir`/`name`.
inline fs::path makeSfx(const fs::path& dir, const ArchiveSpec& spec, const std::string& name = "setup.exe") {
    const fs::path content = dir / "content";
    fs::create_directories(content);
    std::vector<std::string> argv{"7z", "a", "-t7z", "-bd", "-p" + spec.password,
                                  spec.encryptHeaders ? "-mhe=on" : "-mhe=off"};
    if (spec.stored) argv.push_back("-mx=0");
    for (const auto& a : spec.extraArgs) argv.push_back(a);
    const fs::path archive = dir / "archive.7z";
    argv.push_back(archive.string());
    argv.push_back("--");
    for (const auto& [path, data] : spec.files) {
        writeFile(content / path, data);
        argv.push_back(path);
    }
    if (spec.marker != ArchiveSpec::NoMarker) {
        writeFile(content / std::string(kMarkerName), spec.marker == ArchiveSpec::WithMarker ? "tovrel" : "");
        argv.push_back(std::string(kMarkerName));
    }
    for (const auto& p : spec.extraPaths) argv.push_back(p);
    EXPECT_EQ(run(argv, content), 0) << "7z could not pack the test archive";
    const fs::path sfx = dir / name;
    EXPECT_EQ(run({mksfxPath().string(), stubPath().string(), archive.string(), sfx.string()}), 0);
    return sfx;
}

} // namespace unzip::testing
