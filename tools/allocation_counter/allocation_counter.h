// Heap allocations made through the global operator new in a program that links
// allocation_counter.cpp, which replaces it with a counting version. The counter is
// atomic, so benchmarks on several threads stay correct; read it before and after the
// code under measurement.
#pragma once

#include <cstdint>

namespace veltrane_allocations {

std::uint64_t allocationCount();

}  // namespace veltrane_allocations
