// The least-squares fit with what the caller knows (veltrane/priors.h), around the cold
// search of pose.cpp: a starting pose refined first and kept when its fit leaves no doubt;
// otherwise the cold search on the (weighted) points, its best pose then refined with the
// priors' rows; a held part refined on its own. Everything in working units; the
// covariance is the posterior (JᵀΣ⁻¹J)⁻¹ whenever σs are given or assumed.
#pragma once

#include <veltrane/pose.h>

#include <cmath>
#include <cstddef>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "pose/admission.h"
#include "pose/fit_verdict.h"
#include "pose/levenberg_marquardt.h"
#include "pose/principal_frame.h"
#include "pose/priors/prior_terms.h"
#include "pose/result_description.h"
#include "pose/starting_poses.h"

namespace veltrane {
namespace pose_detail {

// Whether the options carry any prior (otherwise the call is the cold one, bit for bit).
bool usesPriors(const PosePriors& priors);

// Why the priors cannot be used ("bad input: ..."), empty when they can.
std::string priorsProblem(const PosePriors& priors);

// The priors of one call in working units (lengths × 2^−unitExponent).
struct WorkingPriors {
    PriorRows rows;
    std::vector<Whitening> whitening;  // per point; empty: the points unweighted
    bool vouched = false;              // the caller gave the σs (a χ² test is due)
    std::size_t weightedPoints = 0;    // points with a non-zero weight
    std::string refused;               // a point's σ or covariance that is not one
    std::optional<Pose> start;
    FixedPart fixed = FixedPart::none;
    Vector3 vertical = {0.0, 0.0, 1.0};  // unit: the object frame's up, for a held height
};

WorkingPriors workingPriors(const PosePriors& priors, std::size_t n, int unitExponent, bool pixelUnits);

// The translation that fits R·Xᵢ + t onto the rays in least squares of the offsets
// perpendicular to them, Σ(I − bᵢbᵢᵀ)·t = −Σ(I − bᵢbᵢᵀ)·R·Xᵢ, over the points of non-zero
// weight; false when those do not determine it.
bool translationForRotation(const Problem& problem, const std::vector<Whitening>& whitening, const Matrix3& rotation,
                            Vector3& translation);

// The covariance of (ω, τ) from normal equations A (m × m, m = 6 or 3 with the map T of
// heldPartMap): variance · T·A⁻¹·Tᵀ; false (and NaN) when A is singular.
bool posteriorCovariance(const double* A, int m, const double* T, double variance, Matrix6& covariance);

// The message's χ² of a fit against given σs: "; χ² 95.3 on 94 degrees of freedom against
// the given sigmas (p = 0.45)", with a word when the fit is far from them.
std::string chiSquareNote(double cost, double degreesOfFreedom);

template <class Observations, class ColdSearch>
class PriorFit {
public:
    PriorFit(const Problem& problem, const Observations& observations, const PoseOptions& options,
             const WorkingPriors& priors, bool pixelUnits, ColdSearch cold)
        : problem_(problem), observations_(observations), options_(options), priors_(priors),
          pixelUnits_(pixelUnits), cold_(cold), points_(observations), term_(points_, priors.rows),
          refinement_(refinementOf(options)),
          limit_(pixelUnits ? options.maximumRmsPixels : options.maximumRmsRadians)
    {
    }

    PoseResult run()
    {
        const ObjectSpread spread = objectSpread(principalFrame(problem_.n, problem_.objectPoints.data()));
        if (priors_.fixed != FixedPart::none)
            return held(spread);
        if (priors_.start && problem_.n >= 4 && !spread.degenerate) {
            Candidate warm = refined(*priors_.start);
            if (std::isfinite(warm.cost) && !startsInDoubt(observations_, {warm}, problem_.n, limit_, spread.largest)) {
                PoseResult result = described(warm, spread, 6, nullptr);
                if (soundPose(result))
                    return result;
            }
        }
        PoseOptions coldOptions = options_;
        coldOptions.priors = PosePriors();
        PoseResult result = cold_(observations_, coldOptions);
        if (result.distances.empty() || result.status == PoseStatus::underdetermined ||
            (!priors_.rows.any() && priors_.whitening.empty()))
            return result;
        // The priors' rows join at the cold optimum (and at a plane's other pose, which a
        // gravity prior may prefer).
        Candidate best = refined(poseOf(result));
        if (result.alternative) {
            const Candidate other = refined(poseOf(*result.alternative));
            if (other.cost < best.cost)
                best = other;
        }
        if (!std::isfinite(best.cost))
            return result;
        PoseResult fit = described(best, spread, 6, nullptr);
        fit.linearDistances = result.linearDistances;
        return fit;
    }

private:
    using Points = PoseResiduals<Observations>;
    using Term = PriorResiduals<Points>;

    static Pose poseOf(const PoseEstimate& estimate)
    {
        Pose pose;
        pose.rotation = estimate.rotation;
        pose.translation = estimate.translation;
        return pose;
    }

    Candidate refined(const Pose& start) const
    {
        Candidate candidate;
        candidate.pose = start;
        const LevenbergMarquardtStats<6> stats = levenbergMarquardt(term_, candidate.pose, refinement_);
        candidate.cost = stats.finalCost;
        candidate.iterations = stats.iterations;
        std::copy(stats.finalJtJ, stats.finalJtJ + 36, candidate.JtJ.begin());
        return candidate;
    }

    // Only the free part refined, from the starting pose (with a held rotation, from the
    // translation of the rays' least squares).
    PoseResult held(const ObjectSpread& spread)
    {
        HeldPart part;
        part.kind = priors_.fixed == FixedPart::rotation ? HeldPart::rotation
                    : priors_.fixed == FixedPart::position ? HeldPart::centre
                                                           : HeldPart::height;
        part.vertical = priors_.vertical;
        Pose pose = *priors_.start;
        if (part.kind == HeldPart::rotation)
            translationForRotation(problem_, priors_.whitening, pose.rotation, pose.translation);
        return part.kind == HeldPart::height ? heldFit<5>(part, pose, spread) : heldFit<3>(part, pose, spread);
    }

    template <int M>
    PoseResult heldFit(const HeldPart& part, Pose pose, const ObjectSpread& spread)
    {
        const HeldPartResiduals<Term, M> term(term_, part);
        const LevenbergMarquardtStats<M> stats = levenbergMarquardt(term, pose, refinement_);
        if (!std::isfinite(stats.finalCost))
            return failure(PoseStatus::inconsistent,
                           "inconsistent: no pose with the held part puts every point in front of the camera");
        Candidate candidate;
        candidate.pose = pose;
        candidate.cost = stats.finalCost;
        candidate.iterations = stats.iterations;
        double T[6 * M];
        heldPartMap(part, pose, T);
        PoseResult result = described(candidate, spread, M, stats.finalJtJ, T);
        if (std::isnan(result.covariance[0]) && result.status == PoseStatus::solved) {
            static const char* const what[] = {"the rotation held, the points do not determine the position",
                                               "the position held, the points do not determine the rotation",
                                               "the height held, the points do not determine the rest of the pose"};
            result.status = PoseStatus::underdetermined;
            result.message = std::string("underdetermined: with ") + what[part.kind];
        }
        return result;
    }

    // The description of a fit with m free parameters (normal equations A, m × m, and
    // their map T for a held part; A null: the candidate's 6 × 6), its verdict, and the
    // posterior covariance when σs are given or assumed.
    PoseResult described(const Candidate& candidate, const ObjectSpread& spread, int m, const double* A,
                         const double* T = nullptr) const
    {
        PoseResult result;
        result.pixelUnits = pixelUnits_;
        result.planar = spread.flatness < options_.planarityThreshold;
        result.linearDistances.assign(problem_.n, std::numeric_limits<double>::quiet_NaN());
        static_cast<PoseEstimate&>(result) = describe(observations_, candidate);
        const bool weighted = !priors_.whitening.empty();
        const std::size_t points = weighted ? priors_.weightedPoints : problem_.n;
        const double dof = double(2 * points) + double(priors_.rows.rowCount()) - double(m);
        const double variance = weighted ? 1.0 : (dof > 0.0 ? candidate.cost / dof : std::nan(""));
        const bool determined =
            posteriorCovariance(A ? A : candidate.JtJ.data(), m, T, variance, result.covariance);
        if (determined) {
            for (std::size_t i = 0; i < problem_.n; ++i)
                result.distanceSigma[i] = distanceSigma(result.covariance, candidate.pose, observations_.objectPoint(i));
        } else {
            result.distanceSigma.assign(problem_.n, std::numeric_limits<double>::quiet_NaN());
        }
        if (weighted) {
            // The RMS over the points in the fit: one left out by a zero weight is not judged.
            double sum = 0.0;
            for (std::size_t i = 0; i < problem_.n; ++i)
                if (priors_.whitening[i] != Whitening{0.0, 0.0, 0.0, 0.0})
                    sum += result.residuals[i] * result.residuals[i];
            result.rms = points > 0 ? std::sqrt(sum / double(points)) : 0.0;
        }
        judgeFit(result, limit_);
        if (!determined && m == 6 && result.status == PoseStatus::solved) {
            result.status = PoseStatus::underdetermined;
            result.message = "underdetermined: the weighted points and the priors do not determine the pose";
        }
        if (priors_.vouched && dof > 0.0)
            result.message += chiSquareNote(candidate.cost, dof);
        return result;
    }

    const Problem& problem_;
    const Observations& observations_;
    const PoseOptions& options_;
    const WorkingPriors& priors_;
    bool pixelUnits_;
    ColdSearch cold_;
    Points points_;
    Term term_;
    RefinementOptions refinement_;
    double limit_;
};

// The fit with priors: the points weighted when σs are given or assumed, then PriorFit.
// cold(observations, options) is the cold search and description of pose.cpp.
template <class Observations, class ColdSearch>
PoseResult solveWithPriors(const Problem& problem, const Observations& observations, const PoseOptions& options,
                           bool pixelUnits, ColdSearch cold)
{
    if (const std::string refused = priorsProblem(options.priors); !refused.empty())
        return failure(PoseStatus::badInput, refused);
    const WorkingPriors priors = workingPriors(options.priors, problem.n, problem.unitExponent, pixelUnits);
    if (!priors.refused.empty())
        return failure(PoseStatus::badInput, priors.refused);
    if (priors.whitening.empty())
        return PriorFit<Observations, ColdSearch>(problem, observations, options, priors, pixelUnits, cold).run();
    const WeightedObservations<Observations> weighted(observations, priors.whitening.data());
    return PriorFit<WeightedObservations<Observations>, ColdSearch>(problem, weighted, options, priors, pixelUnits,
                                                                     cold)
        .run();
}

}  // namespace pose_detail
}  // namespace veltrane
