// The RANSAC loop of the robust pose on a toy estimator, lines through points of the
// plane: how many samples it draws against log(1 − p) / log(1 − wˢ), PROSAC's order for
// correspondences ranked best first, the same samples for the same seed, and local
// optimisation of models near the best.
#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <set>
#include <vector>

#include "pose/robust/ransac.h"

namespace {

using namespace veltrane;
using namespace veltrane::pose_detail;

struct Line {
    double a = 0.0, b = 0.0, c = 0.0;  // a·x + b·y = c, (a, b) of unit length
};

// Points on y = 0.5·x + 1 exactly, then `outliers` far off it; each sample is recorded.
class LineEstimator {
public:
    static constexpr std::size_t sampleSize = 2;

    LineEstimator(std::size_t inliers, std::size_t outliers)
    {
        for (std::size_t i = 0; i < inliers; ++i)
            points_.push_back({double(i), 0.5 * double(i) + 1.0});
        for (std::size_t i = 0; i < outliers; ++i)
            points_.push_back({double(i), 100.0 + 37.0 * double(i * i % 11)});
    }

    std::size_t size() const { return points_.size(); }

    int generate(const std::size_t* sample, Line* models) const
    {
        samples.push_back({sample[0], sample[1]});
        const Point& p = points_[sample[0]];
        const Point& q = points_[sample[1]];
        const double a = q.y - p.y, b = p.x - q.x, length = std::hypot(a, b);
        if (!(length > 0.0))
            return 0;
        models[0] = {a / length, b / length, (a * p.x + b * p.y) / length};
        return 1;
    }

    double score(const Line& line, double bound, std::size_t& inliers) const
    {
        double sum = 0.0;
        inliers = 0;
        for (const Point& p : points_) {
            const double r = line.a * p.x + line.b * p.y - line.c;
            const bool in = r * r <= threshold * threshold;
            sum += in ? r * r : threshold * threshold;
            inliers += in;
            if (sum > bound)
                break;
        }
        return sum;
    }

    void refine(Line&) const {}

    mutable std::vector<std::vector<std::size_t>> samples;

private:
    struct Point {
        double x, y;
    };
    static constexpr double threshold = 0.01;
    std::vector<Point> points_;
};

TEST(Ransac, SamplesNeededIsTheTextbookFormula)
{
    for (double p : {0.9, 0.99, 0.9999})
        for (double w : {0.1, 0.5, 0.9})
            for (std::size_t s : {2u, 3u, 4u})
                EXPECT_NEAR(samplesNeeded(p, w, s), std::log(1 - p) / std::log(1 - std::pow(w, double(s))),
                            1e-9 * samplesNeeded(p, w, s));
    EXPECT_EQ(samplesNeeded(0.99, 1.0, 4), 0.0);
    EXPECT_TRUE(std::isinf(samplesNeeded(0.99, 0.0, 4)));
}

// Once the line through two inliers is found, the loop stops at ⌈log(1 − p) / log(1 − w²)⌉
// samples for the share w of the points on it.
TEST(Ransac, StopsWhenTheConfidenceIsReached)
{
    struct Case {
        std::size_t inliers, outliers;
        double confidence;
    };
    for (const Case& c : {Case{40, 40, 0.99}, Case{80, 20, 0.9999}, Case{30, 70, 0.999}}) {
        const LineEstimator estimator(c.inliers, c.outliers);
        RansacSettings settings;
        settings.confidence = c.confidence;
        settings.minimumIterations = 1;
        settings.seed = 7;
        Line line;
        const RansacStats stats = ransac<LineEstimator, Line, 1>(estimator, settings, line);
        const double w = double(c.inliers) / double(c.inliers + c.outliers);
        ASSERT_EQ(stats.inliers, c.inliers);
        EXPECT_EQ(stats.stop, RobustStop::confident);
        EXPECT_EQ(stats.iterations, unsigned(std::ceil(std::log(1 - c.confidence) / std::log(1 - w * w))));
        EXPECT_NEAR(line.b / line.a, -2.0, 1e-12);  // the line y = 0.5·x + 1
    }
}

TEST(Ransac, IterationLimitAndMinimumAreKept)
{
    const LineEstimator estimator(10, 90);
    RansacSettings settings;
    settings.maximumIterations = 30;
    Line line;
    RansacStats stats = ransac<LineEstimator, Line, 1>(estimator, settings, line);
    EXPECT_EQ(stats.iterations, 30u);
    EXPECT_EQ(stats.stop, RobustStop::iterationLimit);

    const LineEstimator clean(50, 0);
    settings.minimumIterations = 25;
    stats = ransac<LineEstimator, Line, 1>(clean, settings, line);
    EXPECT_EQ(stats.iterations, 25u);
    EXPECT_EQ(stats.stop, RobustStop::confident);
}

TEST(Ransac, SameSeedSameSamples)
{
    const LineEstimator first(30, 30), second(30, 30), other(30, 30);
    RansacSettings settings;
    settings.seed = 12345;
    Line line;
    ransac<LineEstimator, Line, 1>(first, settings, line);
    ransac<LineEstimator, Line, 1>(second, settings, line);
    settings.seed = 12346;
    ransac<LineEstimator, Line, 1>(other, settings, line);
    EXPECT_EQ(first.samples, second.samples);
    EXPECT_NE(first.samples, other.samples);
}

// Ordered best first, the t-th sample takes the newest point of a pool that grows from the
// first two, and the others from before it; every sample holds distinct points.
TEST(Ransac, ProsacDrawsTheBestRankedPointsFirst)
{
    const LineEstimator estimator(20, 80);
    RansacSettings settings;
    settings.ordered = true;
    settings.minimumIterations = 200;
    settings.maximumIterations = 200;
    settings.confidence = 0.999999;
    Line line;
    ransac<LineEstimator, Line, 1>(estimator, settings, line);
    const std::vector<std::vector<std::size_t>>& samples = estimator.samples;
    ASSERT_GE(samples.size(), 50u);
    EXPECT_EQ(std::set<std::size_t>(samples[0].begin(), samples[0].end()), (std::set<std::size_t>{0, 1}));
    std::size_t pool = 0;
    for (std::size_t t = 0; t < samples.size(); ++t) {
        ASSERT_NE(samples[t][0], samples[t][1]);
        const std::size_t newest = samples[t][1];
        if (newest + 1 == estimator.size())
            break;  // the pool holds every point: uniform from here on
        EXPECT_GE(newest, pool) << "sample " << t;
        EXPECT_LT(samples[t][0], newest) << "sample " << t;
        pool = newest;
    }
    EXPECT_LT(samples[10][1], 20u) << "the pool grows slowly at first";
}

// Locations on a line, threshold 1: six points at 5 (a decoy, drawn first), and five at
// −0.55 and five at +0.55, whose samples each catch five points, one fewer than the decoy,
// while their refinement (the mean of the points within 2) catches all ten and beats the
// decoy. Only a loop that refines models near the best finds them.
class LocationNearTheBest {
public:
    static constexpr std::size_t sampleSize = 1;

    std::size_t size() const { return points_.size(); }

    int generate(const std::size_t* sample, double* models) const
    {
        models[0] = points_[sample[0]];
        return 1;
    }

    double score(double location, double bound, std::size_t& inliers) const
    {
        double sum = 0.0;
        inliers = 0;
        for (double p : points_) {
            const double r2 = (p - location) * (p - location);
            inliers += r2 <= 1.0;
            sum += std::fmin(r2, 1.0);
            if (sum > bound)
                break;
        }
        return sum;
    }

    void refine(double& location) const
    {
        double sum = 0.0;
        int count = 0;
        for (double p : points_)
            if (std::fabs(p - location) <= 2.0)
                sum += p, ++count;
        location = sum / count;
    }

private:
    std::vector<double> points_{5, 5, 5, 5, 5, 5, -0.55, 0.55, -0.55, 0.55, -0.55, 0.55, -0.55, 0.55, -0.55, 0.55};
};

TEST(Ransac, RefinesModelsNearTheBestWhenAsked)
{
    const LocationNearTheBest estimator;
    RansacSettings settings;
    settings.ordered = true;  // the decoy first, then each point in turn as the pool grows
    settings.minimumIterations = 40;
    settings.maximumIterations = 40;
    double location = 0.0;
    RansacStats stats = ransac<LocationNearTheBest, double, 1>(estimator, settings, location);
    EXPECT_EQ(location, 5.0) << "only models better than the best are refined";
    EXPECT_EQ(stats.inliers, 6u);

    settings.nearBestCost = 1.25;  // 11 against the decoy's 10
    settings.nearBestInliers = 1;
    stats = ransac<LocationNearTheBest, double, 1>(estimator, settings, location);
    EXPECT_NEAR(location, 0.0, 1e-15);
    EXPECT_EQ(stats.inliers, 10u);
    EXPECT_NEAR(stats.score, 6 + 10 * 0.55 * 0.55, 1e-12);

    settings.nearBestInliers = 0;  // five inliers are not near six
    stats = ransac<LocationNearTheBest, double, 1>(estimator, settings, location);
    EXPECT_EQ(location, 5.0);
}

}  // namespace
