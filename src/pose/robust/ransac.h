// One RANSAC loop, written once over an estimator that owns the geometry:
//   static constexpr std::size_t sampleSize;  points drawn per sample
//   std::size_t size() const;                 how many correspondences
//   int generate(const std::size_t* sample, Model* models) const;
//                                             hypotheses of one sample, at most maximumModels
//   double score(const Model&, double bound, std::size_t& inliers) const;
//                                             the MSAC cost Σ min(rᵢ², τ²), or anything above
//                                             bound once it is certain to exceed it
//   static constexpr bool verifiesSequentially; optional: when true, hypotheses are verified
//                                             by the sequential test (sprt.h) through
//   double score(const Model&, double bound, std::size_t& inliers,
//                SequentialVerification::Walk&) const;
//                                             the same cost over the walk's points, +inf
//                                             once the walk rejects the model
//   void refine(Model&) const;                local optimisation of a new best model with more
//                                             inliers than the best before it, and (when the
//                                             settings ask) of a model near the best
// The loop owns sampling (uniform, or PROSAC's growing pool when the correspondences are
// ordered best first), termination and when to refine. Nothing global: the generator is
// seeded from the options.
#pragma once

#include <veltrane/robust.h>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <type_traits>

#include "pose/robust/sprt.h"

namespace veltrane {
namespace pose_detail {

// splitmix64 (Steele, Lea & Flood 2014): a full-period 64-bit generator of one word.
class SplitMix64 {
public:
    explicit SplitMix64(std::uint64_t seed) : state_(seed) {}

    std::uint64_t next()
    {
        std::uint64_t z = (state_ += 0x9e3779b97f4a7c15ULL);
        z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
        z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
        return z ^ (z >> 31);
    }

    // Uniform in [0, bound), bias free: words from the last incomplete multiple of bound
    // are drawn again.
    std::size_t below(std::size_t bound)
    {
        const std::uint64_t range = bound;
        const std::uint64_t limit = UINT64_MAX - UINT64_MAX % range;
        for (;;) {
            const std::uint64_t word = next();
            if (word < limit)
                return static_cast<std::size_t>(word % range);
        }
    }

private:
    std::uint64_t state_;
};

struct RansacSettings {
    double confidence = 0.9999;
    unsigned minimumIterations = 20;
    unsigned maximumIterations = 10000;
    bool ordered = false;
    std::uint64_t seed = 0;
    // Local optimisation also of a model that does not beat the best but comes near it:
    // an MSAC cost at most nearBestCost × the best's and at most nearBestInliers fewer
    // inliers. 0: only models that beat the best are refined.
    double nearBestCost = 0.0;
    std::size_t nearBestInliers = 0;
};

struct RansacStats {
    unsigned iterations = 0;
    unsigned refinements = 0;
    std::size_t inliers = 0;
    double score = std::numeric_limits<double>::infinity();
    RobustStop stop = RobustStop::noHypothesis;
};

// Samples needed to draw one of all inliers with the given confidence, log(1 − p) /
// log(1 − wˢ) for the inlier share w and sample size s.
inline double samplesNeeded(double confidence, double inlierShare, std::size_t sampleSize)
{
    const double allInliers = std::pow(inlierShare, double(sampleSize));
    if (!(allInliers > 0.0))
        return std::numeric_limits<double>::infinity();
    if (allInliers >= 1.0)
        return 0.0;
    return std::log(1.0 - confidence) / std::log1p(-allInliers);
}

// PROSAC's sampler (Chum & Matas 2005): the t-th sample takes the m-th best point and
// sampleSize − 1 others from the m − 1 before it, m growing on the schedule by which a
// uniform sampler would have drawn that many samples from the best m; from then on (and
// when not ordered) samples are uniform over all points.
class Sampler {
public:
    Sampler(std::size_t n, std::size_t sampleSize, const RansacSettings& settings)
        : n_(n), s_(sampleSize), random_(settings.seed), progressive_(settings.ordered && n > sampleSize)
    {
        if (!progressive_)
            return;
        // T_m = T_N · C(m, s) / C(N, s) with T_N the iteration bound; T_s first.
        m_ = s_;
        meanSamples_ = double(settings.maximumIterations);
        for (std::size_t k = 0; k < s_; ++k)
            meanSamples_ *= double(s_ - k) / double(n_ - k);
        scheduled_ = 1.0;
    }

    void draw(std::size_t* sample)
    {
        if (progressive_) {
            ++t_;
            if (double(t_) > scheduled_ && m_ < n_) {
                const double next = meanSamples_ * double(m_ + 1) / double(m_ + 1 - s_);
                scheduled_ += std::ceil(next - meanSamples_);
                meanSamples_ = next;
                ++m_;
            }
            if (m_ < n_) {
                sample[s_ - 1] = m_ - 1;
                distinctFrom(sample, s_ - 1, m_ - 1);
                return;
            }
            progressive_ = false;
        }
        distinctFrom(sample, s_, n_);
    }

private:
    // count distinct indices below bound into sample[0 .. count), by rejection.
    void distinctFrom(std::size_t* sample, std::size_t count, std::size_t bound)
    {
        for (std::size_t k = 0; k < count; ++k) {
            bool repeated = true;
            while (repeated) {
                sample[k] = random_.below(bound);
                repeated = false;
                for (std::size_t j = 0; j < k; ++j)
                    repeated = repeated || sample[j] == sample[k];
                for (std::size_t j = count; j < s_ && !repeated; ++j)
                    repeated = sample[j] == sample[k];
            }
        }
    }

    std::size_t n_, s_;
    SplitMix64 random_;
    bool progressive_;
    std::size_t m_ = 0;
    std::size_t t_ = 0;
    double meanSamples_ = 0.0;
    double scheduled_ = 0.0;
};

template <class Estimator, class = void>
struct verifiesSequentially : std::false_type {};
template <class Estimator>
struct verifiesSequentially<Estimator, std::enable_if_t<Estimator::verifiesSequentially>> : std::true_type {};

template <class Estimator, class Model, int maximumModels>
RansacStats ransac(const Estimator& estimator, const RansacSettings& settings, Model& best)
{
    constexpr std::size_t s = Estimator::sampleSize;
    constexpr bool sequential = verifiesSequentially<Estimator>::value;
    RansacStats stats;
    const std::size_t n = estimator.size();
    if (n < s)
        return stats;
    Sampler sampler(n, s, settings);
    // The sequential test's order comes from a generator of its own, so the samples are
    // those of the seed either way.
    SplitMix64 verificationRandom(settings.seed ^ 0x5b3f9d2c6e1a8047ULL);
    SequentialVerification verification(sequential ? n : 0, s, verificationRandom);
    std::size_t sample[s];
    Model models[maximumModels];
    double needed = double(settings.maximumIterations);
    const bool nearBest = settings.nearBestCost > 1.0;
    while (stats.iterations < settings.maximumIterations &&
           (stats.iterations < settings.minimumIterations || double(stats.iterations) < needed)) {
        ++stats.iterations;
        sampler.draw(sample);
        const int count = estimator.generate(sample, models);
        if constexpr (sequential)
            verification.sampleDrawn(count);
        for (int k = 0; k < count; ++k) {
            std::size_t inliers = 0;
            double score = 0.0;
            // Scored to the end while it may still come near the best.
            const double bound = nearBest ? settings.nearBestCost * stats.score : stats.score;
            if constexpr (sequential) {
                SequentialVerification::Walk walk = verification.begin();
                score = estimator.score(models[k], bound, inliers, walk);
                verification.finished(walk);
                if (walk.rejected())
                    continue;
            } else {
                score = estimator.score(models[k], bound, inliers);
            }
            // Local optimisation of a new best with more inliers than the best before it (a
            // model that only scores better on the same count is noise in the inliers'
            // fit), and of a model near the best: a sample of true inliers whose noisy pose
            // scores a little worse than a wrong best (many outliers near their true
            // positions) would otherwise never be optimised, as Chum, Matas & Kittler (2003)
            // refine only the best so far. The refined model is kept when it scores better
            // still.
            const bool beats = score < stats.score;
            const bool near = !beats && nearBest && score <= bound && inliers + settings.nearBestInliers >= stats.inliers;
            if (!beats && !near)
                continue;
            if (beats)
                best = models[k], stats.score = score;
            if (near || inliers > stats.inliers) {
                Model refined = models[k];
                estimator.refine(refined);
                ++stats.refinements;
                std::size_t refinedInliers = 0;
                const double refinedScore = estimator.score(refined, stats.score, refinedInliers);
                if (refinedScore < stats.score)
                    best = refined, stats.score = refinedScore, inliers = refinedInliers;
                else if (near)
                    continue;
            }
            stats.inliers = inliers;
            if constexpr (sequential)
                verification.bestModel(double(stats.inliers) / double(n));
            else
                needed = samplesNeeded(settings.confidence, double(stats.inliers) / double(n), s);
        }
        // The test's parameters move with every rejected model as well.
        if constexpr (sequential)
            if (stats.inliers > 0)
                needed = verification.samplesNeeded(settings.confidence);
    }
    if (stats.score < std::numeric_limits<double>::infinity())
        stats.stop = stats.iterations >= settings.maximumIterations && double(stats.iterations) < needed
                         ? RobustStop::iterationLimit
                         : RobustStop::confident;
    return stats;
}

}  // namespace pose_detail
}  // namespace veltrane
