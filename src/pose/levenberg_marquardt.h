// One Levenberg–Marquardt loop, written once over a residual term (residual_terms.h) that
// owns the model: its stopping rules come in RefinementOptions, what happened goes back in
// the stats. refinePose() is the loop over the pose residuals of an observation model.
#pragma once

#include <algorithm>
#include <cmath>

#include "pose/residual_terms.h"
#include "pose/small_algebra.h"

namespace veltrane {
namespace pose_detail {

struct RefinementOptions {
    unsigned maximumIterations = 50;
    double relativeCostDecrease = 1e-12;
};

// The caller's stopping rules; no iteration when it asks for the starting pose as it is.
inline RefinementOptions refinementOf(const PoseOptions& options)
{
    RefinementOptions refinement;
    refinement.maximumIterations = options.refine ? options.maximumIterations : 0;
    refinement.relativeCostDecrease = options.relativeCostDecrease;
    return refinement;
}

template <int parameterCount>
struct LevenbergMarquardtStats {
    unsigned iterations = 0;
    double initialCost = 0.0;  // Σ ρ(‖r‖²), +inf when a point has no residual
    double finalCost = 0.0;
    // JᵀWJ at the final parameters (row-major), when finalCost is finite: what the
    // covariance needs, without another pass over the points.
    double finalJtJ[parameterCount * parameterCount] = {};
    double finalJtr[parameterCount] = {};  // JᵀWr with it
};

using RefinementStats = LevenbergMarquardtStats<6>;

// The step δ of (JᵀJ + λ·diag JᵀJ)·δ = −Jᵀr; false when that matrix is not positive
// definite.
template <int N>
bool dampedStep(const double* JtJ, const double* Jtr, double lambda, double step[N])
{
    double A[N * N], minusGradient[N];
    for (int k = 0; k < N * N; ++k)
        A[k] = JtJ[k];
    for (int a = 0; a < N; ++a) {
        A[(N + 1) * a] += lambda * JtJ[(N + 1) * a];
        minusGradient[a] = -Jtr[a];
    }
    return choleskySolve(A, step, minusGradient, N);
}

// The decrease of the cost that the linear model promises for the step, cost − ‖r + J·δ‖².
template <int N>
double promisedDecrease(const double* JtJ, const double* Jtr, const double step[N])
{
    double promised = 0.0;
    for (int a = 0; a < N; ++a) {
        double Jd = 0.0;
        for (int b = 0; b < N; ++b)
            Jd += JtJ[N * a + b] * step[b];
        promised -= step[a] * (2.0 * Jtr[a] + Jd);
    }
    return promised;
}

// Levenberg–Marquardt with Marquardt's scaling, (JᵀJ + λ·diag JᵀJ)·δ = −Jᵀr. Stops when an
// accepted step lowers the cost, or the linear model promises to lower it, by less than
// relativeCostDecrease of itself, when the step is negligible, when λ grows past any use,
// or after maximumIterations; a step that leaves a point without a residual (behind the
// camera) is rejected like one that raises the cost. The start must have every residual.
template <class Residuals>
LevenbergMarquardtStats<Residuals::parameterCount> levenbergMarquardt(const Residuals& residuals,
                                                                      typename Residuals::Parameters& x,
                                                                      const RefinementOptions& options)
{
    constexpr int N = Residuals::parameterCount;
    LevenbergMarquardtStats<N> stats;
    // The normal equations of every point whose cost is taken come with the cost: a step
    // from a good start is nearly always accepted, so this saves a pass per iteration, and
    // those of the final parameters go back to the caller.
    double* JtJ = stats.finalJtJ;
    double Jtr[N];
    // How far the points are from the camera: the scale of a translation step.
    double reach = 0.0;
    double cost;
    residuals.costAndNormalEquations(x, cost, JtJ, Jtr, &reach);
    stats.initialCost = stats.finalCost = cost;
    if (!std::isfinite(cost))
        return stats;
    std::copy(Jtr, Jtr + N, stats.finalJtr);
    double lambda = 1e-4;
    double trialJtJ[N * N], trialJtr[N];
    while (stats.iterations < options.maximumIterations && cost > 0.0) {
        double step[N];
        ++stats.iterations;
        if (!dampedStep<N>(JtJ, Jtr, lambda, step)) {
            lambda *= 10.0;
            if (lambda > 1e12)
                break;
            continue;
        }
        // Below the stopping threshold no step can be told from rounding, so the
        // parameters have settled.
        if (!(promisedDecrease<N>(JtJ, Jtr, step) > options.relativeCostDecrease * cost))
            break;
        const typename Residuals::Parameters trial = residuals.step(x, step);
        double trialCost;
        residuals.costAndNormalEquations(trial, trialCost, trialJtJ, trialJtr, nullptr);
        if (trialCost < cost) {
            // On exact data the cost ends at rounding, where its relative decreases stay
            // large: a step that no longer moves the parameters beyond rounding settles
            // them too.
            const bool settled = cost - trialCost <= options.relativeCostDecrease * cost ||
                                 residuals.negligibleStep(step, reach);
            x = trial;
            cost = trialCost;
            std::copy(trialJtJ, trialJtJ + N * N, JtJ);
            std::copy(trialJtr, trialJtr + N, Jtr);
            lambda = std::fmax(lambda * 0.1, 1e-12);
            if (settled)
                break;
        } else {
            lambda *= 10.0;
            if (lambda > 1e12)
                break;
        }
    }
    stats.finalCost = cost;
    std::copy(Jtr, Jtr + N, stats.finalJtr);
    return stats;
}

// The pose refined against an observation model under a loss.
template <class Observations, class Loss = SquaredLoss>
RefinementStats refinePose(const Observations& observations, Pose& pose, const RefinementOptions& options,
                           const Loss& loss = Loss())
{
    return levenbergMarquardt(PoseResiduals<Observations, Loss>(observations, loss), pose, options);
}

}  // namespace pose_detail
}  // namespace veltrane
