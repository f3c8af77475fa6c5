// bench_ombrix [size in MiB, default 200] [rounds, default 5]
// Serves a file of random bytes from the local nginx (HTTPS, test CA), then downloads it alternately with
// "curl -o" and through CURLDownload_StartDownloadMTR (the launcher's three connections), each into a
// fresh file, checking every copy. Done once where the server offers byte ranges and once where it does
// not. Prints the best and the median time of each and the ratios (library / curl; target at most 1.05).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "Ombrix.h"
#include "process/Process.h"
#include "testsupport/HttpsServer.h"
#include "testsupport/ProcessEnvironment.h"
#include "testsupport/TempDir.h"
#include "text/CodePage.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// Fills the file from a fixed seed, so every run serves the same bytes; it writes in blocks of
// 2^17 words (1 MiB) and cuts the last block to what is left, e.g. 1.5 MiB gives one full block
// and then 512 KiB.
void writeRandom(const fs::path& p, uint64_t bytes) {
    std::mt19937_64 rng(42);
    std::vector<uint64_t> block(1 << 17);
    std::ofstream out(p, std::ios::binary);
    while (bytes > 0) {
        for (auto& w : block) w = rng();
        const uint64_t n = std::min<uint64_t>(bytes, block.size() * sizeof(uint64_t));
        out.write(reinterpret_cast<const char*>(block.data()), static_cast<std::streamsize>(n));
        bytes -= n;
    }
}

// Sizes are compared first, so a copy of the wrong length fails without being read.
bool sameBytes(const fs::path& a, const fs::path& b) {
    if (fs::file_size(a) != fs::file_size(b)) return false;
    std::ifstream x(a, std::ios::binary), y(b, std::ios::binary);
    std::vector<char> p(1 << 20), q(1 << 20);
    // Both files are read in 1 MiB steps. The last, partial read is still compared, because its
    // gcount is checked before the loop condition sees end of file. Unequal gcounts mean one file
    // ended early.
    while (x && y) {
        x.read(p.data(), static_cast<std::streamsize>(p.size()));
        y.read(q.data(), static_cast<std::streamsize>(q.size()));
        if (x.gcount() != y.gcount() || !std::equal(p.begin(), p.begin() + x.gcount(), q.begin())) return false;
    }
    return true;
}

// The time covers the whole curl process, from its start through the TLS handshake to its exit. A
// failed download ends the bench with exit 1 instead of recording a time.
double curlOnce(const std::string& url, const fs::path& ca, const fs::path& target) {
    platform::ProcessOptions o;
    o.program = "curl";
    // --noproxy "*" keeps proxy settings away from the local server, --cacert trusts the test CA,
    // and --fail turns an HTTP error into a nonzero exit.
    o.arguments = {"--silent", "--show-error", "--fail", "--noproxy", "*", "--cacert", ca.string(), "-o",
                   target.string(), url};
    o.stdoutMode = platform::Stream::Discard;
    o.stderrMode = platform::Stream::Inherit;
    const auto start = Clock::now();
    auto done = platform::runProcess(std::move(o));
    const double s = std::chrono::duration<double>(Clock::now() - start).count();
    if (!done || !done->status.exited() || done->status.code != 0) {
        std::fprintf(stderr, "curl failed\n");
        std::exit(1);
    }
    return s;
}

// The time covers creating, polling and closing the download. The status is polled every 1 ms
// until it reaches one of three final states, so the end is seen at most about 1 ms late.
double libraryOnce(const std::string& url, const fs::path& target, int32_t& ranges) {
    const std::u16string u = platform::utf8ToUtf16(url), f = platform::utf8ToUtf16(target.string());
    CURLDownloadParamsW params{};
    params.url = u.c_str();
    params.file = f.c_str();
    params.connections = 3;
    const auto start = Clock::now();
    void* handle = CURLDownload_CreateW(&params, 0);
    CURLDownloadInfo info{};
    if (handle && CURLDownload_StartDownloadMTR(handle)) {
        do {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            // Cleared before each read, so every poll starts from zeroed fields.
            info = {};
            CURLDownload_GetDownloadInfo(handle, &info);
        } while (info.status != CURLDOWNLOAD_FINISHED && info.status != CURLDOWNLOAD_FAILED &&
                 info.status != CURLDOWNLOAD_STOPPED);
    }
    CURLDownload_Close(handle);
    const double s = std::chrono::duration<double>(Clock::now() - start).count();
    if (info.status != CURLDOWNLOAD_FINISHED) {
        std::fprintf(stderr, "library download failed (status %d, error %d)\n", info.status, info.error);
        std::exit(1);
    }
    // Overwritten in every round, so the count printed for a pass is the last round's.
    ranges = info.ranges;
    return s;
}

// Takes the vector by value, so the caller's order is kept. For an even count it picks the upper
// middle: with 4 times, index 2 is the third smallest.
double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

} // namespace

int main(int argc, char** argv) {
    const uint64_t mib = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 200;
    // Clamped to at least 1, so min_element and median never see an empty vector.
    const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 5;
    testsupport::TempDir served("bench-ombrix-served");
    testsupport::TempDir out("bench-ombrix-out");
    // MiB to bytes: 200 << 20 is 209,715,200.
    writeRandom(served / "module.zip", mib << 20);
    testsupport::HttpsServer server(served.path());
    testsupport::ScopedEnv ca("TOVREL_CA_FILE", server.caFile().string());

    std::printf("%llu MiB from nginx on 127.0.0.1 over HTTPS, %d rounds each\n",
                static_cast<unsigned long long>(mib), rounds);
    // The first pass uses the plain path and the second uses the server's no-ranges path to the
    // same file, so both passes move identical bytes.
    for (const bool offered : {true, false}) {
        const std::string path = offered ? "module.zip" : testsupport::HttpsServer::noRangesPath("module.zip");
        const std::string url = server.url(path);
        std::vector<double> curlTimes, libTimes;
        int32_t ranges = 0;
        for (int r = 0; r < rounds; ++r) {
            // The targets have the same names in every round and are removed at the end of it, so
            // each download writes a fresh file.
            const fs::path a = out / "curl.zip", b = out / "lib.zip";
            // curl and the library take turns within a round, so both see the same machine load.
            curlTimes.push_back(curlOnce(url, server.caFile(), a));
            libTimes.push_back(libraryOnce(url, b, ranges));
            // Both copies are checked against the served original; any mismatch ends the bench
            // before any time is printed.
            if (!sameBytes(served / "module.zip", a) || !sameBytes(served / "module.zip", b)) {
                std::fprintf(stderr, "a downloaded copy differs from the served file\n");
                return 1;
            }
            fs::remove(a);
            fs::remove(b);
        }
        // The ratios are library over curl, so above 1 means the library is slower: curl 2.0 s
        // against the library 2.1 s gives 1.05, right at the target.
        const double bestCurl = *std::min_element(curlTimes.begin(), curlTimes.end());
        const double bestLib = *std::min_element(libTimes.begin(), libTimes.end());
        std::printf("%s: curl -o best %.3f s median %.3f s; library (%d range%s) best %.3f s median %.3f s; "
                    "ratio best %.3f median %.3f (target <= 1.05)\n",
                    offered ? "server offers ranges" : "server without ranges", bestCurl, median(curlTimes),
                    ranges, ranges == 1 ? "" : "s", bestLib, median(libTimes), bestLib / bestCurl,
                    median(libTimes) / median(curlTimes));
    }
    return 0;
}
