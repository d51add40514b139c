// Veltrane: given n >= 5 known points of an object (in the object's own frame) and
// the rays from the camera centre through their images (in the camera frame, any
// non-zero length), computes the distance from the camera centre to every point by
// a linear N-point method.
//
// Arrays: n points are 3n consecutive doubles x0, y0, z0, x1, y1, z1, ...;
// imageRays[i] belongs to objectPoints[i]; distances holds n doubles.
// Ownership: the caller owns every array. The library only reads objectPoints and
// imageRays and only writes distances; it keeps no state between calls.
// A violated precondition inside the library is thrown as a char* to a constant
// message text, which may be caught as char*, const char* or void*. Storage that
// cannot be had is not handled: std::bad_alloc leaves findDistances (n = 36,000 asks
// for one block of 26 GB), with the distances of the reference points finished before
// it written and the later slots untouched.
#pragma once

#include <cmath>
#include <type_traits>

#if defined(VELTRANE_STATIC)
#define VELTRANE_API
#elif defined(_WIN32)
#if defined(VELTRANE_EXPORTS)
#define VELTRANE_API __declspec(dllexport)
#else
#define VELTRANE_API __declspec(dllimport)
#endif
#else
#define VELTRANE_API __attribute__((visibility("default")))
#endif

class VELTRANE_API CVeltrane {
public:
    // An object point or an image ray. Exactly three doubles and nothing else, so an
    // array of points is an array of doubles. The operations are inline and used by
    // the solver only; their order of additions is part of the results.
    struct point3d {
        double x, y, z;

        point3d() = default;
        point3d(double x, double y, double z) : x(x), y(y), z(z) {}

        point3d operator-(const point3d& other) const
        {
            return point3d(x - other.x, y - other.y, z - other.z);
        }
        // Added z term first.
        double dot(const point3d& other) const { return (z * other.z + y * other.y) + x * other.x; }
        // Added x term first.
        double length() const { return std::sqrt((x * x + y * y) + z * z); }
    };

    CVeltrane();
    CVeltrane& operator=(const CVeltrane&);

    // Writes distances[0 .. n-1] and returns true when every distance was computed;
    // true always means n finite distances, in the units of the object points.
    // Returns false, writing nothing, when n < 5, when an array is null, when n is too
    // large for the solver's coefficient matrix, when a ray has a component that is not
    // finite or all three components zero (any other ray, however short or long, is
    // usable), or when the object points are all equal or not finite. Returns false when
    // the solver cannot finish a reference point (degenerate geometry: collinear
    // points, a repeated point, the camera in the plane of the points), leaving the
    // distances of the points finished before it in place.
    static bool findDistances(unsigned int n, const point3d* objectPoints,
                              const point3d* imageRays, double* distances);
};

static_assert(sizeof(CVeltrane::point3d) == 24, "point3d must be exactly three doubles");
static_assert(std::is_standard_layout<CVeltrane::point3d>::value, "point3d must be standard layout");
static_assert(std::is_trivially_default_constructible<CVeltrane::point3d>::value,
              "point3d must be trivially default constructible");

// Returns 42.
VELTRANE_API int fnVeltrane();
// 0; the library never reads or writes it.
extern VELTRANE_API int nVeltrane;
