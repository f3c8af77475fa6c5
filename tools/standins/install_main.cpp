// tovrel-standins <image-root>: installs the stand-in console tools into a system image (for the demo).
#include <iostream>

#include "Standins.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::cerr << "usage: tovrel-standins <image-root>\n";
        return 2;
    }
    if (auto installed = standins::install(argv[1]); !installed) {
        std::cerr << "tovrel-standins: " << installed.error() << '\n';
        return 1;
    }
    return 0;
}
