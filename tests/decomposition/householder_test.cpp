// Householder vectors and reflections and the matrix arithmetic they are made of: exact
// small cases, the documented order of the sums, operands that are views, and the
// failure texts.
#include "decomposition/householder.h"

#include <cmath>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "decomposition/test_support.h"
#include "support/expect_message.h"
#include "support/matrix_values.h"
#include "support/message_texts.h"

namespace {

namespace text = veltrane_test::text;
using veltrane_test::rowOrder;
using veltrane_test::sameBits;
using decomposition_test::matrixOf;
using decomposition_test::randomMatrix;
using decomposition_test::randomSource;
using veltrane::matrix;
using veltrane::ReflectLeft;
using veltrane::ReflectRight;
using veltrane::sumOfSquares;
using veltrane::transpose;
using house = veltrane::matrix_decomposition<double>;

void expectOwningCompact(const matrix<double>& m, unsigned rows, unsigned columns)
{
    EXPECT_EQ(m.ownership(), 1);
    EXPECT_EQ(m.rowSkip(), 0u);
    EXPECT_EQ(m.rowCount(), rows);
    EXPECT_EQ(m.columnCount(), columns);
    EXPECT_EQ(m.capacity(), rows * columns);
}

struct HouseCase {
    const char* name;
    std::function<matrix<double>()> column;  // the argument, kept alive by the caller
    std::vector<double> expected;
};

TEST(House, VectorsNormalisedByTheirFirstEntry)
{
    matrix<double> wide = matrixOf(2, 3, {9, 3, 9, 9, 4, 9});
    const HouseCase cases[] = {
        {"(3, 4)", [] { return matrixOf(2, 1, {3, 4}); }, {1, 0.5}},
        {"(-3, 4): the shift takes x(0)'s sign", [] { return matrixOf(2, 1, {-3, 4}); }, {1, -0.5}},
        {"(0, 5): a zero first entry counts as non-negative", [] { return matrixOf(2, 1, {0, 5}); },
         {1, 1}},
        {"(2, 0)", [] { return matrixOf(2, 1, {2, 0}); }, {1, 0}},
        {"(0, 0): the first unit vector", [] { return matrixOf(2, 1, {0, 0}); }, {1, 0}},
        {"(7)", [] { return matrixOf(1, 1, {7}); }, {1}},
        {"(-2, 0, 0)", [] { return matrixOf(3, 1, {-2, 0, 0}); }, {1, 0, 0}},
        {"column view (3, 4) with row stride 3", [&] { return wide.column(1); }, {1, 0.5}},
    };
    for (const HouseCase& c : cases) {
        SCOPED_TRACE(c.name);
        const matrix<double> x = c.column();
        const matrix<double> v = house::house(x);
        expectOwningCompact(v, x.rowCount(), 1);
        EXPECT_EQ(rowOrder(v), c.expected);
    }
    EXPECT_EQ(rowOrder(wide), (std::vector<double>{9, 3, 9, 9, 4, 9}));
}

// The reflection built from house(x) maps x onto -|x| e1 when x(0) >= 0 and onto
// +|x| e1 otherwise; checked on random columns of several lengths, including views.
TEST(House, ReflectionMapsTheColumnOntoTheFirstAxis)
{
    randomSource random = randomSource::forCurrentTest();
    for (unsigned length : {1u, 2u, 3u, 7u, 30u}) {
        matrix<double> parent = randomMatrix(length, 3, random);
        matrix<double> x = parent.column(1);
        const double norm = std::sqrt(sumOfSquares(x));
        const double first = x(0);
        const matrix<double> v = house::house(x);
        ReflectLeft(x, v);
        EXPECT_NEAR(x(0), first >= 0 ? -norm : norm, 1e-14 * norm) << "length " << length;
        for (unsigned i = 1; i < length; ++i)
            EXPECT_NEAR(x(i), 0.0, 1e-14 * norm) << "length " << length << ", entry " << i;
    }
}

TEST(Reflections, SmallExactCases)
{
    matrix<double> column = matrixOf(2, 1, {3, 4});
    ReflectLeft(column, house::house(matrixOf(2, 1, {3, 4})));
    EXPECT_NEAR(column(0), -5.0, 1e-15);
    EXPECT_NEAR(column(1), 0.0, 1e-15);

    matrix<double> negative = matrixOf(2, 1, {-3, 4});
    ReflectLeft(negative, house::house(negative));
    EXPECT_NEAR(negative(0), 5.0, 1e-15);
    EXPECT_NEAR(negative(1), 0.0, 1e-15);

    matrix<double> row = matrixOf(1, 2, {3, 4});
    ReflectRight(row, house::house(matrixOf(2, 1, {3, 4})));
    EXPECT_NEAR(row(0), -5.0, 1e-15);
    EXPECT_NEAR(row(1), 0.0, 1e-15);

    // The first unit vector negates the first row (left) or column (right).
    matrix<double> M = matrixOf(2, 2, {1, 2, 3, 4});
    ReflectLeft(M, matrixOf(2, 1, {1, 0}));
    EXPECT_EQ(rowOrder(M), (std::vector<double>{-1, -2, 3, 4}));
    ReflectRight(M, matrixOf(2, 1, {1, 0}));
    EXPECT_EQ(rowOrder(M), (std::vector<double>{1, -2, -3, 4}));
}

// The composition is fixed: r = (k * v^T) * M with k = -2 / sumOfSquares(v), then
// M += OuterProduct(v, r); on the right r = M * (k * v), then M += OuterProduct(r, v).
// Written out here with scalars, element by element in that order, and compared bit for
// bit on views of random matrices.
TEST(Reflections, ComposedInTheDocumentedOrderAndWrittenThroughViews)
{
    randomSource random = randomSource::forCurrentTest();
    for (int trial = 0; trial < 20; ++trial) {
        matrix<double> parent = randomMatrix(7, 6, random);
        const matrix<double> before = parent.compactCopy();
        const matrix<double> v = randomMatrix(4, 1, random);
        double s = 0.0;
        for (unsigned i = 0; i < 4; ++i)
            s = s + v(i) * v(i);
        const double k = -2.0 / s;

        // Left, on rows 2..5 and columns 1..3 of the parent.
        std::vector<double> expected = rowOrder(before);
        for (unsigned j = 0; j < 3; ++j) {
            double r = before(2, 1 + j) * (v(0) * k);
            for (unsigned i = 1; i < 4; ++i)
                r = r + before(2 + i, 1 + j) * (v(i) * k);
            for (unsigned i = 0; i < 4; ++i)
                expected[(2 + i) * 6 + 1 + j] = r * v(i) + before(2 + i, 1 + j);
        }
        ReflectLeft(parent.subMatrix(2, 1, 5, 3), v);
        EXPECT_EQ(rowOrder(parent), expected) << "left, trial " << trial;

        // Right, on rows 1..2 and columns 2..5 of the result.
        const matrix<double> middle = parent.compactCopy();
        for (unsigned i = 0; i < 2; ++i) {
            double r = (v(0) * k) * middle(1 + i, 2);
            for (unsigned j = 1; j < 4; ++j)
                r = r + (v(j) * k) * middle(1 + i, 2 + j);
            for (unsigned j = 0; j < 4; ++j)
                expected[(1 + i) * 6 + 2 + j] = v(j) * r + middle(1 + i, 2 + j);
        }
        ReflectRight(parent.subMatrix(1, 2, 2, 5), v);
        EXPECT_EQ(rowOrder(parent), expected) << "right, trial " << trial;
    }
}

TEST(MatrixArithmetic, ExactSmallResults)
{
    const matrix<double> A = matrixOf(2, 3, {1, 2, 3, 4, 5, 6});
    const matrix<double> B = matrixOf(3, 2, {1, 0, 0, 1, 1, 1});

    const matrix<double> product = A * B;
    expectOwningCompact(product, 2, 2);
    EXPECT_EQ(rowOrder(product), (std::vector<double>{4, 5, 10, 11}));

    const matrix<double> outer = house::OuterProduct(matrixOf(1, 2, {1, 2}), matrixOf(3, 1, {3, 4, 5}));
    expectOwningCompact(outer, 2, 3);
    EXPECT_EQ(rowOrder(outer), (std::vector<double>{3, 4, 5, 6, 8, 10}));
    // A 1 x 1 operand is a vector of length 1.
    EXPECT_EQ(rowOrder(house::OuterProduct(matrixOf(1, 1, {2}), matrixOf(1, 2, {3, 4}))),
              (std::vector<double>{6, 8}));

    const matrix<double> transposed = transpose(A);
    expectOwningCompact(transposed, 3, 2);
    EXPECT_EQ(rowOrder(transposed), (std::vector<double>{1, 4, 2, 5, 3, 6}));

    const matrix<double> negated = -matrixOf(1, 3, {1, 0, -2});
    EXPECT_EQ(rowOrder(negated), (std::vector<double>{-1, 0, 2}));
    EXPECT_TRUE(std::signbit(negated(1))) << "0.0 negated is -0.0";

    EXPECT_EQ(rowOrder(A * 2.0), (std::vector<double>{2, 4, 6, 8, 10, 12}));
    EXPECT_TRUE(sameBits(2.0 * A, A * 2.0));

    matrix<double> sum = matrixOf(2, 3, {1, 1, 1, 1, 1, 1});
    sum += A;
    EXPECT_EQ(rowOrder(sum), (std::vector<double>{2, 3, 4, 5, 6, 7}));

    EXPECT_EQ(sumOfSquares(A), 91.0);
    EXPECT_EQ(sumOfSquares(matrix<double>()), 0.0);
    EXPECT_EQ(transpose(matrix<double>(0, 3)).rowCount(), 3u);
    EXPECT_EQ(transpose(matrix<double>(0, 3)).capacity(), 0u);
}

// Sums run in increasing index from the first product (the product) and row by row from
// 0.0 (the sum of squares); these operands give another value in any other order.
TEST(MatrixArithmetic, SumsRunInTheDocumentedOrder)
{
    const matrix<double> ones = matrixOf(3, 1, {1, 1, 1});
    EXPECT_EQ((matrixOf(1, 3, {1, 1e16, -1e16}) * ones)(0, 0), 0.0);
    EXPECT_EQ(sumOfSquares(matrixOf(1, 3, {1, 1, 1e8})), 1e16 + 2);
    EXPECT_EQ(sumOfSquares(matrixOf(2, 2, {1, 1e8, 1, 0})), 1e16);
}

// Every operand may be a view with a row skip; the result is the one of a compact copy,
// and operands read through constant references are left alone.
TEST(MatrixArithmetic, ViewOperandsGiveTheResultsOfTheirCompactCopies)
{
    randomSource random = randomSource::forCurrentTest();
    const matrix<double> P = randomMatrix(6, 7, random);
    const matrix<double> before = P.compactCopy();
    const matrix<double> a = P.subMatrix(1, 2, 3, 5);  // 3 x 4, row stride 7
    const matrix<double> b = P.subMatrix(2, 1, 5, 2);  // 4 x 2
    const matrix<double> column = P.column(3);
    const matrix<double> row = P.subMatrix(4, 0, 4, 5);
    const matrix<double> ca = a.compactCopy();
    const matrix<double> cb = b.compactCopy();

    EXPECT_TRUE(sameBits(a * b, ca * cb));
    EXPECT_TRUE(sameBits(transpose(a), transpose(ca)));
    EXPECT_TRUE(sameBits(-a, -ca));
    EXPECT_TRUE(sameBits(a * 3.0, ca * 3.0));
    EXPECT_EQ(sumOfSquares(a), sumOfSquares(ca));
    EXPECT_TRUE(sameBits(house::OuterProduct(column, row),
                         house::OuterProduct(column.compactCopy(), row.compactCopy())));
    EXPECT_TRUE(sameBits(house::house(column), house::house(column.compactCopy())));
    EXPECT_TRUE(sameBits(P, before));

    matrix<double> target = randomMatrix(5, 4, random);
    const matrix<double> targetBefore = target.compactCopy();
    target.column(2) += P.column(6).rowRange(0, 4);
    for (unsigned i = 0; i < 5; ++i)
        for (unsigned j = 0; j < 4; ++j)
            EXPECT_EQ(target(i, j), j == 2 ? P(i, 6) + targetBefore(i, j) : targetBefore(i, j));
}

TEST(MatrixArithmetic, FailureTexts)
{
    matrix<double> M = matrixOf(2, 2, {1, 2, 3, 4});
    const matrix<double> wide = matrixOf(2, 3, {1, 2, 3, 4, 5, 6});
    EXPECT_THROWS_MESSAGE(house::house(matrixOf(1, 2, {3, 4})), text::house);
    EXPECT_THROWS_MESSAGE(house::house(matrix<double>(0, 1)), text::house);
    EXPECT_THROWS_MESSAGE(house::house(M), text::house);
    EXPECT_THROWS_MESSAGE(house::OuterProduct(M, matrixOf(1, 2, {1, 2})), text::outerProduct);
    EXPECT_THROWS_MESSAGE(house::OuterProduct(matrixOf(1, 2, {1, 2}), M), text::outerProduct);
    EXPECT_THROWS_MESSAGE(wide * wide, text::product);
    EXPECT_THROWS_MESSAGE(matrix<double>(2, 0) * matrix<double>(0, 2), text::product);
    EXPECT_THROWS_MESSAGE(M += wide, text::addAssign);
    EXPECT_EQ(rowOrder(M), (std::vector<double>{1, 2, 3, 4}));
    // A reflector of the wrong length is caught by the product inside the reflection.
    matrix<double> tall = matrixOf(3, 2, {1, 2, 3, 4, 5, 6});
    EXPECT_THROWS_MESSAGE(ReflectLeft(tall, matrixOf(2, 1, {1, 0})), text::product);
    EXPECT_THROWS_MESSAGE(ReflectRight(tall, matrixOf(3, 1, {1, 0, 0})), text::product);
    EXPECT_EQ(rowOrder(tall), (std::vector<double>{1, 2, 3, 4, 5, 6}));
}

}  // namespace
