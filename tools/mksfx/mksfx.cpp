// tovrel-mksfx <stub> <archive.7z> <out>
// Writes the stub, padded with zero bytes to the archive offset, followed by the archive, as an
// executable file. The stub must fit below the offset and the archive must be a 7z archive. The output
// is written to a temporary file beside <out> and renamed into place, so a failure leaves no half file.
// An <out> without an extension is made all the same, with a warning of the folder it extracts into.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "SfxLayout.h"

namespace fs = std::filesystem;

namespace {

int fail(const std::string& message) {
    std::cerr << "tovrel-mksfx: " << message << "\n";
    return 1;
}

bool copyAll(std::ifstream& in, std::ofstream& out) {
    std::vector<char> buffer(1 << 20);
    while (in) {
        in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
        std::streamsize n = in.gcount();
        if (n > 0 && !out.write(buffer.data(), n)) return false;
    }
    return in.eof();
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::cerr << "usage: tovrel-mksfx <stub> <archive.7z> <out>\n";
        return 2;
    }
    const fs::path stub = argv[1], archive = argv[2], out = argv[3];
    std::error_code ec;
    const uintmax_t stubSize = fs::file_size(stub, ec);
    if (ec) return fail("cannot read the stub " + stub.string() + ": " + ec.message());
    if (stubSize > unzip::kArchiveOffset)
        return fail("the stub " + stub.string() + " is " + std::to_string(stubSize) + " bytes, past the archive offset of " +
                    std::to_string(unzip::kArchiveOffset));

    std::ifstream archiveIn(archive, std::ios::binary);
    if (!archiveIn) return fail("cannot read the archive " + archive.string() + ": " + std::strerror(errno));
    unsigned char head[sizeof unzip::k7zSignature] = {};
    archiveIn.read(reinterpret_cast<char*>(head), sizeof head);
    if (archiveIn.gcount() != sizeof head || std::memcmp(head, unzip::k7zSignature, sizeof head) != 0)
        return fail(archive.string() + " is not a 7z archive");
    archiveIn.seekg(0);

    std::ifstream stubIn(stub, std::ios::binary);
    if (!stubIn) return fail("cannot read the stub " + stub.string() + ": " + std::strerror(errno));

    const fs::path temp = out.string() + ".mksfx-tmp";
    {
        std::ofstream o(temp, std::ios::binary | std::ios::trunc);
        if (!o) return fail("cannot create " + temp.string() + ": " + std::strerror(errno));
        bool ok = copyAll(stubIn, o);
        std::vector<char> zeros(static_cast<size_t>(unzip::kArchiveOffset - stubSize), 0);
        ok = ok && o.write(zeros.data(), static_cast<std::streamsize>(zeros.size()));
        ok = ok && copyAll(archiveIn, o);
        o.close();
        if (!ok || !o) {
            fs::remove(temp, ec);
            return fail("cannot write " + out.string());
        }
    }
    fs::permissions(temp, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                              fs::perms::others_read | fs::perms::others_exec, ec);
    fs::rename(temp, out, ec);
    if (ec) {
        fs::remove(temp, ec);
        return fail("cannot create " + out.string() + ": " + ec.message());
    }
    // The stub extracts into the folder named after its file without the extension; without one, that
    // folder beside it would be the file itself.
    if (out.extension().empty()) {
        const std::string name = out.filename().string();
        std::cerr << "tovrel-mksfx: warning: \"" << name << "\" has no extension; by default it extracts into \""
                  << name << unzip::kExtractedSuffix << "\" beside it\n";
    }
    return 0;
}
