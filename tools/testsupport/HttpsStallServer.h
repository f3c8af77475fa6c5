#pragma once
// A plain-HTTP server on 127.0.0.1 that never finishes an answer: "/_stall/body" gets its headers and the
// first 16 bytes of a 1,000,000-byte body, "/_stall/short" the same and then the end of the stream,
// "/_stall/headers" gets nothing. "/_stall/endless" and every path below it get a body that does not end,
// with no length ("/_stall/endless-announced" and below: announced as 1 TiB; "/_stall/endless-length/<bytes>/
// <head>" and below: announced as <bytes>), sent as fast as the peer takes it until the peer goes away, at the
// latest after kEndlessCap bytes; HEAD there gets the headers (under "endless-length", as <head> says: "same",
// "405" for a refusal, "silent" for no length).
// Other connections stay open until the server stops. The HTTPS server passes these paths through to it.
#include <atomic>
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

    // An endless body ends here even when its peer never goes away.
    static constexpr long long kEndlessCap = 2LL << 30;
    // Bytes of endless bodies handed to the network so far, all connections together.
    long long endlessBytesSent() const { return m_endlessSent.load(); }

private:
    struct Client {
        int fd = -1;
        std::string request;
        bool answered = false;
        bool endless = false;     // sending an endless body
        long long sent = 0;       // of the endless body
    };
    void run();
    static void answer(Client& client);
    void sendEndless(Client& client);

    int m_listen = -1;
    int m_wake[2] = {-1, -1};
    int m_port = 0;
    std::vector<Client> m_clients;  // used by the server thread only
    std::atomic<long long> m_endlessSent{0};
    std::thread m_thread;
};

} // namespace testsupport
