// Heap allocations made through the global operator new in the benchmark program,
// which replaces it with a counting version (allocation_counter.cpp). The counter is
// atomic, so benchmarks on several threads stay correct; read it before and after the
// code under measurement.
#pragma once

#include <cstdint>

namespace veltrane_bench {

std::uint64_t allocationCount();

}  // namespace veltrane_bench
