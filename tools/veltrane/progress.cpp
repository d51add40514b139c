/*
 * Predicts how long a solve will take and shows its progress on one line that is redrawn in place.
 * The estimate is the number of triples times a fixed time, divided by the expected speedup of the
 * threads; it decides whether a notice is printed and whether a bar is drawn. Once points are
 * finished, the time left comes from the clock instead.
 */
#include "progress.h"

#ifdef _WIN32
#include <io.h>
#else
#include <unistd.h>
#endif

namespace veltrane_cli {

bool isTerminal(std::FILE* stream)
{
#ifdef _WIN32
    return _isatty(_fileno(stream)) != 0;
#else
    return isatty(fileno(stream)) == 1;
#endif
}

double tripleCount(unsigned n)
{
    // Computed in double because the product outgrows 32 bits: n = 1000 gives 498,501,000 triples,
    // but the product before halving is twice that and grows with the cube.
    const double count = double(n);
    return count * (count - 1.0) * (count - 2.0) / 2.0;
}

double threadSpeedup(unsigned threads, unsigned n)
{
    if (threads <= 1)
        return 1.0;
    // Eight threads give 6.8 below 700 points and 4 from there on; four threads give 3.4 either
    // way.
    const double speedup = 0.85 * threads;
    return n >= 700 && speedup > 4.0 ? 4.0 : speedup;
}

double estimatedSeconds(unsigned n, unsigned threads)
{
    return tripleCount(n) * secondsPerTriple / threadSpeedup(threads, n);
}

std::string durationText(double seconds)
{
    // Each unit starts at about two of itself, so 119 s stays in seconds and 7200 s becomes "2.0
    // h".
    char text[32];
    if (seconds < 120.0)
        std::snprintf(text, sizeof text, "%.0f s", seconds);
    else if (seconds < 7200.0)
        std::snprintf(text, sizeof text, "%.0f min", seconds / 60.0);
    else if (seconds < 2.0 * 86400.0)
        std::snprintf(text, sizeof text, "%.1f h", seconds / 3600.0);
    else if (seconds < 730.0 * 86400.0)
        std::snprintf(text, sizeof text, "%.0f days", seconds / 86400.0);
    else
        std::snprintf(text, sizeof text, "%.0f years", seconds / (365.25 * 86400.0));
    return text;
}

SolveProgress::SolveProgress(std::FILE* stream, bool isTerminal, unsigned n, unsigned threads)
    : stream_(stream), n_(n), estimate_(estimatedSeconds(n, threads)), start_(std::chrono::steady_clock::now())
{
    // Set here and not in the initializer list, since bar_ is declared before estimate_ and would
    // be initialized first.
    bar_ = isTerminal && estimate_ > barSeconds;
    const std::string onThreads = threads > 1 ? " on " + std::to_string(threads) + " threads" : "";
    if (estimate_ > announcedSeconds)
        std::fprintf(stream_, "veltrane: %u points take about %s to solve%s (the time grows with n^3)\n",
                     n, durationText(estimate_).c_str(), onThreads.c_str());
    if (bar_)
        draw(0);
}

SolveProgress::~SolveProgress()
{
    if (bar_ && drawnLength_ > 0)
        std::fprintf(stream_, "\r%*s\r", int(drawnLength_), "");
    std::fflush(stream_);
}

void SolveProgress::passFinished(unsigned referencePoint, unsigned)
{
    if (bar_)
        draw(referencePoint + 1);
}

void SolveProgress::draw(unsigned finished)
{
    const int width = 30;
    // n_ can't be 0 here: a bar needs an estimate above barSeconds.
    const int filled = int(double(width) * finished / n_);
    char bar[width + 1];
    for (int k = 0; k < width; ++k)
        bar[k] = k < filled ? '#' : '-';
    bar[width] = '\0';

    double left = estimate_;
    if (finished > 0) {
        const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
        // 20 s for 250 of 1000 points is 0.08 s a point, so 60 s for the other 750.
        left = elapsed / finished * (n_ - finished);
    }
    char line[160];
    const int length = std::snprintf(line, sizeof line, "veltrane: [%s] %u/%u points, about %s left",
                                     bar, finished, n_, durationText(left).c_str());
    // Padded to the last line's length, so that no tail of it stays on the screen.
    std::fprintf(stream_, "\r%s%*s", line, int(drawnLength_ > std::size_t(length) ? drawnLength_ - length : 0), "");
    std::fflush(stream_);
    // Keeps the longest length drawn, so the destructor blanks enough columns.
    if (std::size_t(length) > drawnLength_)
        drawnLength_ = std::size_t(length);
}

}  // namespace veltrane_cli
