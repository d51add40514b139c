// The sequential verification of the RANSAC loop: its threshold against the fixed-point
// equation of the optimal test solved independently here, its decisions on points whose
// consistency is drawn with known probabilities, the stopping rule against the closed
// form, and the loop over a toy estimator that uses it.
#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "pose/robust/ransac.h"
#include "pose/robust/sprt.h"

namespace {

using veltrane::pose_detail::RansacSettings;
using veltrane::pose_detail::SequentialVerification;
using veltrane::pose_detail::SplitMix64;
using veltrane::pose_detail::sprtThreshold;

// The root above 1 of A − ln A = t_M·C / m_S + 1 by bisection (A − ln A grows there).
double thresholdByBisection(double epsilon, double delta, double modelCost, double modelsPerSample)
{
    const double C = (1 - delta) * std::log((1 - delta) / (1 - epsilon)) + delta * std::log(delta / epsilon);
    const double right = modelCost * C / modelsPerSample + 1;
    double low = 1.0, high = 2.0 * right + 10.0;
    for (int k = 0; k < 200; ++k) {
        const double middle = 0.5 * (low + high);
        (middle - std::log(middle) < right ? low : high) = middle;
    }
    return 0.5 * (low + high);
}

TEST(SequentialVerification, ThresholdIsTheFixedPointOfTheOptimalTest)
{
    const struct {
        double epsilon, delta, modelCost, modelsPerSample;
    } cases[] = {{0.2, 0.01, 60, 2}, {0.5, 0.05, 200, 1}, {0.1, 0.01, 60, 2.5}, {0.9, 0.001, 1000, 1}, {0.3, 0.29, 10, 4}};
    for (const auto& c : cases) {
        const double A = sprtThreshold(c.epsilon, c.delta, c.modelCost, c.modelsPerSample);
        EXPECT_NEAR(A, thresholdByBisection(c.epsilon, c.delta, c.modelCost, c.modelsPerSample), 1e-9 * A)
            << c.epsilon << " " << c.delta;
        EXPECT_GT(A, 1.0);
    }
    // By hand: ε = 0.5, δ = 0.05, t_M = 200, m_S = 1 gives C = 0.95 ln 1.9 + 0.05 ln 0.1
    // = 0.494625..., so A − ln A = 99.925...: A = 104.57 to two decimals.
    EXPECT_NEAR(sprtThreshold(0.5, 0.05, 200, 1), 104.57, 0.01);
    // A bad model as likely to fit a point as a good one: no test can tell them apart.
    EXPECT_TRUE(std::isinf(sprtThreshold(0.1, 0.1, 60, 2)));
    EXPECT_TRUE(std::isinf(sprtThreshold(0.1, 0.2, 60, 2)));
}

// Points of a model are consistent with probability `share`, drawn from a seeded stream.
struct Verdicts {
    std::size_t tested = 0;
    bool rejected = false;
};

Verdicts verify(SequentialVerification& test, std::size_t n, double share, SplitMix64& random)
{
    SequentialVerification::Walk walk = test.begin();
    std::size_t t = 0;
    while (t < n && walk.next(double(random.next() >> 11) * 0x1p-53 < share))
        ++t;
    test.finished(walk);
    return {t + (walk.rejected() ? 1 : 0), walk.rejected()};
}

TEST(SequentialVerification, RejectsBadModelsEarlyAndKeepsGoodOnes)
{
    const std::size_t n = 1000;
    SplitMix64 random(7);
    SequentialVerification test(n, 3, random);
    test.bestModel(0.3);  // ε of a good model; δ starts at 0.01
    const double alpha = 1.0 / test.threshold();  // Wald: a good model is rejected at most this often

    std::size_t badTested = 0, badAccepted = 0, goodRejected = 0;
    const int models = 2000;
    for (int k = 0; k < models; ++k) {
        const Verdicts bad = verify(test, n, 0.01, random);
        badTested += bad.tested;
        badAccepted += bad.rejected ? 0 : 1;
        goodRejected += verify(test, n, 0.3, random).rejected ? 1 : 0;
    }
    EXPECT_EQ(badAccepted, 0u);
    // ln A / ln((1 − δ)/(1 − ε)) inconsistent points reject: about 9 here.
    EXPECT_LT(double(badTested) / models, 15.0);
    EXPECT_LE(double(goodRejected) / models, alpha + 0.02) << "alpha " << alpha;
}

TEST(SequentialVerification, DeltaFollowsTheRejectedModels)
{
    const std::size_t n = 500;
    SplitMix64 random(11);
    SequentialVerification test(n, 3, random);
    test.bestModel(0.4);
    for (int k = 0; k < 3000; ++k) {
        SequentialVerification::Walk walk = test.begin();
        for (std::size_t t = 0; t < n; ++t)
            if (!walk.next(double(random.next() >> 11) * 0x1p-53 < 0.05))
                break;
        test.finished(walk);
    }
    // Early rejection favours models that met few consistent points, so the estimate
    // sits somewhat below the true 0.05, well above the initial 0.01.
    EXPECT_GT(test.delta(), 0.025);
    EXPECT_LT(test.delta(), 0.06);
}

// With the test switched off (δ ≥ ε) the stopping rule is the classic log(1 − p) /
// log(1 − εˢ); with it, each sample finds a good model only with probability 1 − 1/A.
TEST(SequentialVerification, SamplesNeededCountTheGoodModelsTheTestRejects)
{
    SplitMix64 random(3);
    SequentialVerification off(100, 3, random);
    off.bestModel(0.01);  // ε = δ = 0.01: switched off
    const double p = 0.9999;
    EXPECT_NEAR(off.samplesNeeded(p), std::log(1 - p) / std::log(1 - std::pow(0.01, 3)), 1e-6 * off.samplesNeeded(p));

    SequentialVerification on(100, 3, random);
    on.bestModel(0.2);
    const double A = on.threshold();
    const double closed = std::log(1 - p) / std::log(1 - std::pow(0.2, 3) * (1 - 1 / A));
    EXPECT_NEAR(on.samplesNeeded(p), closed, 1e-9 * closed);
    // Samples drawn under it count down the same total.
    for (int k = 0; k < 100; ++k)
        on.sampleDrawn(2);
    EXPECT_NEAR(on.samplesNeeded(p), closed, 1e-9 * closed);
}

// A toy estimator: the location of a 1-D set of points, a sample of one point, inliers
// those within 1 of the model.
struct LocationEstimator {
    static constexpr std::size_t sampleSize = 1;
    static constexpr bool verifiesSequentially = true;
    std::vector<double> points;
    mutable std::size_t rejectedModels = 0, pointsOfRejected = 0;

    std::size_t size() const { return points.size(); }
    int generate(const std::size_t* sample, double* models) const
    {
        models[0] = points[sample[0]];
        return 1;
    }
    double score(const double& model, double bound, std::size_t& inliers, SequentialVerification::Walk& walk) const
    {
        std::size_t checked = 0;
        const double sum = score(model, bound, inliers, [&](std::size_t t) { return walk.point(t); },
                                 [&](bool inlier) { return ++checked, walk.next(inlier); });
        if (walk.rejected())
            ++rejectedModels, pointsOfRejected += checked;
        return sum;
    }
    double score(const double& model, double bound, std::size_t& inliers) const
    {
        return score(model, bound, inliers, [](std::size_t t) { return t; }, [](bool) { return true; });
    }
    template <class PointAt, class GoOn>
    double score(double model, double bound, std::size_t& inliers, PointAt pointAt, GoOn goOn) const
    {
        double sum = 0;
        inliers = 0;
        for (std::size_t t = 0; t < points.size(); ++t) {
            const double r = points[pointAt(t)] - model;
            const bool inlier = r * r <= 1.0;
            if (!goOn(inlier))
                return INFINITY;
            sum += inlier ? r * r : 1.0;
            inliers += inlier ? 1 : 0;
            if (sum > bound)
                return sum;
        }
        return sum;
    }
    void refine(double&) const {}
};

TEST(SequentialVerification, LoopFindsTheInliersDeterministically)
{
    LocationEstimator estimator;
    SplitMix64 random(5);
    for (int i = 0; i < 2000; ++i)  // 25 % inliers near 3, the rest spread over ±1000
        estimator.points.push_back(i % 4 == 0 ? 3.0 + (double(random.below(1000)) / 1000 - 0.5)
                                              : double(random.below(2000000)) / 1000 - 1000);
    RansacSettings settings;
    settings.seed = 42;
    double first = 0, second = 0;
    const auto a = veltrane::pose_detail::ransac<LocationEstimator, double, 1>(estimator, settings, first);
    const auto b = veltrane::pose_detail::ransac<LocationEstimator, double, 1>(estimator, settings, second);
    EXPECT_NEAR(first, 3.0, 0.5);
    EXPECT_GE(a.inliers, 500u);
    EXPECT_EQ(a.stop, veltrane::RobustStop::confident);
    // Bad hypotheses cost a few points each, not the 2,000 of a full score.
    EXPECT_GT(estimator.rejectedModels, 0u);
    // About ln A / ln((1 − δ)/(1 − ε)) = 11 once ε is known (more before).
    EXPECT_LT(double(estimator.pointsOfRejected) / double(estimator.rejectedModels), 20.0);
    // Seeded: the same samples, decisions and answer every run.
    EXPECT_EQ(std::memcmp(&first, &second, sizeof first), 0);
    EXPECT_EQ(a.iterations, b.iterations);
    EXPECT_EQ(a.inliers, b.inliers);
}

}  // namespace
