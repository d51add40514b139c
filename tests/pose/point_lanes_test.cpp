// The per-point sums in lanes: each sum is the points of its lane (i mod 4) added in their
// order, the lanes then added pairwise, whatever the block boundaries, so that builds
// with vectors of any width give its bits; and the sums are the normal equations.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "pose/observations.h"
#include "pose/point_lanes.h"
#include "pose/rigid_pose.h"
#include "scene_generator.h"

namespace {

using namespace veltrane::pose_detail;
using veltrane::Vector3;

// One observation as plain scalars: y and d feed the rotation columns, r is the residual pair,
// weight enters only the pose sums, and q and rho2 only the camera columns.
struct Point {
    double y[3], d[2][3], r[2], weight, q[2], rho2;
};

// The values are drawn independently instead of from a camera, since these tests check arithmetic
// and need no consistent geometry. A seed fixes the draws, so both poseColumns runs of one n see
// the same points.
std::vector<Point> randomPoints(std::size_t n, std::uint64_t seed)
{
    veltrane_scenes::SceneRandom random(seed);
    std::vector<Point> points(n);
    for (Point& p : points) {
        for (int a = 0; a < 3; ++a) {
            p.y[a] = random.uniform(-3, 3);
            p.d[0][a] = random.uniform(-500, 500);
            p.d[1][a] = random.uniform(-500, 500);
        }
        p.r[0] = random.normal(), p.r[1] = random.normal();
        p.weight = random.uniform(0.1, 1);
        p.q[0] = random.uniform(-400, 400), p.q[1] = random.uniform(-400, 400);
        p.rho2 = random.uniform(0, 0.3);
    }
    return points;
}

// The row of J for row `row` of a point: (y × d, d) and, for the camera check, κ, δcx, δcy, s.
void jacobianRow(const Point& p, int row, double J[10])
{
    const double* d = p.d[row];
    // A small rotation ω moves y by ω × y, and d · (ω × y) = ω · (y × d), which gives the first
    // three columns. The shifts δcx and δcy each touch one row only, hence the 1 and 0 pairs.
    const double columns[10] = {p.y[1] * d[2] - p.y[2] * d[1], p.y[2] * d[0] - p.y[0] * d[2],
                                p.y[0] * d[1] - p.y[1] * d[0], d[0], d[1], d[2], p.q[row] * p.rho2,
                                row == 0 ? 1.0 : 0.0, row == 1 ? 1.0 : 0.0, p.q[row]};
    for (int a = 0; a < 10; ++a)
        J[a] = columns[a];
}

// Σ over the points of term(point, row), lane by lane in order, then (l₀ + l₁) + (l₂ + l₃).
template <class Term>
double laneSum(const std::vector<Point>& points, Term term)
{
    // Floating-point addition is not associative, so the order here is part of the expected value.
    // With 5 points, lane 0 takes points 0 and 4 and the other lanes one point each; both rows of
    // a point go to the same lane, row 0 first.
    double lanes[4] = {0.0, 0.0, 0.0, 0.0};
    for (std::size_t i = 0; i < points.size(); ++i)
        for (int row = 0; row < 2; ++row)
            lanes[i % 4] += term(points[i], row);
    return (lanes[0] + lanes[1]) + (lanes[2] + lanes[3]);
}

// Σ over the points in their order, as one scalar sum.
template <class Term>
double plainSum(const std::vector<Point>& points, Term term)
{
    double sum = 0.0;
    for (const Point& p : points)
        for (int row = 0; row < 2; ++row)
            sum += term(p, row);
    return sum;
}

// Counts below, at and just above four lanes, around 64, and longer runs. 130 leaves two points
// over a multiple of four, so the padded rest is exercised as well as full lanes.
const std::size_t pointCounts[] = {1, 3, 4, 5, 63, 64, 65, 130, 1000};

// The points into blocks as the passes fill them: fill(block, k, point), add(block, count)
// when a block is full and for the padded rest.
template <class Block, class Fill, class Add>
void inBlocks(const std::vector<Point>& points, Block& block, Fill fill, Add add)
{
    // Both the next free slot and the number of points waiting. The expected sums take lanes from
    // the index in the whole list, so they match only if a block holds a multiple of four points.
    std::size_t filled = 0;
    for (const Point& p : points) {
        block.set(filled, p.y, p.r, p.d);
        fill(block, filled, p);
        if (++filled == laneBlockSize) {
            add(block, filled);
            filled = 0;
        }
    }
    // Nothing is waiting when the points filled the last block exactly, so no empty block is
    // added. The padded slots must contribute nothing, or the exact comparisons would fail.
    if (filled)
        add(block, padToLanes(block, filled));
}

TEST(PointLanes, PoseSumsAreTheLanesInOrderAddedPairwise)
{
    for (std::size_t n : pointCounts) {
        const std::vector<Point> points = randomPoints(n, 100 + n);
        PoseSumLanes lanes;
        PoseRowsBlock block;
        inBlocks(
            points, block,
            [](PoseRowsBlock& b, std::size_t k, const Point& p) {
                b.weight[k] = p.weight;
                // Grouped exactly as in the expected cost below, because the two are compared for
                // equal bits.
                b.cost[k] = p.weight * (p.r[0] * p.r[0] + p.r[1] * p.r[1]);
            },
            [&](const PoseRowsBlock& b, std::size_t count) { addPoseRows(b, count, lanes); });
        // The lanes carry over from block to block and are reduced once, after the last one;
        // reducing per block would change the order of the additions.
        double cost, JtJ[36], Jtr[6];
        poseSumTotals(lanes, cost, JtJ, Jtr);

        double costLanes[4] = {0.0, 0.0, 0.0, 0.0};
        for (std::size_t i = 0; i < n; ++i)
            costLanes[i % 4] += points[i].weight * (points[i].r[0] * points[i].r[0] + points[i].r[1] * points[i].r[1]);
        EXPECT_EQ(cost, (costLanes[0] + costLanes[1]) + (costLanes[2] + costLanes[3])) << n;
        for (int a = 0; a < 6; ++a) {
            auto gradient = [a](const Point& p, int row) {
                double J[10];
                jacobianRow(p, row, J);
                return p.weight * J[a] * p.r[row];
            };
            EXPECT_EQ(Jtr[a], laneSum(points, gradient)) << n << " " << a;
            // The plain order rounds differently, so this comparison has a tolerance; its absolute
            // part covers sums that cancel to nearly zero.
            EXPECT_NEAR(Jtr[a], plainSum(points, gradient), 1e-9 * std::fabs(plainSum(points, gradient)) + 1e-9);
            for (int b = 0; b < 6; ++b) {
                auto entry = [a, b](const Point& p, int row) {
                    double J[10];
                    jacobianRow(p, row, J);
                    // The weight multiplies the lower-numbered column first, and another order
                    // could round differently. Entry (4, 1) is therefore expected as weight · J[1]
                    // · J[4], the same bits as entry (1, 4).
                    return p.weight * J[std::min(a, b)] * J[std::max(a, b)];
                };
                EXPECT_EQ(JtJ[6 * a + b], laneSum(points, entry)) << n << " " << a << " " << b;
            }
        }
    }
}

TEST(PointLanes, CameraCheckSumsAreTheLanesInOrderWithOrWithoutThePoseBlock)
{
    for (std::size_t n : pointCounts)
        for (bool poseColumns : {true, false}) {
            const std::vector<Point> points = randomPoints(n, 200 + n);
            MisfitSumLanes lanes;
            MisfitRowsBlock block;
            inBlocks(
                points, block,
                [](MisfitRowsBlock& b, std::size_t k, const Point& p) {
                    b.q[0][k] = p.q[0], b.q[1][k] = p.q[1];
                    b.rho2[k] = p.rho2;
                    b.one[k] = 1.0;
                },
                [&](const MisfitRowsBlock& b, std::size_t count) { addMisfitRows(b, count, lanes, poseColumns); });
            // Zeroed here, so entries of the pose block read as zero even if the totals leave them
            // untouched.
            double A[100] = {}, g[10] = {};
            misfitSumTotals(lanes, A, g, poseColumns);
            for (int a = 0; a < 10; ++a) {
                // Without pose columns only the 6 × 6 block and its gradient are expected to be
                // zero. For a = 2, the entry at b = 5 is zero, but b = 6 still holds the full
                // cross sum with κ.
                const bool inPoseBlock = a < 6 && !poseColumns;
                auto gradient = [a](const Point& p, int row) {
                    double J[10];
                    jacobianRow(p, row, J);
                    return J[a] * p.r[row];
                };
                EXPECT_EQ(g[a], inPoseBlock ? 0.0 : laneSum(points, gradient)) << n << " " << a;
                // Only the upper triangle is compared; nothing is asked of the entries below the
                // diagonal.
                for (int b = a; b < 10; ++b) {
                    auto entry = [a, b](const Point& p, int row) {
                        double J[10];
                        jacobianRow(p, row, J);
                        return J[a] * J[b];
                    };
                    EXPECT_EQ(A[10 * a + b], inPoseBlock && b < 6 ? 0.0 : laneSum(points, entry))
                        << n << " " << a << " " << b;
                }
            }
        }
}

TEST(PointLanes, PinholeBlocksAreWhatTermsGivesBitForBit)
{
    for (std::size_t n : {std::size_t(1), std::size_t(7), std::size_t(64), std::size_t(150)}) {
        veltrane_scenes::SceneRandom random(300 + n);
        std::vector<Vector3> X(n);
        std::vector<double> pixels(2 * n);
        for (std::size_t i = 0; i < n; ++i) {
            X[i] = {random.uniform(-1, 1), random.uniform(-1, 1), random.uniform(-1, 1)};
            pixels[2 * i] = random.uniform(0, 800), pixels[2 * i + 1] = random.uniform(0, 800);
        }
        const PinholeObservations observations(n, X.data(), pixels.data(), {812.5, 790.25, 401.5, 398.75});
        Pose pose;
        pose.rotation = rotationFromVector({0.3, -0.2, 0.1});
        // Points of the cube lie within √3 of the origin, so at z = 4 every depth stays above 2.2
        // and each block must succeed.
        pose.translation = {0.1, -0.05, 4.0};
        PointRows block;
        // Kept across the blocks, so the final comparison is with the maximum over all n points.
        double farthest = 0.0, expectedFarthest = 0.0;
        for (std::size_t first = 0; first < n; first += laneBlockSize) {
            const std::size_t count = std::min(laneBlockSize, n - first);
            ASSERT_TRUE(pinholeRows(observations.pinholeView(), pose.rotation.data(), pose.translation.data(), first,
                                    count, block, &farthest));
            for (std::size_t k = 0; k < count; ++k) {
                // The block keeps y before the translation, as the rotation columns need it, while
                // the residual terms take the translated point.
                const Vector3 y = multiply(pose.rotation, X[first + k]);
                double r[2], D[2][3];
                ASSERT_TRUE(observations.terms(first + k, y + pose.translation, r, D));
                expectedFarthest = larger(expectedFarthest, norm(y + pose.translation));
                for (int a = 0; a < 3; ++a) {
                    EXPECT_EQ(block.y[a][k], y[std::size_t(a)]);
                    EXPECT_EQ(block.d[0][a][k], D[0][a]);
                    EXPECT_EQ(block.d[1][a][k], D[1][a]);
                }
                EXPECT_EQ(block.r[0][k], r[0]);
                EXPECT_EQ(block.r[1][k], r[1]);
            }
        }
        EXPECT_EQ(farthest, expectedFarthest);
        // A point behind the camera, in any lane, has no residual.
        pose.translation = {0.1, -0.05, 3.0};
        // Its depth becomes -5 + 3 = -2, the others staying between 2 and 4. The test counts on
        // the observations seeing this write to X. For n = 1, 7, 64 and 150 the index n - 1 falls
        // in lanes 0, 2, 3 and 1.
        X[n - 1] = {0.0, 0.0, -5.0};
        // Integer division rounds n - 1 down to the start of the block that holds the last point.
        const std::size_t last = (n - 1) / laneBlockSize * laneBlockSize;
        // This range stops before the bad point; for n = 1 it is empty and must still succeed.
        EXPECT_TRUE(pinholeRows(observations.pinholeView(), identity3().data(), pose.translation.data(), 0,
                                std::min(n - 1, laneBlockSize), block, nullptr));
        EXPECT_FALSE(pinholeRows(observations.pinholeView(), identity3().data(), pose.translation.data(), last,
                                 n - last, block, nullptr));
    }
}

TEST(PointLanes, QuadraticFormsAreEachPointsGTimesCG)
{
    veltrane_scenes::SceneRandom random(7);
    double C[36], g[6][4], forms[4];
    // One draw fills both halves, so C is symmetric. The diagonal is at least 5 and the five other
    // entries of a row are at most 1 in size, so no form can be negative beyond rounding.
    for (int a = 0; a < 6; ++a)
        for (int b = 0; b <= a; ++b)
            C[6 * a + b] = C[6 * b + a] = random.uniform(-1, 1) + (a == b ? 6.0 : 0.0);
    for (auto& row : g)
        for (double& v : row)
            v = random.uniform(-2, 2);
    // Each column k of g is one point's 6-vector, so a single call yields four independent forms.
    quadraticForms(C, g, forms);
    for (int k = 0; k < 4; ++k) {
        double form = 0.0;
        for (int a = 0; a < 6; ++a) {
            // C·g is summed along a row before the product with g[a][k]; equal bits depend on this
            // order.
            double row = 0.0;
            for (int b = 0; b < 6; ++b)
                row += C[6 * a + b] * g[b][k];
            form += g[a][k] * row;
        }
        EXPECT_EQ(forms[k], form) << k;
    }
}

}  // namespace
