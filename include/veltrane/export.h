// The export decoration of the pose library's public functions: dllexport while the
// library is built on Windows, dllimport for its users there (plain with VELTRANE_STATIC),
// default visibility with GCC and Clang, whose builds hide everything else.
#pragma once

#if defined(_WIN32) && !defined(VELTRANE_STATIC)
#if defined(VELTRANE_POSE_EXPORTS)
#define VELTRANE_POSE_API __declspec(dllexport)
#else
#define VELTRANE_POSE_API __declspec(dllimport)
#endif
#elif defined(__GNUC__)
#define VELTRANE_POSE_API __attribute__((visibility("default")))
#else
#define VELTRANE_POSE_API
#endif
