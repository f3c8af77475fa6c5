#include "testsupport/HttpsStallServer.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>

namespace testsupport {

StallServer::StallServer() {
    m_listen = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = 0;
    socklen_t len = sizeof addr;
    if (m_listen < 0 || ::bind(m_listen, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::listen(m_listen, 64) != 0 || ::getsockname(m_listen, reinterpret_cast<sockaddr*>(&addr), &len) != 0 ||
        ::pipe2(m_wake, O_CLOEXEC) != 0) {
        if (m_listen >= 0) ::close(m_listen);
        throw std::runtime_error("stall server: cannot listen on 127.0.0.1");
    }
    m_port = ntohs(addr.sin_port);
    m_thread = std::thread([this] { run(); });
}

StallServer::~StallServer() {
    char stop = 1;
    while (::write(m_wake[1], &stop, 1) < 0 && errno == EINTR) {
    }
    m_thread.join();
    for (auto& c : m_clients) ::close(c.fd);
    ::close(m_listen);
    ::close(m_wake[0]);
    ::close(m_wake[1]);
}

void StallServer::answer(Client& client) {
    std::string reply;
    const bool cutShort = client.request.rfind("GET /_stall/short", 0) == 0;
    if (cutShort || client.request.rfind("GET /_stall/body", 0) == 0)
        reply = "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\nContent-Length: 1000000\r\n\r\n"
                "0123456789abcdef";
    // "/_stall/headers" and anything else: accepted, read, never answered.
    if (!reply.empty()) (void)!::send(client.fd, reply.data(), reply.size(), MSG_NOSIGNAL);
    // The peer sees the end of the stream long before the announced length.
    if (cutShort) ::shutdown(client.fd, SHUT_WR);
    client.answered = true;
}

void StallServer::run() {
    for (;;) {
        std::vector<pollfd> fds{{m_wake[0], POLLIN, 0}, {m_listen, POLLIN, 0}};
        for (auto& c : m_clients) fds.push_back({c.fd, POLLIN, 0});
        if (::poll(fds.data(), fds.size(), -1) < 0) {
            if (errno == EINTR) continue;
            return;
        }
        if (fds[0].revents) return;
        for (size_t i = 2; i < fds.size(); ++i) {
            if (!fds[i].revents) continue;
            Client& c = m_clients[i - 2];
            char buffer[4096];
            ssize_t n = ::recv(c.fd, buffer, sizeof buffer, 0);
            if (n <= 0) {  // the peer went away
                ::close(c.fd);
                c.fd = -1;
                continue;
            }
            if (c.answered) continue;
            c.request.append(buffer, static_cast<size_t>(n));
            if (c.request.find("\r\n\r\n") != std::string::npos) answer(c);
        }
        std::erase_if(m_clients, [](const Client& c) { return c.fd < 0; });
        if (fds[1].revents) {
            int client = ::accept4(m_listen, nullptr, nullptr, SOCK_CLOEXEC);
            if (client >= 0) m_clients.push_back(Client{client, {}, false});
        }
    }
}

} // namespace testsupport
