// Hypothesis verification by Wald's sequential probability ratio test, as randomised
// RANSAC uses it (Matas & Chum, "Randomized RANSAC with sequential decision making",
// ICCV 2005; Chum & Matas, "Optimal randomized RANSAC", TPAMI 2008): a model's points are
// checked one at a time, in a random order, and the model is rejected as soon as the
// likelihood ratio of "bad" against "good" exceeds the threshold A. Its parameters (ε, the
// inlier share of a good model; δ, the share of points consistent with a bad one) are
// estimated during the run, and the stopping rule counts the good models the test may
// have rejected. Everything is deterministic: no clock, a seeded order.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <vector>

namespace veltrane {
namespace pose_detail {

// The threshold A* of the optimal test (TPAMI 2008, eq. 11): the root above 1 of
//   A = t_M·C / m_S + 1 + ln A,   C = (1 − δ) ln((1 − δ)/(1 − ε)) + δ ln(δ/ε),
// where t_M is the cost of one hypothesis in units of the cost of checking one point and
// m_S the mean number of models a sample gives. The papers iterate A ← t_M·C / m_S + 1 +
// ln A from A₀ = t_M·C / m_S + 1; that is slow where the right side is near 1, so Newton's
// method finds the same root from the same start. +inf when the test cannot tell a good
// model from a bad one (δ ≥ ε).
inline double sprtThreshold(double epsilon, double delta, double modelCost, double modelsPerSample)
{
    if (!(delta < epsilon) || !(delta > 0.0) || !(epsilon < 1.0))
        return std::numeric_limits<double>::infinity();
    const double C = (1.0 - delta) * std::log((1.0 - delta) / (1.0 - epsilon)) + delta * std::log(delta / epsilon);
    const double K = modelCost * C / modelsPerSample + 1.0;
    // A − ln A − K is convex and negative at K: the steps approach the root from above
    // after the first.
    double A = K;
    for (int round = 0; round < 100; ++round) {
        const double next = A - (A - std::log(A) - K) / (1.0 - 1.0 / A);
        if (!(std::fabs(next - A) > 1e-15 * next))
            return next;
        A = next;
    }
    return A;
}

struct SprtSettings {
    double initialEpsilon = 0.1;  // before any model has been accepted
    double initialDelta = 0.01;
    // t_M: one three-point sample costs about as much as checking 30 points (about 0.3 µs
    // against 10 ns, from a profile of the loop); fixed, so that the run does not depend
    // on a clock. Twice or half that changes the loop's time by a few per cent.
    double modelCost = 30.0;
    double initialModelsPerSample = 2.0;
    // δ is estimated from the points of rejected models, starting from this many
    // points' worth of the initial δ, and the test is designed anew when the estimate
    // moves by more than this share of the δ in use.
    double deltaPriorPoints = 100.0;
    double deltaChange = 0.05;
};

class SequentialVerification {
public:
    // The verification of one model: where it is in the order, and its log likelihood
    // ratio so far.
    class Walk {
    public:
        std::size_t point(std::size_t t) const
        {
            const std::size_t k = start_ + t;
            return order_[k < n_ ? k : k - n_];
        }

        // Records the next point's verdict; false once the model is rejected.
        bool next(bool consistent)
        {
            ++tested_;
            if (consistent) {
                ++consistent_;
                logRatio_ += test_->logConsistent_;
            } else {
                logRatio_ += test_->logInconsistent_;
            }
            rejected_ = logRatio_ > test_->logA_;
            return !rejected_;
        }

        bool rejected() const { return rejected_; }

    private:
        friend class SequentialVerification;
        const SequentialVerification* test_ = nullptr;
        const std::size_t* order_ = nullptr;
        std::size_t n_ = 0, start_ = 0, tested_ = 0, consistent_ = 0;
        double logRatio_ = 0.0;
        bool rejected_ = false;
    };

    // The points are checked in one random order (Fisher–Yates with random.below(k)),
    // each model from where the one before it stopped, so that every model meets points
    // drawn at random and no two in a row meet the same ones.
    template <class Random>
    SequentialVerification(std::size_t n, std::size_t sampleSize, Random& random,
                           const SprtSettings& settings = SprtSettings())
        : settings_(settings), n_(n), sampleSize_(sampleSize), epsilon_(settings.initialEpsilon),
          delta_(settings.initialDelta)
    {
        order_.resize(n);
        for (std::size_t i = 0; i < n; ++i)
            order_[i] = i;
        for (std::size_t i = n; i > 1; --i) {
            const std::size_t j = random.below(i);
            const std::size_t kept = order_[i - 1];
            order_[i - 1] = order_[j];
            order_[j] = kept;
        }
        design();
    }

    // The verification of a model; hand it back to finished() when it ends.
    Walk begin() const
    {
        Walk walk;
        walk.test_ = this;
        walk.order_ = order_.data();
        walk.n_ = n_;
        walk.start_ = cursor_;
        return walk;
    }

    // The next model starts where this one stopped. A rejected model's points go into
    // the δ estimate, and the test is designed anew when that has moved far enough.
    void finished(const Walk& walk)
    {
        if (n_ > 0)
            cursor_ = (cursor_ + walk.tested_) % n_;
        if (!walk.rejected_)
            return;
        rejectedPoints_ += double(walk.tested_);
        rejectedConsistent_ += double(walk.consistent_);
        const double prior = settings_.deltaPriorPoints;
        const double estimate = (rejectedConsistent_ + prior * settings_.initialDelta) / (rejectedPoints_ + prior);
        if (std::fabs(estimate - delta_) > settings_.deltaChange * delta_) {
            delta_ = estimate;
            design();
        }
    }

    // A sample was drawn and gave `models` hypotheses.
    void sampleDrawn(int models)
    {
        ++tests_.back().samples;
        ++samples_;
        models_ += std::size_t(models > 0 ? models : 0);
    }

    // A new best model with this share of inliers: ε follows it.
    void bestModel(double inlierShare)
    {
        if (inlierShare != epsilon_) {
            epsilon_ = inlierShare;
            design();
        }
    }

    // The number of samples after which the probability of having missed every good
    // sample, Π (1 − P_g (1 − 1/A_i))^{k_i} over the tests i in use for k_i samples each
    // (TPAMI 2008, eq. 14; P_g = εˢ), is at most 1 − confidence. While the test stays the
    // same the figure does too (each sample drawn is one fewer to draw), so it is formed
    // again only when the test has changed.
    double samplesNeeded(double confidence)
    {
        if (!changed_ && confidence == neededConfidence_)
            return needed_;
        changed_ = false;
        neededConfidence_ = confidence;
        const double good = std::pow(epsilon_, double(sampleSize_));
        if (!(good > 0.0))
            return needed_ = std::numeric_limits<double>::infinity();
        // The tests before the one in use enter with the ε of now: summed again only
        // when ε has changed, else each once, as it closes.
        if (good != closedGood_) {
            closedGood_ = good;
            closedTests_ = 0;
            logMissedClosed_ = 0.0;
        }
        for (; closedTests_ + 1 < tests_.size(); ++closedTests_) {
            const Test& test = tests_[closedTests_];
            logMissedClosed_ += double(test.samples) * std::log1p(-good * (1.0 - 1.0 / test.A));
        }
        const Test& current = tests_.back();
        const double perSample = std::log1p(-good * (1.0 - 1.0 / current.A));
        if (!(perSample < 0.0))
            return needed_ = double(samples_);  // every sample is good and accepted
        const double logMissed = logMissedClosed_ + double(current.samples) * perSample;
        const double remaining = (std::log(1.0 - confidence) - logMissed) / perSample;
        return needed_ = double(samples_) + (remaining > 0.0 ? remaining : 0.0);
    }

    double epsilon() const { return epsilon_; }
    double delta() const { return delta_; }
    double threshold() const { return tests_.back().A; }

private:
    struct Test {
        double A;
        unsigned long samples;  // drawn while it was in use
    };

    void design()
    {
        const double perSample =
            samples_ > 0 && models_ > 0 ? double(models_) / double(samples_) : settings_.initialModelsPerSample;
        const double A = sprtThreshold(epsilon_, delta_, settings_.modelCost, perSample);
        logA_ = std::log(A);
        logConsistent_ = std::log(delta_ / epsilon_);
        logInconsistent_ = std::log((1.0 - delta_) / (1.0 - epsilon_));
        changed_ = true;
        if (!tests_.empty() && tests_.back().samples == 0)
            tests_.back().A = A;
        else
            tests_.push_back({A, 0});
    }

    SprtSettings settings_;
    std::size_t n_, sampleSize_;
    std::vector<std::size_t> order_;
    double epsilon_, delta_;
    double logA_ = 0.0, logConsistent_ = 0.0, logInconsistent_ = 0.0;
    std::vector<Test> tests_;
    unsigned long samples_ = 0;
    std::size_t models_ = 0;
    std::size_t cursor_ = 0;
    double rejectedPoints_ = 0.0, rejectedConsistent_ = 0.0;
    bool changed_ = true;
    double neededConfidence_ = 0.0, needed_ = 0.0;
    // The sum over the closed tests of samples × ln(1 − P_g (1 − 1/A)) at P_g = closedGood_.
    double closedGood_ = -1.0, logMissedClosed_ = 0.0;
    std::size_t closedTests_ = 0;
};

}  // namespace pose_detail
}  // namespace veltrane
