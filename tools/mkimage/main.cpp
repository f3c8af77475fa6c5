// tovrel-mkimage <description.json> <outdir>: lays out a system image from a JSON description, so that
// shell scripts (the demo) build images the same way the tests do.
#include <fstream>
#include <iostream>

#include <nlohmann/json.hpp>

#include "testsupport/ImageBuilder.h"

int main(int argc, char** argv) {
    if (argc != 3) {
        std::cerr << "usage: tovrel-mkimage <description.json> <outdir>\n";
        return 2;
    }
    try {
        std::ifstream in(argv[1], std::ios::binary);
        if (!in) {
            std::cerr << "tovrel-mkimage: cannot read " << argv[1] << "\n";
            return 1;
        }
        const auto description = nlohmann::json::parse(in, nullptr, true, true);
        testsupport::ImageBuilder::fromJson(description, argv[2]).build();
    } catch (const std::exception& e) {
        std::cerr << "tovrel-mkimage: " << e.what() << "\n";
        return 1;
    }
    return 0;
}
