// tovrel-standins <image-root> [--software-reg <file.reg>]: installs the stand-in console tools into a
// system image (for the demo) and, with --software-reg, merges .reg text (sections below
// HKEY_LOCAL_MACHINE\SOFTWARE) into the image's SOFTWARE hive, as the PC's earlier installations left it.
#include <exception>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>

#include "Standins.h"
#include "paths/SystemImage.h"
#include "testsupport/HiveWriter.h"

int main(int argc, char** argv) {
    if (argc != 2 && !(argc == 4 && std::string(argv[2]) == "--software-reg")) {
        std::cerr << "usage: tovrel-standins <image-root> [--software-reg <file.reg>]\n";
        return 2;
    }
    if (auto installed = standins::install(argv[1]); !installed) {
        std::cerr << "tovrel-standins: " << installed.error() << '\n';
        return 1;
    }
    if (argc == 4) {
        std::ifstream in(argv[3], std::ios::binary);
        if (!in) {
            std::cerr << "tovrel-standins: cannot read " << argv[3] << '\n';
            return 1;
        }
        const std::string reg((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        auto image = platform::SystemImage::open(argv[1]);
        auto hive = image ? image->resolve("C:\\Windows\\System32\\config\\SOFTWARE")
                          : platform::Result<std::filesystem::path>(platform::Error{image.error()});
        try {
            if (!hive) throw std::runtime_error(hive.error());
            testsupport::mergeRegText(*hive, "HKEY_LOCAL_MACHINE\\SOFTWARE", reg);
        } catch (const std::exception& e) {
            std::cerr << "tovrel-standins: " << e.what() << '\n';
            return 1;
        }
    }
    return 0;
}
