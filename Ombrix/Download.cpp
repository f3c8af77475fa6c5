/*
 * Runs one download on a worker thread. run probes the address with a HEAD request, opens and
 * truncates the target file, and then fetches either several byte ranges on parallel threads or
 * one stream, removing the file on any end but Finished. Each request owns a Sink that its header,
 * body and progress callbacks share through libcurl's user pointers. The body callback checks the
 * status once, holds the body to the expected length and the ceiling, and writes with pwrite at
 * the Sink's offset. Counters, the total, the first error and the status are atomics that info
 * reads from other threads, and the status is stored last.
 */
#include "Download.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <memory>
#include <system_error>
#include <vector>

#include "Transfer.h"

namespace ombrix {

namespace {

// Steady clock, so only differences between two readings carry meaning.
int64_t nowNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// pwrite takes its own offset, so range threads share one descriptor without a shared file
// position. Short writes loop on, EINTR retries, and any other error or a zero-byte write returns
// false.
bool writeAll(int fd, const char* data, size_t size, int64_t offset) {
    while (size > 0) {
        const ssize_t n = ::pwrite(fd, data, size, offset);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        data += n;
        size -= static_cast<size_t>(n);
        offset += n;
    }
    return true;
}

// Bounded by `length` because header data from libcurl is not zero-terminated.
bool startsWithNoCase(const char* text, size_t length, const char* prefix) {
    const size_t n = std::strlen(prefix);
    return length >= n && ::strncasecmp(text, prefix, n) == 0;
}

// What one request writes and where; shared by the range and the stream paths.
struct Sink {
    // Set by attach; the body callback reads the response code through it.
    CURL* curl = nullptr;
    int fd = -1;
    int64_t offset = 0;          // where the answer's first byte goes
    int64_t length = -1;         // bytes expected; -1 when unknown
    int64_t maxBytes = -1;       // the most bytes of the answer, announced or not; -1: no limit
    long expectedCode = 200;
    // Bytes already in the file, which also gives the position of the next block: offset +
    // written.
    int64_t written = 0;
    long refusedCode = 0;        // the answer's status when it was not the expected one
    // Only the final answer's header counts, because headerLine clears this at each status line.
    bool contentRangeOk = false;
    bool ioError = false;
    bool tooLarge = false;       // the answer announced more than `maxBytes`
    // Set once the first block has passed the status check, so the check runs once per answer.
    bool checked = false;
    std::atomic<int64_t>* received = nullptr;
    std::atomic<int64_t>* total = nullptr;      // a stream without a probed size learns it from its answer
    const std::atomic<bool>* stop = nullptr;
    const std::atomic<bool>* abort = nullptr;   // another range has failed
};

// Called once per header line, for every answer of a redirect chain. For offset 1048576 and length
// 1048576 only "bytes 1048576-2097151/..." passes.
size_t headerLine(char* data, size_t size, size_t count, void* user) {
    auto* sink = static_cast<Sink*>(user);
    const size_t bytes = size * count;
    if (startsWithNoCase(data, bytes, "HTTP/")) sink->contentRangeOk = false;
    if (sink->expectedCode == 206 && startsWithNoCase(data, bytes, "content-range:")) {
        // "bytes first-last/total": the server must send exactly the range asked for.
        const std::string value(data + 14, bytes - 14);
        // The prefix test guaranteed at least 14 bytes, the length of "content-range:". If both
        // numbers do not parse, contentRangeOk stays false and the first body block is refused.
        long long first = -1, last = -1;
        if (std::sscanf(value.c_str(), " bytes %lld-%lld/", &first, &last) == 2)
            sink->contentRangeOk = first == sink->offset && last == sink->offset + sink->length - 1;
    }
    // Returning fewer bytes than given would abort the transfer.
    return bytes;
}

size_t writeBody(char* data, size_t size, size_t count, void* user) {
    auto* sink = static_cast<Sink*>(user);
    const size_t bytes = size * count;
    // Returning 0 makes libcurl end with CURLE_WRITE_ERROR. refusedCode keeps the real status, so
    // the caller reports that status instead of a write error.
    if (!sink->checked) {
        long code = 0;
        curl_easy_getinfo(sink->curl, CURLINFO_RESPONSE_CODE, &code);
        if (code != sink->expectedCode || (sink->expectedCode == 206 && !sink->contentRangeOk)) {
            sink->refusedCode = code;
            return 0;
        }
        sink->checked = true;
        // Only a stream passes `total`. When the probe found no size, the answer's Content-Length
        // becomes both the total and the expected length.
        if (sink->total && sink->total->load() < 0) {
            curl_off_t announced = -1;
            curl_easy_getinfo(sink->curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &announced);
            if (announced >= 0) {
                // Refused at its first block, before any byte of it is written.
                if (sink->maxBytes >= 0 && announced > sink->maxBytes) {
                    sink->tooLarge = true;
                    return 0;
                }
                sink->total->store(announced);
                sink->length = announced;
            }
        }
    }
    // Range of 1048576 bytes with 1048000 written and a block of 1000: 1049000 > 1048576, so the
    // write fails.
    if (sink->length >= 0 && sink->written + static_cast<int64_t>(bytes) > sink->length) {
        sink->ioError = true;   // more than the range or the announced length
        return 0;
    }
    // Counted here: the library's own size limit does not hold against a body of unannounced length on
    // the libcurl of the supported systems.
    if (sink->length < 0 && sink->maxBytes >= 0 && static_cast<int64_t>(bytes) > sink->maxBytes - sink->written) {
        sink->ioError = true;
        return 0;
    }
    if (!writeAll(sink->fd, data, bytes, sink->offset + sink->written)) {
        sink->ioError = true;
        return 0;
    }
    sink->written += static_cast<int64_t>(bytes);
    // Relaxed because it is only a progress counter for info.
    sink->received->fetch_add(static_cast<int64_t>(bytes), std::memory_order_relaxed);
    return bytes;
}

// libcurl calls this often during a transfer and about once a second while nothing arrives, so a stop
// is seen on a quiet connection too.
int onProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    // A non-zero return ends the transfer with CURLE_ABORTED_BY_CALLBACK. `abort` is null on the
    // probe and the stream.
    auto* sink = static_cast<Sink*>(user);
    return sink->stop->load(std::memory_order_relaxed) || (sink->abort && sink->abort->load()) ? 1 : 0;
}

// The Sink must outlive curl_easy_perform on this handle. Without NOPROGRESS 0, libcurl never
// calls the progress callback.
void attach(Transfer& transfer, Sink& sink) {
    sink.curl = transfer.handle();
    curl_easy_setopt(sink.curl, CURLOPT_HEADERFUNCTION, &headerLine);
    curl_easy_setopt(sink.curl, CURLOPT_HEADERDATA, static_cast<void*>(&sink));
    curl_easy_setopt(sink.curl, CURLOPT_WRITEFUNCTION, &writeBody);
    curl_easy_setopt(sink.curl, CURLOPT_WRITEDATA, static_cast<void*>(&sink));
    curl_easy_setopt(sink.curl, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(sink.curl, CURLOPT_XFERINFOFUNCTION, &onProgress);
    curl_easy_setopt(sink.curl, CURLOPT_XFERINFODATA, static_cast<void*>(&sink));
}

struct ProbeHeaders {
    bool acceptRanges = false;
};

// The status line resets the flag, so only the final answer's Accept-Ranges counts.
// "accept-ranges:" is also 14 bytes long, and a value such as "none" yields false.
size_t probeHeader(char* data, size_t size, size_t count, void* user) {
    auto* headers = static_cast<ProbeHeaders*>(user);
    const size_t bytes = size * count;
    if (startsWithNoCase(data, bytes, "HTTP/")) headers->acceptRanges = false;   // a redirect's answer
    if (startsWithNoCase(data, bytes, "accept-ranges:")) {
        std::string value(data + 14, bytes - 14);
        headers->acceptRanges = value.find("bytes") != std::string::npos;
    }
    return bytes;
}

} // namespace

// 0 connections becomes 1 and 40 becomes 16.
Download::Download(std::string url, std::filesystem::path file, int connections, int64_t maxBytes)
    : m_url(std::move(url)),
      m_file(std::move(file)),
      m_connections(std::clamp(connections, 1, 16)),
      m_maxBytes(maxBytes) {}

// m_stop reaches the worker through the progress callback, so the join does not wait out a
// transfer.
Download::~Download() {
    stop();
    if (m_thread.joinable()) m_thread.join();
}

bool Download::start() {
    int32_t idle = CURLDOWNLOAD_IDLE;
    // The exchange from IDLE allows one start per object, and a stop before start has already
    // moved the status to STOPPED.
    if (cancelled() || !m_status.compare_exchange_strong(idle, CURLDOWNLOAD_RUNNING)) return false;
    // Set before the thread starts, so the average rate includes the probe.
    m_startedNs = nowNs();
    try {
        m_thread = std::thread([this] { run(); });
    } catch (const std::system_error&) {
        m_status = CURLDOWNLOAD_FAILED;
        return false;
    }
    return true;
}

void Download::stop() {
    m_stop = true;
    // Never started: there is no worker to report the stop.
    int32_t idle = CURLDOWNLOAD_IDLE;
    // Changes only an IDLE status. A running download reports its stop from run.
    m_status.compare_exchange_strong(idle, CURLDOWNLOAD_STOPPED);
}

void Download::info(CURLDownloadInfo& out) const {
    out = {};
    out.size = sizeof(CURLDownloadInfo);
    out.status = m_status.load(std::memory_order_acquire);
    out.totalBytes = m_total.load();
    out.receivedBytes = m_received.load();
    out.error = m_error.load();
    out.ranges = m_ranges.load();
    // A finished download shows 100 even with an unknown total. Otherwise 524288 of 2097152 gives
    // 25, and an unknown or zero total leaves 0.
    if (out.status == CURLDOWNLOAD_FINISHED)
        out.percent = 100.0;
    else if (out.totalBytes > 0)
        out.percent = std::min(100.0, 100.0 * static_cast<double>(out.receivedBytes) / static_cast<double>(out.totalBytes));
    const int64_t started = m_startedNs.load();
    // 0 before start, so no rate is reported until then.
    const double seconds = started ? static_cast<double>(nowNs() - started) / 1e9 : 0.0;
    if (seconds > 0) out.bytesPerSecond = static_cast<int64_t>(static_cast<double>(out.receivedBytes) / seconds);
}

void Download::fail(int32_t error) {
    // Keeps the first error reported, and later ones are dropped.
    if (m_error.load() == 0) m_error = error;
}

// A HEAD request through NOBODY. The Sink supplies only the counter and stop flag the progress
// callback needs, and probeHeader replaces attach's header callback. Only a transport error leaves
// `ok` false.
Download::Probe Download::probe() {
    Probe result;
    Transfer transfer(m_url);
    if (!transfer.ok()) return result;
    ProbeHeaders headers;
    Sink sink;
    sink.received = &m_received;
    sink.stop = &m_stop;
    attach(transfer, sink);
    curl_easy_setopt(transfer.handle(), CURLOPT_NOBODY, 1L);
    curl_easy_setopt(transfer.handle(), CURLOPT_HEADERFUNCTION, &probeHeader);
    curl_easy_setopt(transfer.handle(), CURLOPT_HEADERDATA, static_cast<void*>(&headers));
    const CURLcode code = curl_easy_perform(transfer.handle());
    if (code != CURLE_OK) {
        fail(code);
        return result;
    }
    // A server may refuse HEAD (405, 501) or answer it otherwise than GET: the probe only tells whether
    // ranges are on offer, so without a usable one the file comes in one stream, whose GET reports the
    // server's real answer.
    result.ok = true;
    result.url = m_url;
    // Any status but 200 leaves size -1 and no ranges, so run takes one stream.
    if (transfer.responseCode() != 200) return result;
    curl_off_t length = -1;
    curl_easy_getinfo(transfer.handle(), CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
    char* effective = nullptr;
    curl_easy_getinfo(transfer.handle(), CURLINFO_EFFECTIVE_URL, &effective);
    result.size = length;
    // Ranges need a known, positive length to split.
    result.ranges = headers.acceptRanges && length > 0;
    // The address after redirects, so range requests skip the redirect chain.
    result.url = effective ? effective : m_url;
    return result;
}

// Splits `size` into `count` equal steps, and the last range takes the remainder. Size 10 with
// count 3 gives offsets 0, 3 and 6 with lengths 3, 3 and 4.
Download::End Download::fetchRanges(int fd, const std::string& url, int64_t size, int count) {
    // Any range that fails sets this, and the progress callbacks of the others then end their
    // transfers.
    std::atomic<bool> abort{false};
    // Held by pointer so each Sink's address stays fixed while the threads use it.
    std::vector<std::unique_ptr<Sink>> sinks;
    std::vector<CURLcode> codes(static_cast<size_t>(count), CURLE_OK);
    const int64_t step = size / count;
    for (int i = 0; i < count; ++i) {
        auto sink = std::make_unique<Sink>();
        sink->fd = fd;
        sink->offset = step * i;
        sink->length = (i == count - 1) ? size - sink->offset : step;
        sink->expectedCode = 206;
        sink->received = &m_received;
        sink->stop = &m_stop;
        sink->abort = &abort;
        sinks.push_back(std::move(sink));
    }
    // One thread per range: each connection decrypts on its own core.
    std::vector<std::thread> threads;
    for (int i = 0; i < count; ++i) {
        try {
            // Captures locals by reference, which holds because every thread is joined before the
            // function returns.
            threads.emplace_back([&, i] {
                Sink& sink = *sinks[static_cast<size_t>(i)];
                Transfer transfer(url);
                if (!transfer.ok()) {
                    codes[static_cast<size_t>(i)] = CURLE_FAILED_INIT;
                    abort = true;
                    return;
                }
                attach(transfer, sink);
                const std::string range =
                    std::to_string(sink.offset) + "-" + std::to_string(sink.offset + sink.length - 1);
                // CURLOPT_RANGE takes "first-last" with both ends included.
                curl_easy_setopt(transfer.handle(), CURLOPT_RANGE, range.c_str());
                codes[static_cast<size_t>(i)] = curl_easy_perform(transfer.handle());
                // A range that ended without error but short also stops the others.
                if (codes[static_cast<size_t>(i)] != CURLE_OK || sink.written != sink.length) abort = true;
            });
        } catch (const std::system_error&) {
            // Threads already started see the flag and end, and they are joined below.
            abort = true;
            codes[static_cast<size_t>(i)] = CURLE_FAILED_INIT;
            break;
        }
    }
    for (auto& t : threads) t.join();
    // A stop outranks any error the ranges saw.
    if (cancelled()) return End::Stopped;
    bool refused = false;
    // Ranges that ended by callback or write error report nothing at the transport step, so the
    // range that caused the abort supplies the error.
    for (size_t i = 0; i < sinks.size(); ++i) {
        const Sink& sink = *sinks[i];
        if (sink.refusedCode == 200) refused = true;   // the server ignored the range: take one stream
        else if (sink.refusedCode != 0) fail(static_cast<int32_t>(sink.refusedCode));
        else if (codes[i] != CURLE_OK && codes[i] != CURLE_WRITE_ERROR && codes[i] != CURLE_ABORTED_BY_CALLBACK)
            fail(codes[i]);
        else if (sink.ioError || codes[i] == CURLE_WRITE_ERROR) fail(CURLE_WRITE_ERROR);
        else if (sink.written != sink.length && codes[i] == CURLE_OK) fail(CURLE_PARTIAL_FILE);
    }
    bool complete = true;
    for (const auto& sink : sinks) complete = complete && sink->written == sink->length;
    if (complete) return End::Finished;
    // Falls back to one stream only if no range recorded another error.
    if (refused && m_error.load() == 0) return End::RangesRefused;
    // A failed end always carries a non-zero error.
    if (m_error.load() == 0) fail(CURLE_PARTIAL_FILE);
    return End::Failed;
}

// One GET for the whole body. The expected length is the probed total (-1 when unknown), and the
// ceiling is applied. `total` lets the answer's Content-Length set the size.
Download::End Download::fetchStream(int fd, const std::string& url) {
    Transfer transfer(url);
    if (!transfer.ok()) {
        fail(CURLE_FAILED_INIT);
        return End::Failed;
    }
    Sink sink;
    sink.fd = fd;
    sink.length = m_total.load();
    sink.maxBytes = m_maxBytes;
    sink.received = &m_received;
    sink.total = &m_total;
    sink.stop = &m_stop;
    attach(transfer, sink);
    const CURLcode code = curl_easy_perform(transfer.handle());
    if (cancelled()) return End::Stopped;
    // A refused status outranks the transport code libcurl returned for it.
    if (sink.refusedCode != 0) {
        fail(static_cast<int32_t>(sink.refusedCode));
        return End::Failed;
    }
    if (code != CURLE_OK) {
        // Both limits surface from libcurl as CURLE_WRITE_ERROR; the Sink flags tell them apart.
        fail(sink.tooLarge ? CURLE_FILESIZE_EXCEEDED : sink.ioError ? CURLE_WRITE_ERROR : code);
        return End::Failed;
    }
    // An empty body never reaches the write callback: its status is checked here.
    const long status = transfer.responseCode();
    // For example, a 404 with an empty body.
    if (status != 200) {
        fail(static_cast<int32_t>(status));
        return End::Failed;
    }
    if (sink.length >= 0 && sink.written != sink.length) {
        fail(CURLE_PARTIAL_FILE);
        return End::Failed;
    }
    // With no announced length, the total becomes the bytes actually received.
    if (m_total.load() < 0) m_total = sink.written;
    return End::Finished;
}

// Any end but Finished removes a file it created, and the status is published only after that.
void Download::run() {
    End end = End::Failed;
    bool created = false;
    try {
        const Probe found = probe();
        if (cancelled()) {
            end = End::Stopped;
        } else if (found.ok && m_maxBytes >= 0 && found.size > m_maxBytes) {
            // A length beyond the ceiling is refused before the file is opened; what lay at its path goes,
            // as the file of any failed download does.
            m_total = found.size;
            fail(CURLE_FILESIZE_EXCEEDED);
            std::error_code ignored;
            // The file was never opened, so `created` stays false and the removal happens here.
            std::filesystem::remove(m_file, ignored);
        } else if (found.ok) {
            m_total = found.size;
            // O_TRUNC drops any older content. From here, a failure removes the file.
            const int fd = ::open(m_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
            if (fd < 0) {
                fail(CURLE_WRITE_ERROR);
            } else {
                created = true;
                const int64_t count =
                    found.ranges ? std::min<int64_t>(m_connections, found.size / kMinRangeBytes) : 1;
                if (count > 1) {
                    m_ranges = static_cast<int32_t>(count);
                    end = fetchRanges(fd, found.url, found.size, static_cast<int>(count));
                    if (end == End::RangesRefused) {
                        // The stream starts over from an empty file, so the count of received
                        // bytes restarts too.
                        m_received = 0;
                        m_ranges = 1;
                        end = ::ftruncate(fd, 0) == 0 ? fetchStream(fd, found.url) : End::Failed;
                        // Since fail keeps the first error, this adds a write error only when the
                        // stream recorded none.
                        if (end == End::Failed) fail(CURLE_WRITE_ERROR);
                    }
                } else {
                    m_ranges = 1;
                    end = fetchStream(fd, found.url);
                }
                // A close error changes only a Finished outcome.
                if (::close(fd) != 0 && end == End::Finished) {
                    fail(CURLE_WRITE_ERROR);
                    end = End::Failed;
                }
            }
        }
    } catch (...) {
        // An exception during a stop still reports Stopped.
        end = cancelled() ? End::Stopped : End::Failed;
    }
    if (end != End::Finished && created) {
        std::error_code ignored;
        std::filesystem::remove(m_file, ignored);
    }
    // Published last, so a caller that sees the end finds the file complete or gone.
    m_status.store(end == End::Finished ? CURLDOWNLOAD_FINISHED
                   : end == End::Stopped  ? CURLDOWNLOAD_STOPPED
                                          : CURLDOWNLOAD_FAILED,
                   std::memory_order_release);
}

} // namespace ombrix
