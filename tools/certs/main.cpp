// tovrel-signfile: signed (or deliberately unsigned, untrusted, expired) Windows programs and update
// packages for the demo and for scripts, made with the test CA.
//
//   tovrel-signfile pe <out> [--payload <text>] [--signer trusted|untrusted|expired|none] [--ca <dir>]
//   tovrel-signfile cab <out> <file>... [--signer ...] [--ca <dir>]
//
// The CA folder defaults to TOVREL_TEST_CA_DIR, else the build tree's test CA; it is made when missing.
#include <cstdlib>
#include <exception>
#include <iostream>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/Settings.h"
#include "testsupport/SignedFiles.h"
#include "testsupport/TempDir.h"

namespace fs = std::filesystem;
using namespace testsupport;

namespace {

int usage() {
    std::cerr << "usage: tovrel-signfile pe <out> [--payload <text>] [--signer trusted|untrusted|expired|none] "
                 "[--ca <dir>]\n"
                 "       tovrel-signfile cab <out> <file>... [--signer ...] [--ca <dir>]\n";
    return 2;
}

const std::map<std::string, std::optional<Signer>> kSigners = {
    {"trusted", Signer::Trusted},
    {"untrusted", Signer::UntrustedCa},
    {"expired", Signer::Expired},
    {"none", std::nullopt},
};

} // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    if (args.size() < 2 || (args[0] != "pe" && args[0] != "cab")) return usage();
    const std::string kind = args[0];
    const fs::path out = args[1];
    std::string payload, signerName = "trusted";
    std::string caDir = platform::settings::get("TOVREL_TEST_CA_DIR");
    std::vector<fs::path> files;
    for (size_t i = 2; i < args.size(); ++i) {
        const bool hasValue = i + 1 < args.size();
        if (args[i] == "--payload" && hasValue) payload = args[++i];
        else if (args[i] == "--signer" && hasValue) signerName = args[++i];
        else if (args[i] == "--ca" && hasValue) caDir = args[++i];
        else if (args[i].rfind("--", 0) == 0) return usage();
        else files.emplace_back(args[i]);
    }
    auto signer = kSigners.find(signerName);
    if (signer == kSigners.end() || (kind == "pe" && !files.empty()) || (kind == "cab" && files.empty()))
        return usage();
    try {
        const TestCa ca = caDir.empty() ? TestCa::shared() : TestCa::create(caDir);
        TempDir work("signfile");
        const fs::path plain = work / (kind == "pe" ? "plain.exe" : "plain.cab");
        if (kind == "pe") writeMinimalPe(plain, payload);
        else writeCab(plain, files);
        if (out.has_parent_path()) fs::create_directories(out.parent_path());
        if (signer->second) signFile(plain, out, ca, *signer->second);
        else fs::copy_file(plain, out, fs::copy_options::overwrite_existing);
        std::cout << out.string() << "\n";
        return 0;
    } catch (const std::exception& e) {
        std::cerr << "tovrel-signfile: " << e.what() << "\n";
        return 1;
    }
}
