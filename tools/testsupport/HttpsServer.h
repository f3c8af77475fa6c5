#pragma once
// A real HTTPS file server for tests: nginx serving a folder on 127.0.0.1 on a free port with the test CA's
// server certificate, started as a child of the test and stopped with the object. Besides the files it
// offers the awkward cases a downloader must survive (paths below). A plain-HTTP listener serves the same
// folder, so a redirect from https to http can be followed by a careless client.
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "testsupport/TempDir.h"
#include "testsupport/TestCa.h"

namespace testsupport {

class StallServer;

struct HttpsServerOptions {
    // Present the certificate for "wrong-host.invalid" instead of the one for 127.0.0.1 and localhost.
    bool wrongHostCertificate = false;
    // Bytes per second of the "/_slow/" paths.
    int slowRate = 256 * 1024;
};

class HttpsServer {
public:
    // Serves `root`; throws std::runtime_error, saying how nginx ended and what its error log holds, when nginx
    // cannot be started (it is waited for up to two minutes while it runs). nginx ends with the thread
    // that made the object, also when the process dies without running destructors.
    explicit HttpsServer(std::filesystem::path root, HttpsServerOptions options = {},
                         const TestCa& ca = TestCa::shared());
    ~HttpsServer();
    HttpsServer(const HttpsServer&) = delete;
    HttpsServer& operator=(const HttpsServer&) = delete;

    std::string baseUrl() const;                      // "https://127.0.0.1:<port>", no trailing slash
    std::string url(std::string_view path) const;     // baseUrl() + path ("/" added when missing)
    std::string plainBaseUrl() const;                 // "http://127.0.0.1:<plain port>"
    std::filesystem::path caFile() const;             // the root that signed the server certificate
    int port() const { return m_port; }
    const std::filesystem::path& root() const { return m_root; }
    // nginx's error log, for a test that wants to show why a request failed.
    std::string errorLog() const;

    // The awkward cases, as paths for url().
    static std::string redirectToHttpPath(std::string_view file);   // 302 to the same file over http://
    static std::string redirectChainPath(int hops, std::string_view file);  // `hops` redirects, then the file
    static std::string redirectLoopPath() { return "/_loop"; }     // redirects to itself for ever
    static std::string emptyPath() { return "/_empty"; }           // 200 with Content-Length 0
    static std::string stalledBodyPath() { return "/_stall/body"; }  // 200, 16 of 1,000,000 bytes, then silence
    static std::string shortBodyPath() { return "/_stall/short"; }  // 200, 16 of 1,000,000 bytes, then closed
    static std::string stalledHeadersPath() { return "/_stall/headers"; }  // accepts, then never answers
    // 200 and a body that does not end (fast over loopback), with no length announced or announced as
    // 1 TiB; the server stops sending when the client goes away (at the latest after 2 GiB). Every path
    // below these two answers the same.
    static std::string endlessBodyPath() { return "/_stall/endless"; }
    static std::string endlessAnnouncedPath() { return "/_stall/endless-announced"; }
    // The same body announced as `bytes` by GET, with HEAD answered as `head` says.
    enum class HeadAnswer { SameAsGet, Refused, NoLength };
    static std::string endlessAnnouncedPath(long long bytes, HeadAnswer head);
    // Bytes of endless bodies sent so far (to nginx, which relays them with little buffering): at least
    // what clients received, at most a few MiB more.
    long long endlessBytesSent() const;
    static std::string slowPath(std::string_view file);             // the file at HttpsServerOptions::slowRate
    static std::string noRangesPath(std::string_view file);         // the file, whole, whatever Range asks
    // The file for GET; HEAD answered with `status` (405 or 501), as servers that do not take HEAD do.
    static std::string headRefusedPath(int status, std::string_view file);

    // Writes `size` bytes of a fixed pattern (different at every offset modulo 251) to `file`.
    static void writePatternFile(const std::filesystem::path& file, std::uintmax_t size);

    // Stops the server now (the destructor does it otherwise); idempotent.
    void stop();

private:
    struct Running;
    std::filesystem::path m_root;
    TestCa m_ca;
    TempDir m_state;
    int m_port = 0;
    int m_plainPort = 0;
    std::unique_ptr<StallServer> m_stall;
    std::unique_ptr<Running> m_running;
};

} // namespace testsupport
