/*
 * Tests testsupport's HttpsServer by running curl against it and checking curl's exit code, body
 * and -w output. Each test serves a ServedFolder, a temporary folder holding one small file. Each
 * test covers one behaviour: trust of the test CA, redirects, empty, slow, stalled and endless
 * answers, byte ranges, a wrong-host certificate, stop, a failed start, or the server ending with
 * its process. That last test re-runs this binary to host an abandoned server.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <fstream>
#include <iostream>
#include <thread>
#include <sstream>

#include "process/Process.h"
#include "testsupport/HttpsServer.h"
#include "testsupport/TempDir.h"

using namespace testsupport;
namespace fs = std::filesystem;

namespace {

struct Fetch {
    int exitCode = -1;  // curl's own exit code: 0 done, 28 timed out, 47 too many redirects, 60 bad certificate
    std::string body;
    std::string info;   // what -w printed
};

// Every run adds --noproxy "*" so a proxy set in the environment cannot come between curl and the
// local server. --silent hides progress while --show-error keeps curl's reason on stderr. A curl
// that cannot start fails the test and yields exitCode -1.
Fetch curl(std::vector<std::string> arguments) {
    platform::ProcessOptions o;
    o.program = "curl";
    o.arguments = {"--silent", "--show-error", "--noproxy", "*"};
    o.arguments.insert(o.arguments.end(), arguments.begin(), arguments.end());
    auto run = platform::runProcess(o);
    EXPECT_TRUE(run) << run.error();
    if (!run) return {};
    Fetch f;
    f.exitCode = run->status.code;
    f.body = run->stdoutText;
    // -w output goes after the body; it is marked so the two can be told apart.
    auto mark = f.body.rfind("\n@@");
    if (mark != std::string::npos) {
        f.info = f.body.substr(mark + 3);
        f.body.erase(mark);
    }
    return f;
}

std::string fileText(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// dir is declared before payload, so the folder exists when payload's initializer writes the file
// into it.
struct ServedFolder {
    TempDir dir{"served"};
    fs::path payload = dir.writeFile("files/Win10/x64/System32/msvcp140.dll", "MZ served bytes\n");
};

} // namespace

TEST(HttpsServer, ServesFilesToClientsThatTrustTheTestCa) {
    ServedFolder folder;
    HttpsServer server(folder.dir.path());
    const std::string url = server.url("/files/Win10/x64/System32/msvcp140.dll");

    Fetch ok = curl({"--cacert", server.caFile().string(), "-w", "\n@@%{http_code}", url});
    EXPECT_EQ(ok.exitCode, 0);
    EXPECT_EQ(ok.info, "200");
    EXPECT_EQ(ok.body, "MZ served bytes\n");

    // Without the test CA the client refuses the server.
    Fetch refused = curl({"--cacert", "/etc/ssl/certs/ca-certificates.crt", url});
    EXPECT_EQ(refused.exitCode, 60);
    EXPECT_TRUE(refused.body.empty());

    // Without --fail curl exits 0 on a 404, so the status is checked through the -w output.
    Fetch missing = curl({"--cacert", server.caFile().string(), "-w", "\n@@%{http_code}", server.url("/nothing.dll")});
    EXPECT_EQ(missing.exitCode, 0);
    EXPECT_EQ(missing.info, "404");

    Fetch localhost = curl({"--cacert", server.caFile().string(),
                            "https://localhost:" + std::to_string(server.port()) + "/files/Win10/x64/System32/msvcp140.dll"});
    EXPECT_EQ(localhost.exitCode, 0);
    EXPECT_EQ(localhost.body, "MZ served bytes\n");
}

TEST(HttpsServer, Redirects) {
    ServedFolder folder;
    HttpsServer server(folder.dir.path());
    const std::string ca = server.caFile().string();
    const std::string file = "files/Win10/x64/System32/msvcp140.dll";

    // Without -L curl stops at the first answer, and %{redirect_url} shows its target: the same
    // file on the server's plain HTTP address.
    Fetch toHttp = curl({"--cacert", ca, "-w", "\n@@%{http_code} %{redirect_url}", server.url(HttpsServer::redirectToHttpPath(file))});
    EXPECT_EQ(toHttp.info, "302 " + server.plainBaseUrl() + "/" + file);
    Fetch followed = curl({"--cacert", ca, "-L", "-w", "\n@@%{url_effective}", server.url(HttpsServer::redirectToHttpPath(file))});
    EXPECT_EQ(followed.exitCode, 0);
    EXPECT_EQ(followed.info, server.plainBaseUrl() + "/" + file);
    EXPECT_EQ(followed.body, "MZ served bytes\n");

    struct Case {
        int hops;
        int maxRedirects;
        int exitCode;
    };
    // Each row is hops, redirect limit and expected exit. 5 hops fit a limit of 5, while 6 hops
    // exceed it and give 47. For a successful run, %{num_redirects} must equal the hops.
    for (const Case c : {Case{1, 5, 0}, Case{5, 5, 0}, Case{6, 5, 47}, Case{30, 50, 0}}) {
        Fetch chain = curl({"--cacert", ca, "-L", "--max-redirs", std::to_string(c.maxRedirects), "-w",
                            "\n@@%{num_redirects}", server.url(HttpsServer::redirectChainPath(c.hops, file))});
        EXPECT_EQ(chain.exitCode, c.exitCode) << c.hops << " hops";
        if (c.exitCode == 0) {
            EXPECT_EQ(chain.info, std::to_string(c.hops));
            EXPECT_EQ(chain.body, "MZ served bytes\n");
        }
    }
    // The loop never reaches a file, so curl ends at its limit of 20 with 47.
    Fetch loop = curl({"--cacert", ca, "-L", "--max-redirs", "20", server.url(HttpsServer::redirectLoopPath())});
    EXPECT_EQ(loop.exitCode, 47);
}

TEST(HttpsServer, EmptySlowAndStalledAnswers) {
    ServedFolder folder;
    HttpsServer::writePatternFile(folder.dir / "large.bin", 300'000);
    HttpsServer server(folder.dir.path());
    const std::string ca = server.caFile().string();

    // -D - writes the response headers to stdout ahead of the body, which is why Content-Length is
    // looked for in body.
    Fetch empty = curl({"--cacert", ca, "-D", "-", "-w", "\n@@%{http_code} %{size_download}", server.url(HttpsServer::emptyPath())});
    EXPECT_EQ(empty.exitCode, 0);
    EXPECT_EQ(empty.info, "200 0");
    EXPECT_NE(empty.body.find("Content-Length: 0"), std::string::npos) << empty.body;

    // No time limit here: curl waits for the whole slow 300,000-byte file, which must arrive byte
    // for byte.
    Fetch slow = curl({"--cacert", ca, server.url(HttpsServer::slowPath("large.bin"))});
    EXPECT_EQ(slow.exitCode, 0);
    EXPECT_EQ(slow.body, fileText(folder.dir / "large.bin"));

    // The stalled body: its first bytes arrive, then nothing until the client gives up.
    Fetch stalledBody = curl({"--cacert", ca, "--max-time", "2", "-w", "\n@@%{http_code}",
                              server.url(HttpsServer::stalledBodyPath())});
    // 28 is curl's timeout after the 2 s limit. The test expects the 16 bytes that did arrive, and
    // a 200 from -w despite the timeout.
    EXPECT_EQ(stalledBody.exitCode, 28);
    EXPECT_EQ(stalledBody.body, "0123456789abcdef");
    EXPECT_EQ(stalledBody.info, "200");

    Fetch stalledHeaders = curl({"--cacert", ca, "--max-time", "2", server.url(HttpsServer::stalledHeadersPath())});
    EXPECT_EQ(stalledHeaders.exitCode, 28);
}

// The endless answers: headers with no length or with 1 TiB (or any length) announced, then the pattern of
// writePatternFile for as long as the client reads; a client that gives up leaves the server answering.
TEST(HttpsServer, EndlessBodies) {
    ServedFolder folder;
    // 1 << 20 bytes, 1 MiB, of the pattern serve as the reference the endless bodies are compared
    // with.
    HttpsServer::writePatternFile(folder.dir / "pattern.bin", 1 << 20);
    HttpsServer server(folder.dir.path());
    const std::string ca = server.caFile().string();

    Fetch unannounced = curl({"--cacert", ca, "-I", server.url(HttpsServer::endlessBodyPath())});
    EXPECT_EQ(unannounced.exitCode, 0);
    EXPECT_NE(unannounced.body.find(" 200"), std::string::npos) << unannounced.body;
    EXPECT_EQ(unannounced.body.find("Content-Length"), std::string::npos) << unannounced.body;
    Fetch announced = curl({"--cacert", ca, "-I", server.url(HttpsServer::endlessAnnouncedPath())});
    EXPECT_NE(announced.body.find("Content-Length: 1099511627776"), std::string::npos) << announced.body;
    // Announced as any length by GET, with HEAD answered as asked.
    using Head = HttpsServer::HeadAnswer;
    struct HeadCase {
        Head head;
        const char* status;
        bool length;
    } heads[] = {{Head::SameAsGet, " 200", true}, {Head::Refused, " 405", false}, {Head::NoLength, " 200", false}};
    for (const auto& h : heads) {
        // 100LL << 30 is 107374182400 bytes, the length looked for in both answers below.
        const std::string url = server.url(HttpsServer::endlessAnnouncedPath(100LL << 30, h.head));
        SCOPED_TRACE(url);
        Fetch head = curl({"--cacert", ca, "-I", url});
        EXPECT_NE(head.body.find(h.status), std::string::npos) << head.body;
        EXPECT_EQ(head.body.find("Content-Length: 107374182400") != std::string::npos, h.length) << head.body;
        // Whatever HEAD did, GET must announce the length. Headers go to stdout and the body to
        // /dev/null, and at 64K/s the 1 s limit ends the read with 28.
        Fetch get = curl({"--cacert", ca, "--max-time", "1", "--limit-rate", "64K", "-D", "-", "-o", "/dev/null", url});
        EXPECT_EQ(get.exitCode, 28);
        EXPECT_NE(get.body.find("Content-Length: 107374182400"), std::string::npos) << get.body;
    }

    const std::string pattern = fileText(folder.dir / "pattern.bin");
    for (const auto& path : {HttpsServer::endlessBodyPath(), HttpsServer::endlessAnnouncedPath()}) {
        SCOPED_TRACE(path);
        const fs::path out = folder.dir / "endless.out";
        // The body outlasts any wait: only the client's time limit ends it (reading slowly, so the file
        // stays small).
        Fetch endless = curl({"--cacert", ca, "--max-time", "2", "--limit-rate", "512K", "-o", out.string(), "-w",
                              "\n@@%{http_code}", server.url(path)});
        EXPECT_EQ(endless.exitCode, 28);
        EXPECT_EQ(endless.info, "200");
        const std::string got = fileText(out);
        EXPECT_GT(got.size(), 0u);
        // At 512K/s for at most 2 s, curl gets about 1 MiB, near pattern.bin's size. Only the
        // common prefix is compared, so either length is checked against the reference.
        const size_t compared = std::min(got.size(), pattern.size());
        EXPECT_TRUE(got.compare(0, compared, pattern, 0, compared) == 0) << "not the pattern";
    }
    // The stalled path still answering shows that the abandoned endless answers left the server
    // serving.
    Fetch after = curl({"--cacert", ca, "--max-time", "2", server.url(HttpsServer::stalledBodyPath())});
    EXPECT_EQ(after.body, "0123456789abcdef") << "the server still answers";
}

// The same file answers a byte range with 206 on its own path and with the whole file (200) on the
// path of a server that offers no ranges.
TEST(HttpsServer, ByteRangesOfferedAndNotOffered) {
    ServedFolder folder;
    HttpsServer::writePatternFile(folder.dir / "large.bin", 300'000);
    HttpsServer server(folder.dir.path());
    const std::string ca = server.caFile().string();
    const std::string whole = fileText(folder.dir / "large.bin");

    // The range 1000-1999 is inclusive: 1000 bytes from offset 1000, hence substr(1000, 1000) and
    // status 206.
    Fetch ranged = curl({"--cacert", ca, "-r", "1000-1999", "-w", "\n@@%{http_code}", server.url("large.bin")});
    EXPECT_EQ(ranged.info, "206");
    EXPECT_EQ(ranged.body, whole.substr(1000, 1000));

    // noRangesPath advertises no Accept-Ranges, and a Range request on it gets the whole file with
    // 200.
    Fetch head = curl({"--cacert", ca, "-I", server.url(HttpsServer::noRangesPath("large.bin"))});
    EXPECT_EQ(head.body.find("Accept-Ranges"), std::string::npos) << head.body;
    Fetch unranged = curl({"--cacert", ca, "-r", "1000-1999", "-w", "\n@@%{http_code}",
                           server.url(HttpsServer::noRangesPath("large.bin"))});
    EXPECT_EQ(unranged.info, "200");
    EXPECT_EQ(unranged.body, whole);
}

TEST(HttpsServer, WrongHostCertificateIsRefused) {
    ServedFolder folder;
    // The certificate names a host other than the one url() uses, so verification fails with 60
    // even though the CA is trusted.
    HttpsServer server(folder.dir.path(), HttpsServerOptions{.wrongHostCertificate = true});
    const std::string path = "/files/Win10/x64/System32/msvcp140.dll";
    Fetch refused = curl({"--cacert", server.caFile().string(), server.url(path)});
    EXPECT_EQ(refused.exitCode, 60);
    // The certificate itself is sound: under the name it was made for, the same server is accepted.
    Fetch underItsName = curl({"--cacert", server.caFile().string(), "--resolve",
                               "wrong-host.invalid:" + std::to_string(server.port()) + ":127.0.0.1",
                               "https://wrong-host.invalid:" + std::to_string(server.port()) + path});
    EXPECT_EQ(underItsName.exitCode, 0);
    EXPECT_EQ(underItsName.body, "MZ served bytes\n");
}

TEST(HttpsServer, StopClosesThePorts) {
    ServedFolder folder;
    HttpsServer server(folder.dir.path());
    const std::string url = server.url("/files/Win10/x64/System32/msvcp140.dll");
    server.stop();
    Fetch after = curl({"--cacert", server.caFile().string(), url});
    EXPECT_EQ(after.exitCode, 7) << "connection refused";
    // A second stop on an already stopped server must do no harm, and the destructor still runs
    // after it.
    server.stop();
}

// An nginx that cannot start (here: its certificate is missing) is not waited for, and the error says why:
// its error log and how it ended.
TEST(HttpsServer, AServerThatCannotStartSaysWhy) {
    ServedFolder folder;
    const TestCa noCertificates{folder.dir / "no-ca"};
    try {
        HttpsServer server(folder.dir.path(), {}, noCertificates);
        FAIL() << "nginx started without its certificate";
    } catch (const std::runtime_error& e) {
        const std::string why = e.what();
        // The message must carry the server.pem complaint from the error log and nginx's exit code
        // 1.
        EXPECT_NE(why.find("server.pem"), std::string::npos) << why;
        EXPECT_NE(why.find("exit code 1"), std::string::npos) << why;
    }
}

// Run only as the child of the test below: starts a server and dies without running any destructor.
TEST(HttpsServer, DISABLED_AbandonedByItsProcess) {
    ServedFolder folder;
    // Allocated with new and never deleted, and _exit skips destructors, so nothing in this
    // process stops the server. The printed port tells the parent where to look.
    auto* server = new HttpsServer(folder.dir.path());
    std::cout << "port=" << server->port() << std::endl;
    ::_exit(0);
}

TEST(HttpsServer, EndsWhenItsProcessDiesWithoutCleaningUp) {
    platform::ProcessOptions child;
    // Re-runs this same test binary with a filter selecting only the disabled child test, plus the
    // flag that lets disabled tests run.
    child.program = std::filesystem::read_symlink("/proc/self/exe");
    child.arguments = {"--gtest_filter=HttpsServer.DISABLED_AbandonedByItsProcess", "--gtest_also_run_disabled_tests"};
    auto run = platform::runProcess(child);
    ASSERT_TRUE(run) << run.error();
    auto at = run->stdoutText.find("port=");
    ASSERT_NE(at, std::string::npos) << run->stdoutText << run->stderrText;
    // The port is the number right after the five characters of "port=".
    const int port = std::stoi(run->stdoutText.substr(at + 5));
    // The kill is asynchronous: look until the port refuses, for at most ten seconds.
    bool refused = false;
    // Exit code 7 means nothing listens any more. Any other outcome waits 10 ms and tries again.
    for (int i = 0; i < 1000 && !refused; ++i) {
        refused = curl({"--max-time", "5", "--cacert", TestCa::shared().rootCert().string(), "https://127.0.0.1:" + std::to_string(port) + "/"}).exitCode == 7;
        if (!refused) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_TRUE(refused) << "nginx outlived the process that started it";
}
