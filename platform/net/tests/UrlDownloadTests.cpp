// The URL-download service against a real nginx over HTTPS on 127.0.0.1: a whole file or none at all at
// the destination, whatever the server does, and certificate checks that cannot be talked round.
#include <gtest/gtest.h>

#include <fstream>

#include "core/Settings.h"
#include "net/UrlDownload.h"
#include "testsupport/HttpsServer.h"
#include "testsupport/ProcessEnvironment.h"
#include "testsupport/TempDir.h"

using namespace platform;
using testsupport::HttpsServer;
using testsupport::ScopedEnv;
namespace fs = std::filesystem;

namespace {

// The whole file as bytes; a file that cannot be opened reads as an empty string.
std::string readAll(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), {});
}

// Counts the entries of a folder, so that a temporary file left beside the target, named from the
// target with a leading dot, shows up as one entry too many.
size_t entries(const fs::path& folder) {
    return static_cast<size_t>(std::distance(fs::directory_iterator(folder), fs::directory_iterator()));
}

} // namespace

TEST(UrlDownload, WholeFileOrNothingAtTheDestination) {
    // Each case downloads into its own fresh destination that holds a target with the content old,
    // so a failed download must leave that content untouched.
    testsupport::TempDir root("urldl-root");
    root.writeFile("files/module.dll", "module bytes");
    HttpsServer::writePatternFile(root / "files/large.bin", 3 * 1024 * 1024 + 17);
    HttpsServer server(root.path());
    // Points the settings' CA bundle at the test server's CA, which the transfer then passes to
    // libcurl as CURLOPT_CAINFO.
    ScopedEnv ca(settings::kCaFile, server.caFile().string());

    struct Case {
        const char* name;
        std::string url;
        bool succeeds;
        std::string expected;   // content at the destination afterwards ("old" when it stays as it was)
    };
    // The empty answer passes because its announced length of 0 matches the 0 bytes written. The
    // short body fails on the count against its announced length. Plain http and the redirection
    // to it fail because only https is allowed, also for redirections. A chain of 3 redirections
    // fits the limit of 5, while the loop goes past it.
    const std::vector<Case> cases = {
        {"a file", server.url("/files/module.dll"), true, "module bytes"},
        {"a large file", server.url("/files/large.bin"), true, readAll(root / "files/large.bin")},
        {"after redirections", server.url(HttpsServer::redirectChainPath(3, "files/module.dll")), true,
         "module bytes"},
        {"an empty answer is the service's success", server.url(HttpsServer::emptyPath()), true, ""},
        {"missing on the server", server.url("/files/absent.dll"), false, "old"},
        {"body ends short of its length", server.url(HttpsServer::shortBodyPath()), false, "old"},
        {"redirection to plain http", server.url(HttpsServer::redirectToHttpPath("files/module.dll")), false, "old"},
        {"redirection loop", server.url(HttpsServer::redirectLoopPath()), false, "old"},
        {"plain http", server.plainBaseUrl() + "/files/module.dll", false, "old"},
        {"nobody listening", "https://127.0.0.1:1/files/module.dll", false, "old"},
        {"not an address", "::not a url::", false, "old"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testsupport::TempDir dest("urldl-dest");
        const fs::path target = dest.writeFile("target.dll", "old");
        const int32_t result = net::urlDownloadToFile(c.url, target.string());
        // Success is any result of zero or more, as the header defines it.
        EXPECT_EQ(result >= 0, c.succeeds) << result;
        EXPECT_EQ(readAll(target), c.expected);
        EXPECT_EQ(entries(dest.path()), 1u) << "no temporary file stays behind";
    }
}

TEST(UrlDownload, CertificateIsAlwaysChecked) {
    testsupport::TempDir root("urldl-root");
    root.writeFile("files/module.dll", "module bytes");
    HttpsServer wrongHost(root.path(), {.wrongHostCertificate = true});
    HttpsServer rightHost(root.path());
    testsupport::TempDir dest("urldl-dest");
    const fs::path target = dest / "module.dll";
    struct Case {
        const char* name;
        const HttpsServer& server;
        std::string caFile;
        bool succeeds;
    };
    const std::vector<Case> cases = {
        {"the test CA trusts the server", rightHost, rightHost.caFile().string(), true},
        {"certificate for another host", wrongHost, wrongHost.caFile().string(), false},
        {"the system bundle does not know the test CA", rightHost, "", false},
        {"a CA file that does not exist", rightHost, (dest / "none.pem").string(), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Removed first, so that its existence afterwards tells only of this case.
        fs::remove(target);
        ScopedEnv ca(settings::kCaFile, c.caFile);
        EXPECT_EQ(net::urlDownloadToFile(c.server.url("/files/module.dll"), target.string()) >= 0, c.succeeds);
        EXPECT_EQ(fs::exists(target), c.succeeds);
        // After a failure the folder is empty: neither the target nor a temporary file stays.
        EXPECT_EQ(entries(dest.path()), c.succeeds ? 1u : 0u);
    }
}

TEST(UrlDownload, DestinationThatCannotBeWrittenFails) {
    testsupport::TempDir root("urldl-root");
    root.writeFile("files/module.dll", "module bytes");
    HttpsServer server(root.path());
    ScopedEnv ca(settings::kCaFile, server.caFile().string());
    testsupport::TempDir dest("urldl-dest");
    // The missing folder fails when the temporary file is made there, the folder itself cannot
    // become the downloaded file, and the empty path is refused before any transfer.
    for (const fs::path& target : {dest / "no-such-folder" / "module.dll", dest.path(), fs::path()}) {
        SCOPED_TRACE(target.string());
        EXPECT_LT(net::urlDownloadToFile(server.url("/files/module.dll"), target.string()), 0);
    }
    EXPECT_EQ(entries(dest.path()), 0u);
}

// A body longer than the ceiling fails, announced or not, and leaves nothing behind; the server is not
// drained far past the ceiling. A file of exactly the ceiling arrives.
TEST(UrlDownload, BodyBeyondTheCeilingFails) {
    constexpr int64_t ceiling = 1 << 20;
    constexpr long long slack = 32 << 20;   // what nginx and the sockets hold between server and client
    testsupport::TempDir root("urldl-root");
    HttpsServer::writePatternFile(root / "exact.bin", ceiling);
    HttpsServer::writePatternFile(root / "over.bin", ceiling + 1);
    HttpsServer server(root.path());
    ScopedEnv ca(settings::kCaFile, server.caFile().string());
    struct Case {
        std::string path;
        bool succeeds;
    };
    // The endless bodies are cut by the byte count in the write callback. An announced length
    // beyond the ceiling, as over.bin's ceiling + 1, is refused by CURLOPT_MAXFILESIZE_LARGE.
    // exact.bin passes because a last block that fills the ceiling exactly (written = ceiling −
    // 100, block 100) is not larger than the room left.
    for (const Case& c : {Case{HttpsServer::endlessBodyPath(), false}, Case{HttpsServer::endlessAnnouncedPath(), false},
                          Case{"/over.bin", false}, Case{"/exact.bin", true}}) {
        SCOPED_TRACE(c.path);
        testsupport::TempDir dest("urldl-dest");
        const fs::path target = dest.writeFile("target.dll", "old");
        // The server's running count of bytes sent on its endless paths; the difference after the
        // call is what this case took.
        const long long before = server.endlessBytesSent();
        const int32_t result = net::urlDownloadToFile(server.url(c.path), target.string(), ceiling);
        EXPECT_EQ(result >= 0, c.succeeds) << result;
        EXPECT_LE(server.endlessBytesSent() - before, ceiling + slack) << "ran on past the ceiling";
        EXPECT_TRUE(readAll(target) == (c.succeeds ? readAll(root / "exact.bin") : "old"));
        EXPECT_EQ(entries(dest.path()), 1u) << "no temporary file stays behind";
    }
}
