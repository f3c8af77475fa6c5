// tovrel-winrunner <program.exe> [arguments...]: the stand-in Windows runner (TOVREL_WINDOWS_RUNNER). It
// records the call in the image's StandIns/calls.log as the other stand-ins do, and "runs" a stand-in
// installer by merging the registry entries it carries into the image's SOFTWARE hive (TOVREL_SYSTEM_DRIVE).
// A Windows program that is no stand-in installer is recorded and ends with exit code 1, installing nothing.
#include <chrono>
#include <exception>
#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>

#include "Installer.h"
#include "Standins.h"
#include "paths/SystemImage.h"
#include "testsupport/HiveWriter.h"

namespace fs = std::filesystem;

int main(int argc, char** argv) {
    if (argc < 2) {
        std::cerr << "usage: tovrel-winrunner <program.exe> [arguments...]\n";
        return 2;
    }
    auto image = platform::SystemImage::fromEnvironment();
    if (!image) {
        std::cerr << "tovrel-winrunner: " << image.error() << '\n';
        return 3;
    }
    const fs::path program = argv[1];
    std::string line = program.filename().string();
    for (int i = 2; i < argc; ++i) line += std::string("\t") + argv[i];
    {
        std::error_code ec;
        fs::create_directories(standins::stateFolder(image->root()), ec);
        std::ofstream log(standins::stateFolder(image->root()) / "calls.log", std::ios::app);
        log << line << '\n';
    }
    std::ifstream in(program, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    auto payload = standins::readInstallerPayload(bytes);
    if (!payload) {
        std::cerr << "tovrel-winrunner: " << program.string() << " is not a stand-in installer\n";
        return 1;
    }
    // Working first, so a stop during the work leaves nothing installed.
    std::this_thread::sleep_for(std::chrono::seconds(payload->seconds));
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
