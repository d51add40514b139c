// Element types that make visible what a container does to its elements: Counted
// tallies how elements are made, assigned and exchanged, Tracked records the order
// in which elements are made and destroyed. Both keep their tallies in statics, so
// a test resets them before the part it watches.
#pragma once

#include <utility>
#include <vector>

namespace veltrane_test {

struct Counted {
    double value = 0.0;

    Counted() { ++defaultConstructions; }
    // The test's own set-up; not counted.
    explicit Counted(double initial) : value(initial) {}
    Counted(const Counted& other) : value(other.value) { ++copyConstructions; }
    Counted& operator=(const Counted& other)
    {
        value = other.value;
        ++assignments;
        return *this;
    }
    // Containers exchange elements through a member swap when there is one.
    void swap(Counted& other)
    {
        std::swap(value, other.value);
        ++swaps;
    }

    static void resetCounts() { defaultConstructions = copyConstructions = assignments = swaps = 0; }
    static int operations() { return defaultConstructions + copyConstructions + assignments + swaps; }

    static inline int defaultConstructions = 0;
    static inline int copyConstructions = 0;
    static inline int assignments = 0;
    static inline int swaps = 0;
};

struct Tracked {
    int id;

    Tracked() : id(nextId++) {}
    Tracked(const Tracked&) = delete;
    Tracked& operator=(const Tracked&) = delete;
    ~Tracked() { destroyed.push_back(id); }

    static void resetRecords()
    {
        nextId = 0;
        destroyed.clear();
    }

    static inline int nextId = 0;
    static inline std::vector<int> destroyed;
};

}  // namespace veltrane_test
