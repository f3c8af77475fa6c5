/*
 * Runs a loopback HTTP server on its own thread that reads requests and then answers them only
 * partly, not at all, or with a body that does not end. The constructor binds a port chosen by the
 * kernel and starts run(). run() polls a wake pipe, the listening socket and every client. Once a
 * client's request headers are complete they go to answer(), which may send a partial reply or
 * mark the client endless; after that, each POLLOUT on that client drives sendEndless(). The
 * destructor writes to the wake pipe, joins the thread and only then closes the sockets, so
 * m_clients is only ever touched by one thread at a time.
 */
#include "testsupport/HttpsStallServer.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <stdexcept>

namespace testsupport {

StallServer::StallServer() {
    m_listen = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the kernel pick a free port; getsockname below reads the chosen one back into
    // addr.
    addr.sin_port = 0;
    socklen_t len = sizeof addr;
    if (m_listen < 0 || ::bind(m_listen, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::listen(m_listen, 64) != 0 || ::getsockname(m_listen, reinterpret_cast<sockaddr*>(&addr), &len) != 0 ||
        ::pipe2(m_wake, O_CLOEXEC) != 0) {
        if (m_listen >= 0) ::close(m_listen);
        throw std::runtime_error("stall server: cannot listen on 127.0.0.1");
    }
    m_port = ntohs(addr.sin_port);
    // The thread starts last, once every descriptor exists, because run() polls m_listen and
    // m_wake from its first pass.
    m_thread = std::thread([this] { run(); });
}

StallServer::~StallServer() {
    char stop = 1;
    // Retries only on EINTR; any byte makes fds[0] readable, and that ends run().
    while (::write(m_wake[1], &stop, 1) < 0 && errno == EINTR) {
    }
    // The thread is joined before any descriptor is closed, so it never polls or sends on a closed
    // one.
    m_thread.join();
    for (auto& c : m_clients) ::close(c.fd);
    ::close(m_listen);
    ::close(m_wake[0]);
    ::close(m_wake[1]);
}

namespace {

// The pattern of HttpsServer::writePatternFile (byte k is k % 251), long enough to send from any phase.
const std::string& patternBlock() {
    // The block holds 1024 pattern periods plus one more, so a send from any phase 0..250 still
    // has 251*1024 bytes: phase 250 plus 257024 ends at 257274, inside the 257275 bytes.
    static const std::string block = [] {
        std::string b(251 * 1024 + 251, '\0');
        for (size_t i = 0; i < b.size(); ++i) b[i] = static_cast<char>(i % 251);
        return b;
    }();
    return block;
}

} // namespace

void StallServer::answer(Client& client) {
    const std::string& r = client.request;
    // Request line "GET /p HTTP/1.1": the method runs up to the first space and the path lies
    // between the first and second spaces. A line with no second space gives an empty path, which
    // matches no case and gets no reply.
    const size_t methodEnd = r.find(' ');
    const std::string method = r.substr(0, methodEnd);
    const size_t pathEnd = methodEnd == std::string::npos ? std::string::npos : r.find(' ', methodEnd + 1);
    const std::string path =
        pathEnd == std::string::npos ? std::string() : r.substr(methodEnd + 1, pathEnd - methodEnd - 1);
    std::string reply;
    const bool cutShort = method == "GET" && path == "/_stall/short";
    // Any path below an endless one is endless too, so a client that builds its own file addresses can
    // be pointed at it.
    auto under = [&path](const std::string& base) { return path == base || path.rfind(base + "/", 0) == 0; };
    // "/_stall/endless-length/<bytes>/<head>": announced as <bytes>, HEAD answered as <head> says ("same":
    // as GET, "405": refused, "silent": with no length).
    long long announced = under("/_stall/endless-announced") ? 1099511627776LL : -1;
    std::string head = "same";
    // Example: "/_stall/endless-length/5000/silent" gives rest "5000/silent", announced 5000 and
    // head "silent". With no second segment, head stays "same"; a length that is not a number
    // parses as 0.
    if (path.rfind("/_stall/endless-length/", 0) == 0) {
        const std::string rest = path.substr(std::string("/_stall/endless-length/").size());
        const size_t slash = rest.find('/');
        announced = std::atoll(rest.substr(0, slash).c_str());
        if (slash != std::string::npos) head = rest.substr(slash + 1, rest.find('/', slash + 1) - slash - 1);
    }
    const bool endless = announced >= 0 || under("/_stall/endless");
    // These headers promise 1,000,000 bytes of body, but only 16 bytes follow.
    if (cutShort || (method == "GET" && path == "/_stall/body"))
        reply = "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\nContent-Length: 1000000\r\n\r\n"
                "0123456789abcdef";
    if (endless && method == "HEAD" && head == "405") {
        reply = "HTTP/1.1 405 Method Not Allowed\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
    } else if (endless && (method == "GET" || method == "HEAD")) {
        reply = "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\nConnection: close\r\n";
        if (announced >= 0 && (method == "GET" || head != "silent"))
            reply += "Content-Length: " + std::to_string(announced) + "\r\n";
        reply += "\r\n";
        // Only GET streams a body; HEAD has had its headers and is shut for writing below.
        client.endless = method == "GET";
    }
    // "/_stall/headers" and anything else: accepted, read, never answered.
    if (!reply.empty()) (void)!::send(client.fd, reply.data(), reply.size(), MSG_NOSIGNAL);
    // The peer sees the end of the stream long before the announced length (or, after HEAD, at once).
    if (cutShort || (endless && !client.endless)) ::shutdown(client.fd, SHUT_WR);
    client.answered = true;
}

void StallServer::sendEndless(Client& client) {
    const std::string& block = patternBlock();
    // The phase keeps byte k of the stream equal to k % 251 across partial sends: after 300 bytes,
    // sending resumes at block offset 49.
    const size_t phase = static_cast<size_t>(client.sent % 251);
    // Near the cap, only the remainder is asked for, so client.sent stops exactly at kEndlessCap.
    const size_t want = static_cast<size_t>(std::min<long long>(251 * 1024, kEndlessCap - client.sent));
    const ssize_t n = ::send(client.fd, block.data() + phase, want, MSG_NOSIGNAL | MSG_DONTWAIT);
    // The socket is full or the call was interrupted: nothing was sent, and the next POLLOUT
    // retries.
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return;
    if (n < 0) {   // the peer went away
        ::close(client.fd);
        client.fd = -1;
        return;
    }
    client.sent += n;
    // Atomic total, read from other threads through endlessBytesSent().
    m_endlessSent += n;
    if (client.sent >= kEndlessCap) {
        ::shutdown(client.fd, SHUT_WR);
        // Clearing endless drops POLLOUT from the next poll set; the connection stays open for
        // reads until the peer closes it.
        client.endless = false;
    }
}

void StallServer::run() {
    for (;;) {
        // The set is rebuilt on every pass. Entry i + 2 matches m_clients[i] because clients are
        // only removed and added after the loop below.
        std::vector<pollfd> fds{{m_wake[0], POLLIN, 0}, {m_listen, POLLIN, 0}};
        for (auto& c : m_clients)
            fds.push_back({c.fd, static_cast<short>(c.endless ? POLLIN | POLLOUT : POLLIN), 0});
        if (::poll(fds.data(), fds.size(), -1) < 0) {
            if (errno == EINTR) continue;
            return;
        }
        // A readable wake pipe means the destructor asked the thread to stop.
        if (fds[0].revents) return;
        for (size_t i = 2; i < fds.size(); ++i) {
            if (!fds[i].revents) continue;
            Client& c = m_clients[i - 2];
            if (c.endless && (fds[i].revents & POLLOUT)) {
                sendEndless(c);
                // After a send, recv runs only if the socket also reported input, hang-up or
                // error. A client closed by sendEndless (fd -1) skips recv.
                if (c.fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            }
            char buffer[4096];
            ssize_t n = ::recv(c.fd, buffer, sizeof buffer, MSG_DONTWAIT);
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) continue;
            // n == 0 is an orderly end of stream from the peer.
            if (n <= 0) {  // the peer went away
                ::close(c.fd);
                c.fd = -1;
                continue;
            }
            // Once a client is answered, further input is read and dropped, so only a close by the
            // peer ends the connection.
            if (c.answered) continue;
            c.request.append(buffer, static_cast<size_t>(n));
            if (c.request.find("\r\n\r\n") != std::string::npos) answer(c);
        }
        // Closed clients are removed only here, after the loop, so during it the indices into
        // m_clients stayed aligned with fds.
        std::erase_if(m_clients, [](const Client& c) { return c.fd < 0; });
        if (fds[1].revents) {
            int client = ::accept4(m_listen, nullptr, nullptr, SOCK_CLOEXEC);
            if (client >= 0) m_clients.push_back(Client{client, {}, false, false, 0});
        }
    }
}

} // namespace testsupport
