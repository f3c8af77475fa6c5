/*
 * Runs nginx as a child process serving a folder over TLS and plain HTTP on two loopback ports,
 * with a StallServer behind the /_stall/ paths. The constructor picks free ports, writes
 * nginx.conf from Config into its state folder, starts nginx and polls until both ports are its
 * own. It retries with new ports only when nginx ended complaining that an address was in use.
 * stop, also run by the destructor, ends nginx and then the stall server. The static path helpers
 * build paths matching the location blocks in Config, so the two must change together.
 */
#include "testsupport/HttpsServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <optional>
#include <sstream>
#include <stdexcept>

#include "process/Process.h"
#include "testsupport/HttpsStallServer.h"

namespace testsupport {
namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// A port nobody listens on right now; another process may still take it first, so the start retries.
int freeLoopbackPort() {
    // Binding to port 0 lets the kernel choose a free port, read back with getsockname. The socket
    // is closed at once, so the port is only likely to stay free.
    int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    int port = 0;
    if (s >= 0 && ::bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
        ::getsockname(s, reinterpret_cast<sockaddr*>(&addr), &len) == 0)
        port = ntohs(addr.sin_port);
    if (s >= 0) ::close(s);
    if (port == 0) throw std::runtime_error("HTTPS server: no free port on 127.0.0.1");
    return port;
}

// True when anything accepts a TCP connection on the loopback port; no data is exchanged.
bool answers(int port) {
    int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(static_cast<uint16_t>(port));
    bool ok = s >= 0 && ::connect(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    if (s >= 0) ::close(s);
    return ok;
}

// True when the plain HTTP server on `port` answers /_server-id with `id`: it is this server, not another
// test's that took the same port first (ours then fails to start, but only after a while).
bool answersAs(int port, const std::string& id) {
    int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (s < 0) return false;
    // Two-second send and receive limits keep a listener that accepts but never answers from
    // hanging the startup poll.
    timeval limit{2, 0};
    ::setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    ::setsockopt(s, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(static_cast<uint16_t>(port));
    std::string answer;
    if (::connect(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
        // HTTP/1.0 makes the server close after its answer, so the receive loop ends at end of
        // stream.
        const std::string request = "GET /_server-id HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n";
        if (::send(s, request.data(), request.size(), MSG_NOSIGNAL) == ssize_t(request.size())) {
            char buf[1024];
            for (ssize_t n; (n = ::recv(s, buf, sizeof buf, 0)) > 0;) answer.append(buf, size_t(n));
        }
    }
    ::close(s);
    // The id must start the body, right after the blank line that ends the headers.
    return answer.find("\r\n\r\n" + id) != std::string::npos;
}

// How long nginx may take to serve once started.
constexpr std::chrono::seconds kStartLimit{120};

// Wraps the path in double quotes for nginx's config syntax; a quote inside the path is not
// escaped.
std::string quoted(const fs::path& p) { return "\"" + p.string() + "\""; }

std::string readText(const fs::path& file) {
    std::ifstream in(file);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Holds the state folder (pid, logs, temp files), the served root, the certificate and key, the
// TLS, plain and stall ports, and the /_slow/ rate in bytes per second.
struct Config {
    fs::path state, root, cert, key;
    int port, plainPort, stallPort, slowRate;

    std::string text() const {
        const fs::path tmp = state / "tmp";
        // Each /_chain/ redirect drops one x: hops-xx/f goes to hops-x/f, then to hops-/f, then to
        // /f, three redirects in all. /_server-id answers with the state folder's path, which
        // answersAs looks for. The aliases end in a slash, so /_slow/a serves root/a.
        std::ostringstream c;
        // One process, no workers: nothing to switch users for (the tests may run as root) and nothing
        // left behind when the test kills it.
        c << "daemon off;\nmaster_process off;\nworker_processes 1;\n"
          << "pid " << quoted(state / "nginx.pid") << ";\n"
          << "error_log " << quoted(state / "error.log") << " info;\n"
          << "events { worker_connections 512; }\n"
          << "http {\n"
          << "  access_log " << quoted(state / "access.log") << ";\n"
          << "  client_body_temp_path " << quoted(tmp / "body") << ";\n"
          << "  proxy_temp_path " << quoted(tmp / "proxy") << ";\n"
          << "  fastcgi_temp_path " << quoted(tmp / "fastcgi") << ";\n"
          << "  uwsgi_temp_path " << quoted(tmp / "uwsgi") << ";\n"
          << "  scgi_temp_path " << quoted(tmp / "scgi") << ";\n"
          << "  default_type application/octet-stream;\n  sendfile on;\n"
          << "  server {\n"
          << "    listen 127.0.0.1:" << port << " ssl;\n"
          << "    ssl_certificate " << quoted(cert) << ";\n"
          << "    ssl_certificate_key " << quoted(key) << ";\n"
          << "    root " << quoted(root) << ";\n"
          << "    location / { }\n"
          << "    location /_redirect-http/ { rewrite ^/_redirect-http/(.*)$ http://127.0.0.1:" << plainPort
          << "/$1 redirect; }\n"
          << "    location /_chain/ {\n"
          << "      rewrite ^/_chain/hops-x(x*)/(.*)$ /_chain/hops-$1/$2 redirect;\n"
          << "      rewrite ^/_chain/hops-/(.*)$ /$1 redirect;\n"
          << "    }\n"
          << "    location = /_loop { return 302 /_loop; }\n"
          << "    location = /_empty { return 200 \"\"; }\n"
          << "    location /_stall/ { proxy_pass http://127.0.0.1:" << stallPort
          << "; proxy_buffering off; proxy_http_version 1.1; proxy_read_timeout 1h; }\n"
          << "    location /_slow/ { alias " << quoted(root.string() + "/") << "; limit_rate " << slowRate << "; }\n"
          << "    location /_noranges/ { alias " << quoted(root.string() + "/") << "; max_ranges 0; }\n"
          << "    location /_nohead-405/ { alias " << quoted(root.string() + "/")
          << "; if ($request_method = HEAD) { return 405; } }\n"
          << "    location /_nohead-501/ { alias " << quoted(root.string() + "/")
          << "; if ($request_method = HEAD) { return 501; } }\n"
          << "  }\n"
          << "  server {\n"
          << "    listen 127.0.0.1:" << plainPort << ";\n"
          << "    root " << quoted(root) << ";\n"
          << "    location / { }\n"
          << "    location = /_server-id { return 200 " << quoted(state) << "; }\n"
          << "  }\n"
          << "}\n";
        return c.str();
    }
};

} // namespace

struct HttpsServer::Running {
    platform::Process process;
};

HttpsServer::HttpsServer(fs::path root, HttpsServerOptions options, const TestCa& ca)
    : m_root(fs::absolute(std::move(root))), m_ca(ca), m_state("https-server") {
    if (!fs::is_directory(m_root)) throw std::runtime_error("HTTPS server: no folder " + m_root.string());
    fs::create_directories(m_state / "tmp");
    // The stall server is created first because its port goes into the config.
    m_stall = std::make_unique<StallServer>();

    // Both listening ports start at 0 and are chosen anew on each attempt.
    Config config{m_state.path(), m_root,
                  options.wrongHostCertificate ? ca.wrongHostCert() : ca.serverCert(),
                  options.wrongHostCertificate ? ca.wrongHostKey() : ca.serverKey(),
                  0, 0, m_stall->port(), options.slowRate};
    const fs::path confFile = m_state / "nginx.conf";
    std::string lastError;
    for (int attempt = 0; attempt < 8; ++attempt) {
        config.port = freeLoopbackPort();
        // Both ports were free when picked, so the second may equal the first; it is drawn again
        // until they differ.
        do config.plainPort = freeLoopbackPort(); while (config.plainPort == config.port);
        {
            // The stream is closed at the end of this block, before nginx reads the file.
            std::ofstream(confFile, std::ios::trunc) << config.text();
        }
        // Removing the old log leaves only this attempt's messages to report.
        fs::remove(m_state / "error.log");
        platform::ProcessOptions start;
        start.program = "nginx";
        start.arguments = {"-p", m_state.path().string(), "-c", confFile.string(), "-e",
                           (m_state / "error.log").string()};
        // A test that dies without its destructors (a crash, a ctest timeout) must not leave nginx behind:
        // the kernel kills it when the thread that started it ends.
        if (platform::findInPath("setpriv")) {
            // With setpriv available, the command becomes setpriv --pdeathsig KILL -- nginx
            // followed by nginx's arguments.
            start.arguments.insert(start.arguments.begin(), {"--pdeathsig", "KILL", "--", "nginx"});
            start.program = "setpriv";
        }
        auto started = platform::Process::start(start);
        if (!started) throw std::runtime_error("HTTPS server: " + started.error());
        auto running = std::make_unique<Running>(Running{std::move(*started)});
        // On a loaded machine nginx may need long to start: it is waited for as long as it runs, up to a bound
        // well inside a test's own limit, and given up at once when it ended.
        const auto deadline = std::chrono::steady_clock::now() + kStartLimit;
        std::optional<platform::ExitStatus> exit;
        for (;;) {
            // The 10 ms wait serves both as the poll interval and as the check whether nginx has
            // already ended.
            if ((exit = running->process.waitFor(10ms))) break;
            // Both ports are bound by the one process before it serves either: the plain port answering with
            // this server's own id means the TLS port is ours too.
            if (answersAs(config.plainPort, config.state.string()) && answers(config.port)) {
                m_port = config.port;
                m_plainPort = config.plainPort;
                m_running = std::move(running);
                return;
            }
            if (std::chrono::steady_clock::now() >= deadline) break;
        }
        std::string how;
        if (exit) {
            how = "it ended with " + exit->describe();
        } else {
            // Terminating and then waiting reaps nginx and gives the status quoted in the message.
            running->process.terminate();
            how = "it was not serving after " + std::to_string(kStartLimit.count()) + " s and was ended (" +
                  running->process.wait().describe() + ")";
        }
        const std::string log = readText(m_state / "error.log");
        const std::string stderrText = running->process.stderrText();
        lastError = how + "; its error log: " + (log.empty() ? "(empty)" : log);
        if (!stderrText.empty()) lastError += "; its standard error: " + stderrText;
        // Only an early exit whose log or standard error mentions a port clash is retried with
        // fresh ports, for up to eight attempts. A timeout or any other failure ends the loop and
        // is thrown.
        if (!exit || (log + stderrText).find("Address already in use") == std::string::npos) break;
    }
    // Reports the failure of the last attempt.
    throw std::runtime_error("HTTPS server: nginx did not start: " + lastError);
}

HttpsServer::~HttpsServer() { stop(); }

// Terminating and then waiting reaps nginx before the object's members are destroyed. Resetting
// both pointers makes a second call do nothing.
void HttpsServer::stop() {
    if (m_running) {
        m_running->process.terminate();
        m_running->process.wait();
        m_running.reset();
    }
    m_stall.reset();
}

std::string HttpsServer::baseUrl() const { return "https://127.0.0.1:" + std::to_string(m_port); }

// A path without a leading slash gains one: url("a") is baseUrl() + "/a", and url("") is baseUrl()
// + "/".
std::string HttpsServer::url(std::string_view path) const {
    std::string p(path);
    if (p.empty() || p.front() != '/') p.insert(p.begin(), '/');
    return baseUrl() + p;
}

std::string HttpsServer::plainBaseUrl() const { return "http://127.0.0.1:" + std::to_string(m_plainPort); }

fs::path HttpsServer::caFile() const { return m_ca.rootCert(); }

// Zero once stop has released the stall server.
long long HttpsServer::endlessBytesSent() const { return m_stall ? m_stall->endlessBytesSent() : 0; }

std::string HttpsServer::errorLog() const { return readText(m_state / "error.log"); }

namespace {
// Strips every leading slash: "//a/b" becomes "a/b".
std::string_view withoutSlash(std::string_view file) {
    while (!file.empty() && file.front() == '/') file.remove_prefix(1);
    return file;
}
} // namespace

std::string HttpsServer::redirectToHttpPath(std::string_view file) {
    return "/_redirect-http/" + std::string(withoutSlash(file));
}

// Uses hops − 1 x's to match the _chain rewrites, so 3 gives /_chain/hops-xx/f, which redirects
// three times. Fewer than one hop gives the file's own path.
std::string HttpsServer::redirectChainPath(int hops, std::string_view file) {
    if (hops < 1) return "/" + std::string(withoutSlash(file));
    return "/_chain/hops-" + std::string(static_cast<size_t>(hops - 1), 'x') + "/" + std::string(withoutSlash(file));
}

// Maps the enum to a path segment: (1000, Refused) gives /_stall/endless-length/1000/405.
std::string HttpsServer::endlessAnnouncedPath(long long bytes, HeadAnswer head) {
    const char* answer = head == HeadAnswer::Refused ? "405" : head == HeadAnswer::NoLength ? "silent" : "same";
    return "/_stall/endless-length/" + std::to_string(bytes) + "/" + answer;
}

std::string HttpsServer::slowPath(std::string_view file) { return "/_slow/" + std::string(withoutSlash(file)); }

std::string HttpsServer::noRangesPath(std::string_view file) {
    return "/_noranges/" + std::string(withoutSlash(file));
}

std::string HttpsServer::headRefusedPath(int status, std::string_view file) {
    // Only these two statuses have location blocks in the config.
    if (status != 405 && status != 501) throw std::invalid_argument("HEAD is refused with 405 or 501 only");
    return "/_nohead-" + std::to_string(status) + "/" + std::string(withoutSlash(file));
}

void HttpsServer::writePatternFile(const fs::path& file, std::uintmax_t size) {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    // The block holds 251 × 256 = 64256 bytes of i mod 251. Because its length is a multiple of
    // 251, the pattern continues across blocks and byte k of the file is k mod 251.
    std::string block(251 * 256, '\0');
    for (size_t i = 0; i < block.size(); ++i) block[i] = static_cast<char>(i % 251);
    for (std::uintmax_t written = 0; written < size;) {
        // The last write is cut short to what remains; a size of 0 leaves an empty file.
        const auto n = static_cast<std::streamsize>(std::min<std::uintmax_t>(block.size(), size - written));
        out.write(block.data(), n);
        written += static_cast<std::uintmax_t>(n);
    }
    // Flushing before the check catches failures of buffered writes and of opening the file.
    if (!out.flush()) throw std::runtime_error("cannot write " + file.string());
}

} // namespace testsupport
