// The per-point sums of the refinement and the camera-misfit test over blocks of points in
// structure-of-arrays form, kept in four lanes: point i adds to lane i mod 4, each lane in
// the points' order, and the lanes are added as (l₀ + l₁) + (l₂ + l₃) at the end. Only
// additions, subtractions and products of IEEE doubles, element by element and never
// contracted into fused multiply-adds, so the bits do not depend on how wide the machine's
// vectors are: SSE2 (any x86-64) and AVX2 (chosen at run time where the processor has it,
// unless built with VELTRANE_RUNTIME_AVX2=OFF) give the same sums.
#pragma once

#include <cstddef>

namespace veltrane {
namespace pose_detail {

// Points per block; a multiple of the four lanes.
constexpr std::size_t laneBlockSize = 64;

// What every block holds of a point: y = R·X, the two rows of D = ∂r/∂x and the residual r.
struct PointRows {
    alignas(32) double y[3][laneBlockSize];
    alignas(32) double d[2][3][laneBlockSize];
    alignas(32) double r[2][laneBlockSize];

    // Point k's entries.
    void set(std::size_t k, const double yk[3], const double rk[2], const double D[2][3])
    {
        for (int a = 0; a < 3; ++a) {
            y[a][k] = yk[a];
            d[0][a][k] = D[0][a];
            d[1][a][k] = D[1][a];
        }
        r[0][k] = rk[0];
        r[1][k] = rk[1];
    }
};

// One block of the pose's normal equations: the rows, the loss's weight and cost. Unused
// tail entries are zero.
struct PoseRowsBlock : PointRows {
    alignas(32) double weight[laneBlockSize];
    alignas(32) double cost[laneBlockSize];
};

// The running sums of JᵀWJ's upper triangle (21, row by row), JᵀWr (6) and the cost, by lane.
struct PoseSumLanes {
    alignas(32) double upper[21][4] = {};
    alignas(32) double gradient[6][4] = {};
    alignas(32) double cost[4] = {};
};

// Adds the first `count` points of the block (count a multiple of 4; the entries up to it
// that hold no point must be zero) to the lanes. J's row of d is (y × d, d). unitWeights:
// every weight is 1 (the squared loss), and the products by it are left out, which leaves
// the bits as they are.
void addPoseRows(const PoseRowsBlock& block, std::size_t count, PoseSumLanes& lanes, bool unitWeights = false);

// Zeroes the block's entries from `count` up to the next multiple of 4 and returns that.
std::size_t padToLanes(PoseRowsBlock& block, std::size_t count);

// The lanes' totals: the cost, JᵀWJ (6 × 6, row-major, both triangles) and JᵀWr.
void poseSumTotals(const PoseSumLanes& lanes, double& cost, double JtJ[36], double Jtr[6]);

// One block of the camera-misfit test's first-order pass: the pose rows as above (weight 1)
// and, for each point, q = p − c (the fitted pixel from the principal point), ρ², and 1
// (0 in the padding: the δc columns' entries).
struct MisfitRowsBlock : PointRows {
    alignas(32) double q[2][laneBlockSize];
    alignas(32) double rho2[laneBlockSize];
    alignas(32) double one[laneBlockSize];
};

// The sums of AᵀA's upper triangle (10 × 10: the pose, κ, δcx, δcy, s) and Aᵀr, by lane.
struct MisfitSumLanes {
    alignas(32) double upper[55][4] = {};
    alignas(32) double gradient[10][4] = {};
};

// With poseColumns false the sums of two pose columns (and the pose columns' of Aᵀr),
// which the refinement's normal equations already hold, are left out.
void addMisfitRows(const MisfitRowsBlock& block, std::size_t count, MisfitSumLanes& lanes, bool poseColumns = true);
std::size_t padToLanes(MisfitRowsBlock& block, std::size_t count);

// A (10 × 10, row-major, upper triangle) and g; with poseColumns false, without the pose
// block's entries.
void misfitSumTotals(const MisfitSumLanes& lanes, double A[100], double g[10], bool poseColumns = true);

// Pixels through a pinhole, a block at a time: for the points first … first + count − 1
// (count ≤ laneBlockSize), x = R·X + t and the rows y, D, r of each as
// PinholeObservations::terms() forms them, bit for bit, into entries 0 … count − 1 of the
// block, and into farthest (when given) the largest ‖x‖ so far; false when some x is not
// in front.
struct PinholeView {
    const double* objectPoints;  // n × 3
    const double* pixels;        // n × 2
    double fx, fy, cx, cy;
};
bool pinholeRows(const PinholeView& view, const double rotation[9], const double translation[3], std::size_t first,
                 std::size_t count, PointRows& block, double* farthest);

// gᵀ·C·g for four gradients at once (g[a][k]: entry a of point k's), as g·(C·g): C's
// row a times g, then the six products added in order.
void quadraticForms(const double covariance[36], const double g[6][4], double forms[4]);

}  // namespace pose_detail
}  // namespace veltrane
