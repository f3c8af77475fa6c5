// tovrel-winrunner <program.exe> [arguments...]: the stand-in Windows runner (TOVREL_WINDOWS_RUNNER).
// A stand-in program (a console tool of the image, testsupport/StandinProgram.h) runs as its script with
// /bin/sh in place of the runner; the script records its own call. Any other file is recorded in the image's
// StandIns/calls.log as the other stand-ins do, and a stand-in installer is "run" by merging the registry
// entries it carries into the image's SOFTWARE hive (TOVREL_SYSTEM_DRIVE). A Windows program that is
// neither is recorded and ends with exit code 1, installing nothing.
#include <unistd.h>

#include <chrono>
#include <exception>
#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "Installer.h"
#include "Standins.h"
#include "paths/SystemImage.h"
#include "testsupport/HiveWriter.h"
#include "testsupport/StandinProgram.h"

namespace fs = std::filesystem;

namespace {

// Replaces this process with the stand-in's script; returns only when that fails.
int runStandinProgram(const std::string& script, int argc, char** argv) {
    std::vector<char*> shArgv{const_cast<char*>("/bin/sh"), const_cast<char*>("-c"), const_cast<char*>(script.c_str())};
    for (int i = 1; i < argc; ++i) shArgv.push_back(argv[i]);  // the program as "$0", then its arguments
    shArgv.push_back(nullptr);
    ::execv("/bin/sh", shArgv.data());
    std::cerr << "tovrel-winrunner: cannot run /bin/sh for " << argv[1] << '\n';
    return 127;
}

std::string fileBytes(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::cerr << "usage: tovrel-winrunner <program.exe> [arguments...]\n";
        return 2;
    }
    const fs::path program = argv[1];
    const std::string bytes = fileBytes(program);
    if (auto script = testsupport::standinProgramScript(bytes)) return runStandinProgram(*script, argc, argv);

    auto image = platform::SystemImage::fromEnvironment();
    if (!image) {
        std::cerr << "tovrel-winrunner: " << image.error() << '\n';
        return 3;
    }
    std::string line = program.filename().string();
    for (int i = 2; i < argc; ++i) line += std::string("\t") + argv[i];
    {
        std::error_code ec;
        fs::create_directories(standins::stateFolder(image->root()), ec);
        std::ofstream log(standins::stateFolder(image->root()) / "calls.log", std::ios::app);
        log << line << '\n';
    }
    auto payload = standins::readInstallerPayload(bytes);
    if (!payload) {
        std::cerr << "tovrel-winrunner: " << program.string() << " is not a stand-in installer\n";
        return 1;
    }
    // Working first, so a stop during the work leaves nothing installed.
    std::this_thread::sleep_for(std::chrono::seconds(payload->seconds));
    const fs::path hold = standins::stateFolder(image->root()) / standins::kHoldInstallers;
    const auto holdLimit = std::chrono::steady_clock::now() + std::chrono::minutes(10);
    while (fs::exists(hold) && std::chrono::steady_clock::now() < holdLimit)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    try {
        if (payload->regText.find('[') != std::string::npos) {
            auto hive = image->resolve("C:\\Windows\\System32\\config\\SOFTWARE");
            if (!hive) throw std::runtime_error(hive.error());
            testsupport::mergeRegText(*hive, "HKEY_LOCAL_MACHINE\\SOFTWARE", payload->regText);
        }
    } catch (const std::exception& e) {
        std::cerr << "tovrel-winrunner: " << e.what() << '\n';
        return 4;
    }
    return payload->exitCode;
}
