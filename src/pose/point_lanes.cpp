#include "pose/point_lanes.h"

#include <cmath>
#include <cstring>

// The helpers are inlined into each copy of their callers, so that they are built for
// the callers' instructions (a helper of its own would be built for the baseline only).
#if defined(__GNUC__)
#define VELTRANE_INLINED inline __attribute__((always_inline))
#else
#define VELTRANE_INLINED inline
#endif

namespace veltrane {
namespace pose_detail {

namespace {

// Four doubles, element by element: GCC's and Clang's vector type (two SSE2 registers, or
// one AVX2 register), or a plain array elsewhere. No function takes or returns one by value
// (the AVX calling convention differs between the copies): LANES(p), the four doubles
// from p on (any alignment), is an expression.
#if defined(__GNUC__)
typedef double Lanes __attribute__((vector_size(32)));
struct __attribute__((packed, may_alias)) UnalignedLanes {
    Lanes v;
};
#define LANES(p) (reinterpret_cast<const UnalignedLanes*>(p)->v)
#define LANES_AT(p) (reinterpret_cast<UnalignedLanes*>(p)->v)
#else
struct Lanes {
    double v[4];
    friend Lanes operator+(Lanes a, Lanes b) { return {{a.v[0] + b.v[0], a.v[1] + b.v[1], a.v[2] + b.v[2], a.v[3] + b.v[3]}}; }
    friend Lanes operator-(Lanes a, Lanes b) { return {{a.v[0] - b.v[0], a.v[1] - b.v[1], a.v[2] - b.v[2], a.v[3] - b.v[3]}}; }
    friend Lanes operator*(Lanes a, Lanes b) { return {{a.v[0] * b.v[0], a.v[1] * b.v[1], a.v[2] * b.v[2], a.v[3] * b.v[3]}}; }
    friend Lanes operator/(Lanes a, Lanes b) { return {{a.v[0] / b.v[0], a.v[1] / b.v[1], a.v[2] / b.v[2], a.v[3] / b.v[3]}}; }
    double operator[](std::size_t k) const { return v[k]; }
    Lanes& operator+=(Lanes b) { return *this = *this + b; }
};
#define LANES(p) (*reinterpret_cast<const Lanes*>(p))
#define LANES_AT(p) (*reinterpret_cast<Lanes*>(p))
#endif

VELTRANE_INLINED void store(double* p, const Lanes& v) { LANES_AT(p) = v; }

// The entry (a, b), a ≤ b, of an m × m upper triangle stored row by row.
constexpr int upperIndex(int m, int a, int b) { return a * m - a * (a - 1) / 2 + (b - a); }

// Built twice on x86-64 with GCC on ELF systems (Clang 14 makes one copy), the loader
// picking the AVX2 copy where the processor has it; both give the same bits (point_lanes.h).
#if defined(VELTRANE_RUNTIME_AVX2) && defined(__x86_64__) && defined(__ELF__) && defined(__GNUC__)
#define VELTRANE_LANE_CLONES __attribute__((target_clones("avx2", "default")))
#else
#define VELTRANE_LANE_CLONES
#endif

}  // namespace

namespace {

const double zeros[3] = {0.0, 0.0, 0.0};
const double zeroRows[2][3] = {{0.0, 0.0, 0.0}, {0.0, 0.0, 0.0}};

}  // namespace

std::size_t padToLanes(PoseRowsBlock& block, std::size_t count)
{
    for (; count % 4; ++count) {
        block.set(count, zeros, zeros, zeroRows);
        block.weight[count] = block.cost[count] = 0.0;
    }
    return count;
}

std::size_t padToLanes(MisfitRowsBlock& block, std::size_t count)
{
    for (; count % 4; ++count) {
        block.set(count, zeros, zeros, zeroRows);
        block.q[0][count] = block.q[1][count] = block.rho2[count] = block.one[count] = 0.0;
    }
    return count;
}

namespace {

// The pass of addPoseRows(); with unit weights the products by them (exact) are not formed.
template <bool unitWeights>
VELTRANE_INLINED void addPoseRowsOf(const PoseRowsBlock& block, std::size_t count, PoseSumLanes& lanes)
{
    Lanes upper[21], gradient[6], cost = LANES(lanes.cost);
    for (int k = 0; k < 21; ++k)
        upper[k] = LANES(lanes.upper[k]);
    for (int a = 0; a < 6; ++a)
        gradient[a] = LANES(lanes.gradient[a]);
    for (std::size_t i = 0; i < count; i += 4) {
        const Lanes y0 = LANES(block.y[0] + i), y1 = LANES(block.y[1] + i), y2 = LANES(block.y[2] + i);
        const Lanes weight = LANES(block.weight + i);
        cost += LANES(block.cost + i);
        for (int row = 0; row < 2; ++row) {
            const Lanes d0 = LANES(block.d[row][0] + i), d1 = LANES(block.d[row][1] + i), d2 = LANES(block.d[row][2] + i);
            const Lanes r = LANES(block.r[row] + i);
            const Lanes J[6] = {y1 * d2 - y2 * d1, y2 * d0 - y0 * d2, y0 * d1 - y1 * d0, d0, d1, d2};
            int k = 0;
            for (int a = 0; a < 6; ++a) {
                // weight·J[a] is J[a] exactly when the weight is 1.
                const Lanes weighted = unitWeights ? J[a] : weight * J[a];
                gradient[a] += weighted * r;
                for (int b = a; b < 6; ++b)
                    upper[k++] += weighted * J[b];
            }
        }
    }
    store(lanes.cost, cost);
    for (int k = 0; k < 21; ++k)
        store(lanes.upper[k], upper[k]);
    for (int a = 0; a < 6; ++a)
        store(lanes.gradient[a], gradient[a]);
}

}  // namespace

VELTRANE_LANE_CLONES
void addPoseRows(const PoseRowsBlock& block, std::size_t count, PoseSumLanes& lanes, bool unitWeights)
{
    if (unitWeights)
        addPoseRowsOf<true>(block, count, lanes);
    else
        addPoseRowsOf<false>(block, count, lanes);
}

namespace {

// lane += a₀·b₀ + a₁·b₁ over the block, point by point the first row's term and then the
// second's.
VELTRANE_INLINED void addProducts(double* lane, const double* a0, const double* b0, const double* a1,
                                  const double* b1, std::size_t count)
{
    Lanes sum = LANES(lane);
    for (std::size_t i = 0; i < count; i += 4) {
        sum += LANES(a0 + i) * LANES(b0 + i);
        sum += LANES(a1 + i) * LANES(b1 + i);
    }
    store(lane, sum);
}

VELTRANE_INLINED void addValues(double* lane, const double* a, std::size_t count)
{
    Lanes sum = LANES(lane);
    for (std::size_t i = 0; i < count; i += 4)
        sum += LANES(a + i);
    store(lane, sum);
}

}  // namespace

VELTRANE_LANE_CLONES
void addMisfitRows(const MisfitRowsBlock& block, std::size_t count, MisfitSumLanes& lanes, bool poseColumns)
{
    // Columns: the pose (6), κ, δcx, δcy, s. A row's δcx and δcy entries are 1 and 0 (the
    // first row) or 0 and 1, whose products are the other factor or zero and are not
    // formed; the other eight columns of each row are laid out first, and then each sum
    // runs over the block in one register: 65 sums are more than the registers hold.
    const int full[8] = {0, 1, 2, 3, 4, 5, 6, 9};
    alignas(32) double columns[2][8][laneBlockSize];
    for (std::size_t i = 0; i < count; i += 4) {
        const Lanes y0 = LANES(block.y[0] + i), y1 = LANES(block.y[1] + i), y2 = LANES(block.y[2] + i);
        const Lanes rho2 = LANES(block.rho2 + i);
        for (int row = 0; row < 2; ++row) {
            const Lanes d0 = LANES(block.d[row][0] + i), d1 = LANES(block.d[row][1] + i), d2 = LANES(block.d[row][2] + i);
            const Lanes q = LANES(block.q[row] + i);
            store(columns[row][0] + i, y1 * d2 - y2 * d1);
            store(columns[row][1] + i, y2 * d0 - y0 * d2);
            store(columns[row][2] + i, y0 * d1 - y1 * d0);
            store(columns[row][3] + i, d0);
            store(columns[row][4] + i, d1);
            store(columns[row][5] + i, d2);
            store(columns[row][6] + i, q * rho2);
            store(columns[row][7] + i, q);
        }
    }
    auto products = [&](double* lane, const double* a0, const double* b0, const double* a1, const double* b1) {
        addProducts(lane, a0, b0, a1, b1, count);
    };
    auto additions = [&](double* lane, const double* a) { addValues(lane, a, count); };
    for (int ia = 0; ia < 8; ++ia) {
        const int a = full[ia];
        if (poseColumns || a >= 6)
            products(lanes.gradient[a], columns[0][ia], block.r[0], columns[1][ia], block.r[1]);
        for (int ib = poseColumns || a >= 6 ? ia : 6; ib < 8; ++ib)
            products(lanes.upper[upperIndex(10, a, full[ib])], columns[0][ia], columns[0][ib], columns[1][ia],
                     columns[1][ib]);
    }
    for (int row = 0; row < 2; ++row) {
        const int unit = 7 + row;
        for (int a = 0; a < 7; ++a)
            additions(lanes.upper[upperIndex(10, a, unit)], columns[row][a]);  // J[a]·1; the padding's are 0
        additions(lanes.upper[upperIndex(10, unit, unit)], block.one);
        additions(lanes.upper[upperIndex(10, unit, 9)], columns[row][7]);
        additions(lanes.gradient[unit], block.r[row]);
    }
}

namespace {

// Into v: point first + i + k's coordinate a (of `stride` a point) in lane k, zeros past
// count.
VELTRANE_INLINED void gather(Lanes& v, const double* values, std::size_t stride, std::size_t first, std::size_t i,
                             std::size_t count, std::size_t a)
{
    const double* p = values + stride * (first + i) + a;
    const std::size_t left = count - i;
    if (left >= 4) {
        v = Lanes{p[0], p[stride], p[2 * stride], p[3 * stride]};
        return;
    }
    // The last few through memory (a vector built of them and zeros takes instructions
    // that valgrind does not decode).
    double tail[4] = {0.0, 0.0, 0.0, 0.0};
    for (std::size_t k = 0; k < left; ++k)
        tail[k] = p[k * stride];
    v = LANES(tail);
}

}  // namespace

VELTRANE_LANE_CLONES
bool pinholeRows(const PinholeView& view, const double R[9], const double t[3], std::size_t first, std::size_t count,
                 PointRows& block, double* farthest)
{
    const Lanes fx = {view.fx, view.fx, view.fx, view.fx}, fy = {view.fy, view.fy, view.fy, view.fy};
    const Lanes cx = {view.cx, view.cx, view.cx, view.cx}, cy = {view.cy, view.cy, view.cy, view.cy};
    const Lanes one = {1.0, 1.0, 1.0, 1.0}, zero = {0.0, 0.0, 0.0, 0.0};
    bool inFront = true;
    for (std::size_t i = 0; i < count; i += 4) {
        Lanes X0, X1, X2, u, v;
        gather(X0, view.objectPoints, 3, first, i, count, 0);
        gather(X1, view.objectPoints, 3, first, i, count, 1);
        gather(X2, view.objectPoints, 3, first, i, count, 2);
        gather(u, view.pixels, 2, first, i, count, 0);
        gather(v, view.pixels, 2, first, i, count, 1);
        Lanes y[3], x[3];
        for (int a = 0; a < 3; ++a) {
            const Lanes r0 = {R[3 * a], R[3 * a], R[3 * a], R[3 * a]};
            const Lanes r1 = {R[3 * a + 1], R[3 * a + 1], R[3 * a + 1], R[3 * a + 1]};
            const Lanes r2 = {R[3 * a + 2], R[3 * a + 2], R[3 * a + 2], R[3 * a + 2]};
            y[a] = r0 * X0 + r1 * X1 + r2 * X2;
            x[a] = y[a] + Lanes{t[a], t[a], t[a], t[a]};
        }
        const Lanes w = one / x[2];
        for (int a = 0; a < 3; ++a)
            store(block.y[a] + i, y[a]);
        // As terms(): r = fx·x·w + cx − u, D = (fx·w, 0, −fx·x·w·w), the same for y.
        store(block.r[0] + i, fx * x[0] * w + cx - u);
        store(block.r[1] + i, fy * x[1] * w + cy - v);
        store(block.d[0][0] + i, fx * w);
        store(block.d[0][1] + i, zero);
        store(block.d[0][2] + i, (zero - fx) * x[0] * w * w);
        store(block.d[1][0] + i, zero);
        store(block.d[1][1] + i, fy * w);
        store(block.d[1][2] + i, (zero - fy) * x[1] * w * w);
        const std::size_t points = count - i < 4 ? count - i : 4;
        for (std::size_t k = 0; k < points; ++k)
            inFront = inFront && x[2][k] > 0.0;
        if (farthest) {
            const Lanes squared = x[0] * x[0] + x[1] * x[1] + x[2] * x[2];
            for (std::size_t k = 0; k < points; ++k) {
                const double distance = std::sqrt(squared[k]);
                *farthest = (distance > *farthest || *farthest != *farthest) ? distance : *farthest;
            }
        }
    }
    return inFront;
}

VELTRANE_LANE_CLONES
void quadraticForms(const double covariance[36], const double g[6][4], double forms[4])
{
    Lanes columns[6];
    for (int a = 0; a < 6; ++a)
        columns[a] = LANES(g[a]);
    Lanes form = {0.0, 0.0, 0.0, 0.0};
    for (int a = 0; a < 6; ++a) {
        Lanes row = {0.0, 0.0, 0.0, 0.0};
        for (int b = 0; b < 6; ++b) {
            const double c = covariance[6 * a + b];
            row += Lanes{c, c, c, c} * columns[b];
        }
        form += columns[a] * row;
    }
    store(forms, form);
}

namespace {

double total(const double lane[4]) { return (lane[0] + lane[1]) + (lane[2] + lane[3]); }

}  // namespace

void poseSumTotals(const PoseSumLanes& lanes, double& cost, double JtJ[36], double Jtr[6])
{
    int k = 0;
    for (int a = 0; a < 6; ++a) {
        Jtr[a] = total(lanes.gradient[a]);
        for (int b = a; b < 6; ++b)
            JtJ[6 * a + b] = JtJ[6 * b + a] = total(lanes.upper[k++]);
    }
    cost = total(lanes.cost);
}

void misfitSumTotals(const MisfitSumLanes& lanes, double A[100], double g[10], bool poseColumns)
{
    for (int a = 0; a < 10; ++a) {
        if (poseColumns || a >= 6)
            g[a] = total(lanes.gradient[a]);
        for (int b = poseColumns || a >= 6 ? a : 6; b < 10; ++b)
            A[10 * a + b] = total(lanes.upper[upperIndex(10, a, b)]);
    }
}

}  // namespace pose_detail
}  // namespace veltrane
