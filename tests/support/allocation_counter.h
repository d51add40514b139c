// Heap allocations made through the global operator new in a test program that links
// allocation_counter.cpp, which replaces it with a counting version. Read it before and
// after the code under test.
#pragma once

#include <cstdint>

namespace veltrane_test {

std::uint64_t allocationCount();

}  // namespace veltrane_test
