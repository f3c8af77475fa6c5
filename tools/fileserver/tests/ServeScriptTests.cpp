#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <signal.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <utility>

#include "process/Process.h"
#include "testsupport/TempDir.h"

namespace fs = std::filesystem;

namespace {

int freePort() {
    int s = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    ::bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::getsockname(s, reinterpret_cast<sockaddr*>(&addr), &len);
    ::close(s);
    return ntohs(addr.sin_port);
}

// Runs a program to its end; one that has not ended within a limit only a fault reaches is ended.
platform::ProcessOutput run(const std::string& program, std::vector<std::string> arguments) {
    platform::ProcessOptions o;
    o.program = program;
    o.arguments = std::move(arguments);
    auto out = platform::runProcess(o, std::chrono::minutes(3));
    EXPECT_TRUE(out) << out.error();
    if (out) {
        EXPECT_FALSE(out->timedOut) << "timed out waiting for " << program << " to end";
    }
    return out ? *out : platform::ProcessOutput{};
}

// Starts serve.sh on a free port; the port, and the script's output. Another test's server may take the
// port between its choice and nginx's start: nginx then fails with "Address already in use", and a new
// port is tried.
std::pair<int, platform::ProcessOutput> startOnAFreePort(const std::string& script, const std::string& root,
                                                         const std::string& state) {
    int port = 0;
    platform::ProcessOutput started;
    for (int attempt = 0; attempt < 8; ++attempt) {
        port = freePort();
        started = run(script, {root, std::to_string(port), state});
        if (started.status.success() || started.stderrText.find("Address already in use") == std::string::npos) break;
    }
    return {port, started};
}

// The value of NAME='value' in the script's output.
std::string valueOf(const std::string& output, const std::string& name) {
    auto at = output.find(name + "='");
    if (at == std::string::npos) return {};
    at += name.size() + 2;
    return output.substr(at, output.find('\'', at) - at);
}

} // namespace

TEST(ServeScript, StartsServesAndStops) {
    testsupport::TempDir dir("serve-script");
    dir.writeFile("root/DllFiles/Win10/x64/System32/d3dx9_43.dll", "demo bytes");
    const std::string script = std::string(TOVREL_SOURCE_DIR) + "/tools/fileserver/serve.sh";
    const std::string state = (dir / "state").string();
    const auto [port, started] = startOnAFreePort(script, (dir / "root").string(), state);
    ASSERT_TRUE(started.status.success()) << started.stderrText;
    const std::string base = valueOf(started.stdoutText, "TOVREL_FILE_SERVER");
    const std::string ca = valueOf(started.stdoutText, "TOVREL_CA_FILE");
    EXPECT_EQ(base, "https://127.0.0.1:" + std::to_string(port));
    EXPECT_TRUE(fs::exists(ca)) << started.stdoutText;
    EXPECT_EQ(valueOf(started.stdoutText, "TOVREL_TRUST_ROOTS"), ca);

    const std::string url = base + "/DllFiles/Win10/x64/System32/d3dx9_43.dll";
    auto fetched = run("curl", {"--silent", "--noproxy", "*", "--cacert", ca, url});
    EXPECT_EQ(fetched.status.code, 0);
    EXPECT_EQ(fetched.stdoutText, "demo bytes");
    auto untrusted = run("curl", {"--silent", "--noproxy", "*", "--cacert", "/etc/ssl/certs/ca-certificates.crt", url});
    EXPECT_EQ(untrusted.status.code, 60);

    auto stopped = run(script, {"stop", state});
    EXPECT_TRUE(stopped.status.success()) << stopped.stderrText;
    auto after = run("curl", {"--silent", "--noproxy", "*", "--cacert", ca, url});
    EXPECT_EQ(after.status.code, 7) << "connection refused once stopped";

    auto bad = run(script, {(dir / "root").string(), "not-a-port", state});
    EXPECT_EQ(bad.status.code, 2);
}

TEST(ServeScript, StopLeavesAProcessThatIsNotItsServerAlone) {
    // A stale pid file whose pid now belongs to somebody else.
    testsupport::TempDir dir("serve-stale");
    platform::ProcessOptions sleeper;
    sleeper.program = "sleep";
    sleeper.arguments = {"600"};
    auto other = platform::Process::start(sleeper);
    ASSERT_TRUE(other) << other.error();
    dir.writeFile("state/nginx.pid", std::to_string(other->pid()) + "\n");
    auto stopped = run(std::string(TOVREL_SOURCE_DIR) + "/tools/fileserver/serve.sh", {"stop", (dir / "state").string()});
    EXPECT_TRUE(stopped.status.success()) << stopped.stderrText;
    // Still ours to end: it dies of our SIGKILL, not of a SIGTERM from the script.
    other->terminate();
    EXPECT_EQ(other->wait().signal, SIGKILL);
    EXPECT_FALSE(fs::exists(dir / "state/nginx.pid"));
}
