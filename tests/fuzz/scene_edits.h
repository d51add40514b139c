// Fuzz input for the solver and the pose: the bytes choose a point count and a seed,
// and then edit the consistent scene made from them. Each edit sets one of the 6n
// doubles (3n object coordinates, then 3n ray components) to raw bits, NaN, an
// infinity, a zero, a subnormal, a huge or tiny value, a copy of another, or nudges it
// by a few ulps; or repeats a point, puts one on the line of two others, or scales the
// whole object or all rays by a power of two. Past the end of the bytes every read is 0.
#pragma once

#include <Veltrane.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <vector>

#include "host_scene.h"

namespace veltrane_fuzz {

using point3d = CVeltrane::point3d;

// Whether every one of the count values is finite.
inline bool finite(const double* values, std::size_t count)
{
    for (std::size_t k = 0; k < count; ++k)
        if (!std::isfinite(values[k]))
            return false;
    return true;
}

inline std::uint64_t bitsOf(double value)
{
    std::uint64_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    return bits;
}

inline double fromBits(std::uint64_t bits)
{
    double value;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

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

using veltrane_scenes::HostScene;

inline const double specials[] = {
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

inline double& slot(HostScene& scene, unsigned s)
{
    const unsigned n = unsigned(scene.objects.size());
    point3d& p = s < 3 * n ? scene.objects[s / 3] : scene.rays[(s - 3 * n) / 3];
    const unsigned c = s % 3;
    return c == 0 ? p.x : c == 1 ? p.y : p.z;
}

inline void edit(ByteSource& bytes, HostScene& scene)
{
    const unsigned n = unsigned(scene.objects.size());
    const unsigned slots = 6 * n;
    const unsigned target = bytes.byte() % slots;
    switch (bytes.byte() % 8) {
    case 0:
        slot(scene, target) = fromBits(bytes.word());
        break;
    case 1:
        slot(scene, target) = specials[bytes.byte() % (sizeof specials / sizeof *specials)];
        break;
    case 2:
        slot(scene, target) = slot(scene, bytes.byte() % slots);
        break;
    case 3: {  // a few ulps either way
        double& value = slot(scene, target);
        const int steps = int(std::int8_t(bytes.byte()));
        for (int k = 0; k < std::abs(steps) % 8; ++k)
            value = std::nextafter(value, steps < 0 ? -HUGE_VAL : HUGE_VAL);
        break;
    }
    case 4:
        slot(scene, target) = std::ldexp(slot(scene, target), int(std::int8_t(bytes.byte())) * 8);
        break;
    case 5: {  // a repeated point, with its ray
        const unsigned from = bytes.byte() % n;
        scene.objects[target % n] = scene.objects[from];
        scene.rays[target % n] = scene.rays[from];
        break;
    }
    case 6: {  // a point on the line of two others, seen along itself
        const point3d a = scene.objects[bytes.byte() % n];
        const point3d b = scene.objects[bytes.byte() % n];
        const double t = double(std::int8_t(bytes.byte())) / 16.0;
        const unsigned k = target % n;
        scene.objects[k] = point3d(a.x + t * (b.x - a.x), a.y + t * (b.y - a.y), a.z + t * (b.z - a.z));
        scene.rays[k] = scene.objects[k];
        break;
    }
    case 7: {  // the whole object or all rays scaled by a power of two
        const int exponent = int(std::int8_t(bytes.byte())) * 8;
        std::vector<point3d>& all = target < 3 * n ? scene.objects : scene.rays;
        for (point3d& p : all)
            p = point3d(std::ldexp(p.x, exponent), std::ldexp(p.y, exponent), std::ldexp(p.z, exponent));
        break;
    }
    }
}

// n points (none when n is 0), from the next byte as seed, then up to 16 edits.
inline HostScene sceneFromBytes(ByteSource& bytes, unsigned n)
{
    HostScene fuzzed;
    if (n == 0)
        return fuzzed;
    fuzzed = veltrane_scenes::hostScene(bytes.byte(), n);
    for (int edits = 0; edits < 16 && !bytes.empty(); ++edits)
        edit(bytes, fuzzed);
    return fuzzed;
}

}  // namespace veltrane_fuzz
