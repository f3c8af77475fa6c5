// bench-processstart: what the process reaper adds to a program's start and wait. Starts the same program
// (`/bin/true` by default, or the program and arguments given) 200 times each way, the two ways taking
// turns in one run so that both see the same machine, and prints the median and the 90th percentile of a
// start-and-wait, and the reaper's extra cost at the median against its target: no more than one start of
// the program itself costs, as the reaper is one more program started.
//
//   bench-processstart [--runs N] [program [arguments...]]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "process/Process.h"

namespace {

double percentile(std::vector<double> values, double p) {
    std::sort(values.begin(), values.end());
    return values[static_cast<size_t>(p * static_cast<double>(values.size() - 1))];
}

} // namespace

int main(int argc, char** argv) {
    int runs = 200;
    int at = 1;
    if (at + 1 < argc && std::strcmp(argv[at], "--runs") == 0) {
        runs = std::max(1, std::atoi(argv[at + 1]));
        at += 2;
    }
    platform::ProcessOptions options;
    options.program = at < argc ? argv[at] : "/bin/true";
    for (int i = at + 1; i < argc; ++i) options.arguments.push_back(argv[i]);
    options.stdoutMode = platform::Stream::Discard;
    options.stderrMode = platform::Stream::Discard;

    std::vector<double> plain, reaped;
    for (int i = 0; i < runs * 2; ++i) {
        auto o = options;
        o.endDescendants = i % 2 == 1;
        const auto began = std::chrono::steady_clock::now();
        auto started = platform::Process::start(std::move(o));
        if (!started) {
            std::fprintf(stderr, "bench-processstart: %s\n", started.error().c_str());
            return 1;
        }
        started->wait();
        const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - began).count();
        (i % 2 == 1 ? reaped : plain).push_back(ms);
    }
    const double plainMedian = percentile(plain, 0.5), reapedMedian = percentile(reaped, 0.5);
    std::printf("%d starts each of %s\n", runs, options.program.c_str());
    std::printf("as a child of its own:  median %.2f ms, 90%% %.2f ms\n", plainMedian, percentile(plain, 0.9));
    std::printf("under the reaper:       median %.2f ms, 90%% %.2f ms\n", reapedMedian, percentile(reaped, 0.9));
    // The reaper is one more program started before the program: it may cost what a start costs, no more.
    const double added = reapedMedian - plainMedian;
    std::printf("the reaper adds %.2f ms at the median, %.2f x a start of its own (target <= 1)\n", added,
                added / plainMedian);
    return added <= plainMedian ? 0 : 3;
}
