// Fuzz harness of CVeltrane::findDistances. The bytes choose n (0 to 12) and then edit
// a consistent scene of n points: any of its 6n doubles set to raw bits, to NaN,
// infinities, zeros, subnormals, huge or tiny values, copied or nudged by a few ulps;
// points repeated or put on the line of two others; whole scenes scaled by powers of
// two. After every call the contract is checked, and any breach aborts:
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
#include <limits>
#include <vector>

#include "containers/cluster.h"
#include "scene_generator.h"
#include "solver/distance_solver.h"

namespace {

using point3d = CVeltrane::point3d;

const unsigned largestN = 12;
const unsigned guard = 4;  // canary slots on each side of the distances
const std::uint64_t canaryBits = 0x7ff4dead7ff4beefull;  // a signalling NaN nobody writes

[[noreturn]] void breach(const char* what, unsigned n)
{
    std::fprintf(stderr, "findDistances contract broken (n = %u): %s\n", n, what);
    std::abort();
}

std::uint64_t bitsOf(double value)
{
    std::uint64_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    return bits;
}

double fromBits(std::uint64_t bits)
{
    double value;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

const double specials[] = {
    std::numeric_limits<double>::quiet_NaN(),
    std::numeric_limits<double>::infinity(),
    -std::numeric_limits<double>::infinity(),
    0.0,
    -0.0,
    std::numeric_limits<double>::denorm_min(),
    -std::numeric_limits<double>::denorm_min(),
    std::numeric_limits<double>::min(),
    std::numeric_limits<double>::max(),
    -std::numeric_limits<double>::max(),
    1e-154,  // its square is near the bottom of the normal range
    1e154,   // its square is near the top
    1e-300,
    1e300,
    1.0,
    -1.0,
};

// Reads the bytes in order; past the end every read is 0.
class ByteSource {
public:
    ByteSource(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
    bool empty() const { return position_ >= size_; }
    std::uint8_t byte() { return position_ < size_ ? data_[position_++] : 0; }
    std::uint64_t word()
    {
        std::uint64_t w = 0;
        for (int k = 0; k < 8; ++k)
            w = (w << 8) | byte();
        return w;
    }

private:
    const std::uint8_t* data_;
    std::size_t size_;
    std::size_t position_ = 0;
};

// The double at slot s of the scene: 3n object coordinates, then 3n ray components.
double& slot(std::vector<point3d>& objects, std::vector<point3d>& rays, unsigned s)
{
    const unsigned n = unsigned(objects.size());
    point3d& p = s < 3 * n ? objects[s / 3] : rays[(s - 3 * n) / 3];
    const unsigned c = s % 3;
    return c == 0 ? p.x : c == 1 ? p.y : p.z;
}

void edit(ByteSource& bytes, std::vector<point3d>& objects, std::vector<point3d>& rays)
{
    const unsigned n = unsigned(objects.size());
    const unsigned slots = 6 * n;
    const unsigned target = bytes.byte() % slots;
    switch (bytes.byte() % 8) {
    case 0:
        slot(objects, rays, target) = fromBits(bytes.word());
        break;
    case 1:
        slot(objects, rays, target) = specials[bytes.byte() % (sizeof specials / sizeof *specials)];
        break;
    case 2:
        slot(objects, rays, target) = slot(objects, rays, bytes.byte() % slots);
        break;
    case 3: {  // a few ulps either way
        double& value = slot(objects, rays, target);
        const int steps = int(std::int8_t(bytes.byte()));
        for (int k = 0; k < std::abs(steps) % 8; ++k)
            value = std::nextafter(value, steps < 0 ? -HUGE_VAL : HUGE_VAL);
        break;
    }
    case 4:
        slot(objects, rays, target) = std::ldexp(slot(objects, rays, target), int(std::int8_t(bytes.byte())) * 8);
        break;
    case 5: {  // a repeated point, with its ray
        const unsigned from = bytes.byte() % n;
        objects[target % n] = objects[from];
        rays[target % n] = rays[from];
        break;
    }
    case 6: {  // a point on the line of two others, seen along itself
        const point3d a = objects[bytes.byte() % n];
        const point3d b = objects[bytes.byte() % n];
        const double t = double(std::int8_t(bytes.byte())) / 16.0;
        const unsigned k = target % n;
        objects[k] = point3d(a.x + t * (b.x - a.x), a.y + t * (b.y - a.y), a.z + t * (b.z - a.z));
        rays[k] = objects[k];
        break;
    }
    case 7: {  // the whole object or all rays scaled by a power of two
        const int exponent = int(std::int8_t(bytes.byte())) * 8;
        std::vector<point3d>& all = target < 3 * n ? objects : rays;
        for (point3d& p : all)
            p = point3d(std::ldexp(p.x, exponent), std::ldexp(p.y, exponent), std::ldexp(p.z, exponent));
        break;
    }
    }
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
    ByteSource bytes(data, size);
    const unsigned n = bytes.byte() % (largestN + 1);

    // A consistent scene in general position (seeded by the second byte), then the edits.
    std::vector<point3d> objects(n);
    std::vector<point3d> rays(n);
    if (n > 0) {
        veltrane_scenes::SceneOptions options;
        options.pointCount = n;
        const veltrane_scenes::Scene scene = veltrane_scenes::makeScene(bytes.byte(), options);
        for (unsigned i = 0; i < n; ++i) {
            objects[i] = point3d(scene.objectPoints[i].x, scene.objectPoints[i].y, scene.objectPoints[i].z);
            rays[i] = point3d(scene.rays[i].x, scene.rays[i].y, scene.rays[i].z);
        }
        for (int edits = 0; edits < 16 && !bytes.empty(); ++edits)
            edit(bytes, objects, rays);
    }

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
