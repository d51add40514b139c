#include "solver/triplet_coefficients.h"

#include <array>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include <gtest/gtest.h>

namespace {

using row5 = std::array<double, 5>;

row5 rowOf(double dJK, double dIK, double dIJ, double cJK, double cIK, double cIJ)
{
    row5 row{};
    veltrane::tripletCoefficients(dJK, dIK, dIJ, cJK, cIK, cIJ, row.data());
    return row;
}

bool sameBits(const row5& a, const row5& b) { return std::memcmp(a.data(), b.data(), sizeof a) == 0; }

struct exactRow {
    const char* name;
    double dJK, dIK, dIJ, cJK, cIK, cIJ;
    row5 expected;
};

// Rows that are exact in double arithmetic, each a known quartic in s.
const exactRow exactRows[] = {
    {"16(s-16)^4, orthogonal rays", 3, 4, 5, 0, 0, 0, {1048576, -262144, 24576, -1024, 16}},
    {"(2s-7)^4", 1, 2, 2, 0, 0, 0, {2401, -2744, 1176, -224, 16}},
    {"(2s-1)^4", 1, 1, 1, 0, 0, 0, {1, -8, 24, -32, 16}},
    {"4s(s-1)^3, cosines one half", 1, 1, 1, 0.5, 0.5, 0.5, {0, -4, 12, -12, 4}},
    {"parallel rays", 3, 4, 5, 1, 1, 1, {331776, 0, 0, 0, 0}},
};

TEST(TripletCoefficients, ExactRowsBitForBit)
{
    for (const exactRow& c : exactRows) {
        const row5 row = rowOf(c.dJK, c.dIK, c.dIJ, c.cJK, c.cIK, c.cIJ);
        EXPECT_TRUE(sameBits(row, c.expected))
            << c.name << ": " << row[0] << ' ' << row[1] << ' ' << row[2] << ' ' << row[3] << ' '
            << row[4];
    }
}

}  // namespace
