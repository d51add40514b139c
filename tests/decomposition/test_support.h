// Helpers of the decomposition tests: reproducible random matrices, the LAPACK
// reference (dgesvd, used only here), and the residuals a decomposition is judged by,
// accumulated in long double so that they do not share the library's rounding.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "containers/matrix.h"

#ifdef VELTRANE_HAVE_LAPACK
// Supplies the inputs and the yardsticks of the decomposition tests. One randomSource is passed by
// reference through the matrix builders, so every draw advances a shared stream and the order of
// calls decides which numbers a matrix gets. matrixWithSingularValues wraps chosen values between
// two orthogonal factors, which gives a known answer without a reference library. The error
// functions return a largest absolute entry and leave the tolerance to the caller.
// referenceSingularValues computes something only in a build with LAPACK, so haveReference() must
// be asked first.
extern "C" void dgesvd_(const char* jobu, const char* jobvt, const int* m, const int* n, double* a,
                        const int* lda, double* s, double* u, const int* ldu, double* vt,
                        const int* ldvt, double* work, const int* lwork, int* info,
                        std::size_t jobuLength, std::size_t jobvtLength);
#endif

namespace decomposition_test {

using veltrane::matrix;

// splitmix64: the same numbers on every platform and standard library.
class randomSource {
public:
    explicit randomSource(std::uint64_t seed) : state_(seed), seed_(seed) {}

    // Seeded from the name of the running test (FNV-1a); tests put seed() in a trace.
    static randomSource forCurrentTest()
    {
        // GoogleTest returns null here when no test is running, so this may be called only while a
        // test runs, not from a static initialiser.
        const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
        const std::string name = std::string(info->test_suite_name()) + "." + info->name();
        std::uint64_t hash = 14695981039346656037ull;
        // Unsigned bytes keep characters above 127 from being sign-extended into the hash, which
        // would make the seed depend on the platform's char.
        for (unsigned char c : name)
            hash = (hash ^ c) * 1099511628211ull;
        return randomSource(hash);
    }

    std::uint64_t next()
    {
        // The state moves by an odd constant, so it takes all 2^64 values before repeating; the
        // mixing below works on the copy z and never feeds back.
        std::uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }

    // Uniform in [-1, 1).
    double uniform() { return double(next() >> 11) * 0x1.0p-52 - 1.0; }

    // Uniform in [0, count).
    unsigned below(unsigned count) { return unsigned(next() % count); }

    std::uint64_t seed() const { return seed_; }

private:
    std::uint64_t state_;
    // Kept apart from state_, which next() overwrites, so that a traced seed restarts the stream
    // from its beginning.
    std::uint64_t seed_;
};

// A list that is too short throws std::out_of_range through at(); surplus values are ignored.
inline matrix<double> matrixOf(unsigned rows, unsigned columns, std::vector<double> rowMajor)
{
    matrix<double> M(rows, columns);
    for (unsigned k = 0; k < rows * columns; ++k)
        M.data()[k] = rowMajor.at(k);
    return M;
}

inline matrix<double> randomMatrix(unsigned rows, unsigned columns, randomSource& random)
{
    matrix<double> M(rows, columns);
    for (unsigned k = 0; k < rows * columns; ++k)
        M.data()[k] = random.uniform();
    return M;
}

// A product of n random reflections: orthogonal to rounding.
inline std::vector<long double> randomOrthogonal(unsigned n, randomSource& random)
{
    std::vector<long double> Q(std::size_t(n) * n, 0.0L);
    for (unsigned i = 0; i < n; ++i)
        Q[i * n + i] = 1.0L;
    std::vector<long double> w(n);
    for (unsigned reflection = 0; reflection < n; ++reflection) {
        long double norm2 = 0.0L;
        for (unsigned i = 0; i < n; ++i) {
            w[i] = random.uniform();
            norm2 += w[i] * w[i];
        }
        for (unsigned r = 0; r < n; ++r) {  // Q <- Q (I - 2 w w^T / w^T w)
            // The dot product must be complete before the row changes. Dividing by norm2 spares
            // normalising w: with n = 1 and w = 0.5, the entry 1 becomes 1 - 2 * 0.5 / 0.25 * 0.5
            // = -1.
            long double dot = 0.0L;
            for (unsigned i = 0; i < n; ++i)
                dot += Q[r * n + i] * w[i];
            for (unsigned i = 0; i < n; ++i)
                Q[r * n + i] -= 2.0L * dot / norm2 * w[i];
        }
    }
    return Q;
}

// Q1 diag(values) Q2^T with random orthogonal Q1 (rows x rows) and Q2 (columns x columns):
// the singular values are known before the decomposition runs.
inline matrix<double> matrixWithSingularValues(unsigned rows, unsigned columns,
                                               const std::vector<double>& values,
                                               randomSource& random)
{
    // Q1 is drawn before Q2; swapping the two lines would change the matrix that a given seed
    // produces.
    const std::vector<long double> Q1 = randomOrthogonal(rows, random);
    const std::vector<long double> Q2 = randomOrthogonal(columns, random);
    matrix<double> M(rows, columns);
    for (unsigned i = 0; i < rows; ++i)
        for (unsigned j = 0; j < columns; ++j) {
            long double sum = 0.0L;
            // k picks a column of both Q1 and Q2, so values may hold at most min(rows, columns)
            // entries. Fewer leave the remaining singular values zero: {5} in a 3 x 2 matrix gives
            // 5 and 0.
            for (unsigned k = 0; k < values.size(); ++k)
                sum += Q1[i * rows + k] * values[k] * Q2[j * columns + k];
            M(i, j) = double(sum);
        }
    return M;
}

// Largest |entry| of Q^T Q - I.
inline double orthogonalityError(const matrix<double>& Q)
{
    double worst = 0.0;
    for (unsigned i = 0; i < Q.columnCount(); ++i)
        for (unsigned j = 0; j < Q.columnCount(); ++j) {
            // Casting one factor makes the multiplication itself long double, not just the sum. A
            // column of length 2 gives a dot of 4 with itself, hence an error of 3.
            long double dot = 0.0L;
            for (unsigned r = 0; r < Q.rowCount(); ++r)
                dot += (long double)Q(r, i) * Q(r, j);
            worst = std::max(worst, double(std::fabs(dot - (i == j ? 1.0L : 0.0L))));
        }
    return worst;
}

// Largest |entry| of A - U B V^T.
inline double reconstructionError(const matrix<double>& A, const matrix<double>& U,
                                  const matrix<double>& B, const matrix<double>& V)
{
    // U must be m x m, B m x n and V n x n; V is passed untransposed, as V(j, k) below does the
    // transposing.
    const unsigned m = A.rowCount();
    const unsigned n = A.columnCount();
    std::vector<long double> UB(std::size_t(m) * n, 0.0L);
    for (unsigned i = 0; i < m; ++i)
        for (unsigned j = 0; j < n; ++j)
            for (unsigned k = 0; k < m; ++k)
                UB[i * n + j] += (long double)U(i, k) * B(k, j);
    double worst = 0.0;
    for (unsigned i = 0; i < m; ++i)
        for (unsigned j = 0; j < n; ++j) {
            long double sum = 0.0L;
            for (unsigned k = 0; k < n; ++k)
                sum += UB[i * n + k] * V(j, k);
            worst = std::max(worst, double(std::fabs(sum - A(i, j))));
        }
    return worst;
}

// Gives 0 for an empty or all-zero matrix, which matters to a caller that divides by it.
inline double largestMagnitude(const matrix<double>& A)
{
    double worst = 0.0;
    for (unsigned i = 0; i < A.rowCount(); ++i)
        for (unsigned j = 0; j < A.columnCount(); ++j)
            worst = std::max(worst, std::fabs(A(i, j)));
    return worst;
}

inline bool haveReference()
{
#ifdef VELTRANE_HAVE_LAPACK
    return true;
#else
    return false;
#endif
}

// Singular values by LAPACK's dgesvd, non-increasing.
inline std::vector<double> referenceSingularValues(const matrix<double>& A)
{
    const int m = int(A.rowCount());
    const int n = int(A.columnCount());
    // Zero-filled, and returned that way in a build without LAPACK.
    std::vector<double> values(std::size_t(std::min(m, n)));
#ifdef VELTRANE_HAVE_LAPACK
    // LAPACK expects column-major storage and overwrites its input, hence a copy. In a 2 x 3
    // matrix, A(1, 2) goes to index 2 * 2 + 1 = 5.
    std::vector<double> columnMajor(std::size_t(m) * n);
    for (int i = 0; i < m; ++i)
        for (int j = 0; j < n; ++j)
            columnMajor[std::size_t(j) * m + i] = A(unsigned(i), unsigned(j));
    // With 'N' for both jobs no singular vectors are formed, so the null u and vt are not
    // referenced, though their leading dimensions must still be at least 1.
    const char none = 'N';
    const int lda = std::max(1, m);
    const int one = 1;
    int info = 0;
    double workSize = 0.0;
    // A work length of -1 only asks for the best size, returned in workSize; the matrix stays
    // intact for the second call.
    int query = -1;
    dgesvd_(&none, &none, &m, &n, columnMajor.data(), &lda, values.data(), nullptr, &one, nullptr,
            &one, &workSize, &query, &info, 1, 1);
    const int lwork = int(workSize);
    std::vector<double> work(std::size_t(std::max(1, lwork)));
    dgesvd_(&none, &none, &m, &n, columnMajor.data(), &lda, values.data(), nullptr, &one, nullptr,
            &one, work.data(), &lwork, &info, 1, 1);
    // A failed expectation is recorded without leaving the function, so the values are still
    // returned.
    EXPECT_EQ(info, 0) << "dgesvd did not converge";
#endif
    return values;
}

}  // namespace decomposition_test
