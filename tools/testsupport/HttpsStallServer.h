#pragma once
// A plain-HTTP server on 127.0.0.1 that never finishes an answer: "/_stall/body" gets its headers and the
// first 16 bytes of a 1,000,000-byte body, "/_stall/short" the same and then the end of the stream,
// "/_stall/headers" gets nothing. Other connections stay open until the server stops. The HTTPS server
// passes these paths through to it.
#include <string>
#include <thread>
#include <vector>

namespace testsupport {

class StallServer {
public:
    StallServer();  // throws std::runtime_error when it cannot listen
    ~StallServer();
    StallServer(const StallServer&) = delete;
    StallServer& operator=(const StallServer&) = delete;

    int port() const { return m_port; }

private:
    struct Client {
        int fd = -1;
        std::string request;
        bool answered = false;
    };
    void run();
    static void answer(Client& client);

    int m_listen = -1;
    int m_wake[2] = {-1, -1};
    int m_port = 0;
    std::vector<Client> m_clients;  // used by the server thread only
    std::thread m_thread;
};

} // namespace testsupport
