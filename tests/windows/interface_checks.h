// The checks both Windows host programs run on the five exported entries, however the
// host reached them (import library or GetProcAddress).
#pragma once

#include <Veltrane.h>

#include <cmath>
#include <new>
#include <vector>

#include "host_checks.h"

namespace veltrane_windows {

struct EntryPoints {
    void (*construct)(void* storage);
    CVeltrane& (*assign)(CVeltrane& left, const CVeltrane& right);
    bool (*findDistances)(unsigned n, const CVeltrane::point3d* objectPoints,
                          const CVeltrane::point3d* imageRays, double* distances);
    int (*fnVeltrane)();
    const int* nVeltrane;
};

inline void checkFunctionAndVariable(const EntryPoints& entries)
{
    VELTRANE_CHECK(entries.fnVeltrane() == 42);
    VELTRANE_CHECK(entries.fnVeltrane() == 42);
    VELTRANE_CHECK(*entries.nVeltrane == 0);
}

inline void checkConstructionAndAssignment(const EntryPoints& entries)
{
    alignas(CVeltrane) unsigned char leftStorage[sizeof(CVeltrane)];
    alignas(CVeltrane) unsigned char rightStorage[sizeof(CVeltrane)];
    entries.construct(leftStorage);
    entries.construct(rightStorage);
    CVeltrane& left = *std::launder(reinterpret_cast<CVeltrane*>(leftStorage));
    const CVeltrane& right = *std::launder(reinterpret_cast<CVeltrane*>(rightStorage));
    VELTRANE_CHECK(&entries.assign(left, right) == &left);
}

inline void checkRefusals(const EntryPoints& entries)
{
    // Below five points nothing is read, so null arrays must do.
    for (unsigned n = 0; n < 5; ++n)
        VELTRANE_CHECK(!entries.findDistances(n, nullptr, nullptr, nullptr));

    const CVeltrane::point3d points[5] = {{0, 0, 5}, {3, 0, 4}, {0, 4, 3}, {2, 3, 6}, {1, 4, 8}};
    double distances[5] = {-1, -1, -1, -1, -1};
    VELTRANE_CHECK(!entries.findDistances(5, nullptr, nullptr, nullptr));
    VELTRANE_CHECK(!entries.findDistances(5, nullptr, points, distances));
    VELTRANE_CHECK(!entries.findDistances(5, points, nullptr, distances));
    VELTRANE_CHECK(!entries.findDistances(5, points, points, nullptr));
    for (double d : distances)
        VELTRANE_CHECK(d == -1);
}

// The camera frame is the object frame, so each ray is the point itself and the
// distances are the points' lengths: 5, 5, 5, 7 and 9.
inline void checkFivePointExample(const EntryPoints& entries)
{
    const CVeltrane::point3d points[5] = {{0, 0, 5}, {3, 0, 4}, {0, 4, 3}, {2, 3, 6}, {1, 4, 8}};
    const double expected[5] = {5, 5, 5, 7, 9};
    double distances[6] = {-1, -1, -1, -1, -1, -1};
    VELTRANE_CHECK(entries.findDistances(5, points, points, distances));
    // Noise-free data come out within about 1e-11 relative; 1e-9 still tells a wrong
    // root or a misread array. The exact bits are compared with Linux elsewhere.
    for (int i = 0; i < 5; ++i)
        VELTRANE_CHECK(std::fabs(distances[i] - expected[i]) < 1e-9 * expected[i]);
    VELTRANE_CHECK(distances[5] == -1);  // exactly n slots written
}

// An exception raised inside Veltrane.dll reaches the host through the shared runtime.
// With 41000 points the coefficient matrix fits the containers' 32-bit counts, but its
// 4.2e9 doubles cannot be described in a 32-bit address space: the library's first
// allocation throws, after the refusals have let the problem in.
inline void checkExceptionFromTheLibrary(const EntryPoints& entries)
{
    const unsigned n = 41000;
    std::vector<CVeltrane::point3d> points(n), rays(n, CVeltrane::point3d(0, 0, 1));
    for (unsigned i = 0; i < n; ++i)
        points[i] = CVeltrane::point3d(double(i % 200), double(i / 200), 10.0);
    std::vector<double> distances(n, -1);
    bool caught = false;
    try {
        entries.findDistances(n, points.data(), rays.data(), distances.data());
    } catch (const std::bad_alloc&) {
        caught = true;
    }
    VELTRANE_CHECK(caught);
    VELTRANE_CHECK(distances[0] == -1);
}

inline void checkInterface(const EntryPoints& entries)
{
    checkFunctionAndVariable(entries);
    checkConstructionAndAssignment(entries);
    checkRefusals(entries);
    checkFivePointExample(entries);
    checkExceptionFromTheLibrary(entries);
}

}  // namespace veltrane_windows
