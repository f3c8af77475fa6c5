#pragma once
// One file download on a thread of its own: a probe of the address, then either several byte ranges at
// once (when the server offers ranges and the file is large enough) or one stream. The file is written
// at the path given; a failed or stopped download removes it before it reports its end.
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <string>
#include <thread>

#include "Ombrix.h"

namespace ombrix {

class Download {
public:
    // A download never writes more than this many bytes, so a body without end cannot fill the disk: a
    // length announced beyond it (by the probe or by the answer) fails the download before any byte is
    // written, and a stream whose length nobody announces fails once it passes it.
    static constexpr int64_t kMaxDownloadBytes = int64_t{1} << 30;

    Download(std::string url, std::filesystem::path file, int connections, int64_t maxBytes = kMaxDownloadBytes);
    // Stops and joins: no thread outlives its download.
    ~Download();
    Download(const Download&) = delete;
    Download& operator=(const Download&) = delete;

    bool start();
    void stop();
    void info(CURLDownloadInfo& out) const;

    // Below this size a file comes in one stream; each range is at least this long.
    static constexpr int64_t kMinRangeBytes = 1 << 20;

private:
    struct Probe {
        bool ok = false;
        int64_t size = -1;
        bool ranges = false;
        std::string url;   // after redirects
    };
    enum class End { Finished, Failed, Stopped, RangesRefused };

    void run();
    Probe probe();
    End fetchRanges(int fd, const std::string& url, int64_t size, int count);
    End fetchStream(int fd, const std::string& url);
    void fail(int32_t error);
    bool cancelled() const { return m_stop.load(std::memory_order_relaxed); }

    const std::string m_url;
    const std::filesystem::path m_file;
    const int m_connections;
    const int64_t m_maxBytes;
    std::atomic<int32_t> m_status{CURLDOWNLOAD_IDLE};
    std::atomic<bool> m_stop{false};
    std::atomic<int64_t> m_total{-1};
    std::atomic<int64_t> m_received{0};
    std::atomic<int32_t> m_error{0};
    std::atomic<int32_t> m_ranges{0};
    std::atomic<int64_t> m_startedNs{0};
    std::thread m_thread;
};

} // namespace ombrix
