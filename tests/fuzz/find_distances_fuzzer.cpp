// Fuzz harness of CVeltrane::findDistances. The bytes choose n (0 to 12) and edit a
// consistent scene of n points (scene_edits.h). After every call the contract is
// checked, and any breach aborts:
// - the inputs are unchanged and nothing outside distances[0 .. n-1] is written
//   (canaries on both sides);
// - true means n finite, non-negative distances;
// - false means the distances of the passes before the failing one (as the solver core
//   reports it) are written and the later slots untouched; nothing at all when refused
//   before the passes.
#include <Veltrane.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "containers/cluster.h"
#include "scene_edits.h"
#include "solver/distance_solver.h"

namespace {

using veltrane_fuzz::bitsOf;
using veltrane_fuzz::fromBits;
using veltrane_fuzz::point3d;

const unsigned largestN = 12;
const unsigned guard = 4;  // canary slots on each side of the distances
const std::uint64_t canaryBits = 0x7ff4dead7ff4beefull;  // a signalling NaN nobody writes

[[noreturn]] void breach(const char* what, unsigned n)
{
    std::fprintf(stderr, "findDistances contract broken (n = %u): %s\n", n, what);
    std::abort();
}

// The solver core's account of the same problem, on copies: why it ended.
veltrane::SolveReport coreReport(std::vector<point3d> objects, std::vector<point3d> rays)
{
    const unsigned n = unsigned(objects.size());
    std::vector<double> distances(n);
    const veltrane::cluster<point3d> o(n, objects.data(), 0);
    const veltrane::cluster<point3d> r(n, rays.data(), 0);
    veltrane::cluster<double> d(n, distances.data(), 0);
    return veltrane::solveDistancesReporting(o, r, d);
}

bool beforeThePasses(veltrane::SolveOutcome outcome)
{
    using veltrane::SolveOutcome;
    return outcome == SolveOutcome::inadmissible || outcome == SolveOutcome::tooManyPoints ||
           outcome == SolveOutcome::nullArray || outcome == SolveOutcome::unusableRay ||
           outcome == SolveOutcome::unusableObject;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    veltrane_fuzz::ByteSource bytes(data, size);
    const unsigned n = bytes.byte() % (largestN + 1);
    veltrane_fuzz::HostScene scene = veltrane_fuzz::sceneFromBytes(bytes, n);
    std::vector<point3d>& objects = scene.objects;
    std::vector<point3d>& rays = scene.rays;

    const std::vector<point3d> objectsBefore = objects;
    const std::vector<point3d> raysBefore = rays;
    std::vector<double> output(n + 2 * guard, fromBits(canaryBits));
    // Fewer than five points: null arrays, which must not be touched.
    const bool solved = n < veltrane::minimumPointCount
                            ? CVeltrane::findDistances(n, nullptr, nullptr, nullptr)
                            : CVeltrane::findDistances(n, objects.data(), rays.data(), output.data() + guard);

    if (n > 0 && (std::memcmp(objects.data(), objectsBefore.data(), n * sizeof(point3d)) != 0 ||
                  std::memcmp(rays.data(), raysBefore.data(), n * sizeof(point3d)) != 0))
        breach("an input array was changed", n);
    for (unsigned k = 0; k < guard; ++k)
        if (bitsOf(output[k]) != canaryBits || bitsOf(output[guard + n + k]) != canaryBits)
            breach("written outside distances[0 .. n-1]", n);
    if (n < veltrane::minimumPointCount) {
        if (solved)
            breach("true for fewer than five points", n);
        return 0;
    }

    unsigned written = 0;
    while (written < n && bitsOf(output[guard + written]) != canaryBits)
        ++written;
    for (unsigned i = 0; i < written; ++i)
        if (!std::isfinite(output[guard + i]) || output[guard + i] < 0.0)
            breach("a written distance is negative or not finite", n);
    for (unsigned i = written; i < n; ++i)
        if (bitsOf(output[guard + i]) != canaryBits)
            breach("a slot after the written prefix was changed", n);
    if (solved && written != n)
        breach("true with a distance not written", n);
    if (!solved) {
        const veltrane::SolveReport report = coreReport(objects, rays);
        if (report.outcome == veltrane::SolveOutcome::solved)
            breach("false where the solver core solves", n);
        if (beforeThePasses(report.outcome) ? written != 0 : written != report.referencePoint)
            breach("the written prefix is not the passes before the failing one", n);
    }
    return 0;
}
