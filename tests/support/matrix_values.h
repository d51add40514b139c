// Reading and comparing matrices of doubles in tests, through the checked element
// access: the values in row order, an exact bit comparison, and a comparison within
// a bound.
#pragma once

#include <cstddef>
#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include "containers/matrix.h"

namespace veltrane_test {

// The elements in row order.
inline std::vector<double> rowOrder(const veltrane::matrix<double>& m)
{
    std::vector<double> values;
    for (unsigned i = 0; i < m.rowCount(); ++i)
        for (unsigned j = 0; j < m.columnCount(); ++j)
            values.push_back(m(i, j));
    return values;
}

// Bit for bit, so that -0.0 and 0.0 differ and NaN equals itself.
inline bool sameBits(const veltrane::matrix<double>& a, const veltrane::matrix<double>& b)
{
    if (a.rowCount() != b.rowCount() || a.columnCount() != b.columnCount())
        return false;
    for (unsigned i = 0; i < a.rowCount(); ++i)
        for (unsigned j = 0; j < a.columnCount(); ++j)
            if (std::memcmp(&a(i, j), &b(i, j), sizeof(double)) != 0)
                return false;
    return true;
}

// Every element within bound of the expected values, given in row order.
inline void expectNear(const veltrane::matrix<double>& actual, const std::vector<double>& expected,
                       double bound)
{
    const std::vector<double> values = rowOrder(actual);
    ASSERT_EQ(values.size(), expected.size());
    for (std::size_t k = 0; k < values.size(); ++k)
        EXPECT_NEAR(values[k], expected[k], bound) << "element " << k;
}

inline veltrane::matrix<double> identity(unsigned n)
{
    return veltrane::diagonalMatrix<double>(n, n, 1.0, 0.0);
}

}  // namespace veltrane_test
