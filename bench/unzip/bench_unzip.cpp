// bench_unzip [size in MiB, default 200] [rounds, default 5]
// Builds a password-protected 7z archive of about the given size (random data, header encryption on),
// joins it to the Unzip stub, then extracts it alternately with the 7z command ("7z x") and with the
// stub's extraction worker, each into a fresh folder. Prints the best and the median time of each and
// their ratios (worker / 7z; the target is at most 1.05).

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "ExtractWorker.h"
#include "SfxLayout.h"
#include "process/Process.h"
#include "core/Settings.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// Returns the program's exit code, 127 if it could not be started, or -1 if it did not exit
// normally. argv.at(0) throws on an empty vector.
int run(const std::vector<std::string>& argv, const fs::path& cwd = {}) {
    platform::ProcessOptions options;
    options.program = argv.at(0);
    options.arguments.assign(argv.begin() + 1, argv.end());
    options.workingDirectory = cwd;
    options.stdoutMode = platform::Stream::Discard;
    options.stderrMode = platform::Stream::Inherit;
    auto done = platform::runProcess(std::move(options));
    if (!done) return 127;
    return done->status.exited() ? done->status.code : -1;
}

// Same 1 MiB block writer as a plain random file, but the seed is a parameter, so each file gets
// its own bytes.
void writeRandom(const fs::path& p, uint64_t bytes, uint64_t seed) {
    std::mt19937_64 rng(seed);
    std::vector<uint64_t> block(1 << 17);
    std::ofstream out(p, std::ios::binary);
    while (bytes > 0) {
        for (auto& w : block) w = rng();
        uint64_t n = std::min<uint64_t>(bytes, block.size() * sizeof(uint64_t));
        out.write(reinterpret_cast<const char*>(block.data()), static_cast<std::streamsize>(n));
        bytes -= n;
    }
}

double seconds(Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double>(b - a).count(); }

} // namespace

int main(int argc, char** argv) {
    const uint64_t mib = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 200;
    const int rounds = argc > 2 ? std::atoi(argv[2]) : 5;
    const std::string password = "bench pass";
    const char* base = std::getenv("TMPDIR");
    // mkdtemp replaces XXXXXX in place. The folder goes under TMPDIR, or under /tmp when TMPDIR is
    // unset or empty.
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/bench-unzip.XXXXXX";
    if (!mkdtemp(pattern.data())) {
        std::perror("mkdtemp");
        return 1;
    }
    const fs::path dir = pattern;
    const fs::path content = dir / "content";
    fs::create_directories(content / "sub");

    // Four large files and a few hundred small ones, about `mib` MiB in all.
    std::vector<std::string> names;
    // Four fifths go to the large files and the rest to 400 small ones. For 200 MiB each large
    // file is 41,943,040 bytes. Each small file gets 41,943,040 / 400 = 104,857 bytes, since
    // integer division drops the fraction, so the total falls 240 bytes short.
    const uint64_t large = (mib << 20) / 5;
    for (int i = 0; i < 4; ++i) {
        names.push_back("large" + std::to_string(i) + ".bin");
        // Seeds 1 to 4 for the large files and 100 upward for the small ones, so no two files
        // share a stream.
        writeRandom(content / names.back(), large, i + 1);
    }
    const uint64_t smallTotal = (mib << 20) - 4 * large;
    const int smallCount = 400;
    for (int i = 0; i < smallCount; ++i) writeRandom(content / "sub" / ("f" + std::to_string(i) + ".dat"), smallTotal / smallCount, 100 + i);
    names.push_back("sub");
    {
        // The marker file, holding "tovrel", is packed with the content under unzip::kMarkerName.
        std::ofstream(content / std::string(unzip::kMarkerName)) << "tovrel";
        names.push_back(std::string(unzip::kMarkerName));
    }

    const fs::path archive = dir / "archive.7z";
    // -mx=1 sets the fastest compression, -mhe=on encrypts the headers, and "--" ends the
    // switches. Packing runs inside content, so the stored names are relative.
    std::vector<std::string> pack{"7z", "a", "-t7z", "-bd", "-mx=1", "-mhe=on", "-p" + password, archive.string(), "--"};
    pack.insert(pack.end(), names.begin(), names.end());
    std::printf("packing %llu MiB...\n", static_cast<unsigned long long>(mib));
    if (run(pack, content) != 0) {
        std::fprintf(stderr, "7z a failed\n");
        return 1;
    }
    // The source files are deleted once packed, so only extracted copies exist from here on.
    fs::remove_all(content);
    const fs::path sfx = dir / "bench.exe";
    const fs::path stub = fs::path(TOVREL_SUITE_DIR) / "Unzip";
    // tovrel-mksfx joins the Unzip stub and the archive into bench.exe, which the worker later
    // reads from unzip::kArchiveOffset.
    if (run({(fs::path(TOVREL_SUITE_DIR) / "tovrel-mksfx").string(), stub.string(), archive.string(), sfx.string()}) != 0) {
        std::fprintf(stderr, "tovrel-mksfx failed\n");
        return 1;
    }
    std::printf("archive: %.1f MiB\n", static_cast<double>(fs::file_size(archive)) / (1 << 20));

    std::vector<double> times7z, timesWorker;
    for (int r = 0; r < rounds; ++r) {
        const fs::path out7z = dir / ("x7z" + std::to_string(r));
        auto t0 = Clock::now();
        // 7z extracts the plain archive.7z, while the worker reads the joined bench.exe; both are
        // timed around the whole extraction.
        int rc = run({"7z", "x", "-bd", "-y", "-p" + password, "-o" + out7z.string(), archive.string()});
        auto t1 = Clock::now();
        if (rc != 0) {
            std::fprintf(stderr, "7z x failed\n");
            return 1;
        }
        fs::remove_all(out7z);
        times7z.push_back(seconds(t0, t1));

        const fs::path outWorker = dir / ("xw" + std::to_string(r));
        fs::create_directories(outWorker);
        unzip::ExtractState state;
        unzip::ExtractDone code = unzip::ExtractDone::Failed;
        std::string detail;
        unzip::ExtractCallbacks cb;
        cb.done = [&](unzip::ExtractDone c, const std::string& d) {
            code = c;
            detail = d;
        };
        // The password is widened byte by byte, which keeps its characters only while they are
        // ASCII, as "bench pass" is.
        unzip::ExtractJob job{sfx, dir, outWorker, std::wstring(password.begin(), password.end()),
                              platform::settings::sevenZipLibrary(), unzip::kArchiveOffset};
        auto t2 = Clock::now();
        {
            unzip::TThreaEncryptFile worker(job, state, cb);
            worker.Start();
            worker.WaitFor();
        }
        auto t3 = Clock::now();
        // Success needs both a Finished report from the callback and large0.bin under the bench
        // subfolder of the output.
        if (code != unzip::ExtractDone::Finished || !fs::exists(outWorker / "bench" / "large0.bin")) {
            std::fprintf(stderr, "worker failed: %s\n", detail.c_str());
            return 1;
        }
        fs::remove_all(outWorker);
        timesWorker.push_back(seconds(t2, t3));
        std::printf("round %d: 7z x %.3f s, worker %.3f s\n", r + 1, seconds(t0, t1), seconds(t2, t3));
    }
    // The whole temporary folder is removed before the results are printed.
    fs::remove_all(dir);
    auto best = [](std::vector<double> v) { return *std::min_element(v.begin(), v.end()); };
    // For an even number of rounds, the upper middle value is taken.
    auto median = [](std::vector<double> v) {
        std::sort(v.begin(), v.end());
        return v[v.size() / 2];
    };
    // The ratio is worker over 7z: 7z at 4.0 s and the worker at 4.2 s give 1.05, the target.
    std::printf("best: 7z x %.3f s, worker %.3f s, ratio %.3f (target <= 1.05)\n", best(times7z), best(timesWorker),
                best(timesWorker) / best(times7z));
    std::printf("median: 7z x %.3f s, worker %.3f s, ratio %.3f\n", median(times7z), median(timesWorker),
                median(timesWorker) / median(times7z));
    return 0;
}
