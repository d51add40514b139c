// How long a solve will take, and its progress on standard error. The cost of n points
// is known in advance: every reference point solves (n - 1)(n - 2)/2 triples, so
// n (n - 1)(n - 2)/2 in all at a nearly constant time each.
#pragma once

#include <chrono>
#include <cstdio>
#include <string>

#include <veltrane/distances.h>

namespace veltrane_cli {

// Time of one triple within a findDistances call, release build (docs/performance.md):
// 58 to 68 ns for n = 50 to 500, 83 to 101 ns at n = 1000 and 138 ns at n = 2000, as the
// coefficient matrix outgrows the caches. 100 ns suits the solves whose estimate is
// printed (over a minute: n above about 1,000); a slower machine takes longer.
constexpr double secondsPerTriple = 1e-7;

// Above these the estimate is printed, and on a terminal the bar is drawn.
constexpr double announcedSeconds = 60.0;
constexpr double barSeconds = 2.0;

bool isTerminal(std::FILE* stream);

// How much faster the passes of n points run on `threads` threads than on one: 0.85 a
// thread, as measured at n = 100 to 300 on 15 cores, but from n = 700 on, where every pass
// streams its matrix from memory, no more than 4 (docs/performance.md).
double threadSpeedup(unsigned threads, unsigned n);

double tripleCount(unsigned n);
double estimatedSeconds(unsigned n, unsigned threads = 1);

// "45 s", "4 min", "3.2 h", "12 days", "9 years".
std::string durationText(double seconds);

// Shows a solve of n points on `threads` threads on `stream`: the estimate when it is over a minute,
// and, when the stream is a terminal and the estimate over two seconds, a bar
// redrawn after every reference point with the time left (measured once a point is
// done). The bar is cleared when the solve ends, so messages after it stand alone.
class SolveProgress : public veltrane::DistanceProgress {
public:
    SolveProgress(std::FILE* stream, bool isTerminal, unsigned n, unsigned threads = 1);
    ~SolveProgress() override;
    SolveProgress(const SolveProgress&) = delete;
    SolveProgress& operator=(const SolveProgress&) = delete;

    void passFinished(unsigned referencePoint, unsigned n) override;

private:
    void draw(unsigned finished);

    std::FILE* stream_;
    unsigned n_;
    bool bar_;
    double estimate_;
    std::chrono::steady_clock::time_point start_;
    std::size_t drawnLength_ = 0;
};

}  // namespace veltrane_cli
