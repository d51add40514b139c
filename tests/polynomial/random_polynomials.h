// Random coefficient lists for the comparisons with the plain reference: ordinary values
// mixed with the values where operand order and missing coefficients show (zeros of
// both signs, ones, infinities, NaN).
#pragma once

#include <limits>
#include <random>
#include <vector>

namespace veltrane_test {

class randomPolynomials {
public:
    explicit randomPolynomials(unsigned seed, bool nonFinite = true)
        : random_(seed), nonFinite_(nonFinite)
    {
    }

    double value()
    {
        const int pick = std::uniform_int_distribution<int>(0, 39)(random_);
        const double inf = std::numeric_limits<double>::infinity();
        switch (pick) {
        case 0: return 0.0;
        case 1: return -0.0;
        case 2: return 1.0;
        case 3: return -1.0;
        case 4: return 0.0;
        case 5: return -0.0;
        case 6: return nonFinite_ ? inf : 3.0;
        case 7: return nonFinite_ ? -inf : 0.5;
        case 8: return nonFinite_ && coin() ? std::numeric_limits<double>::quiet_NaN() : 0.1;
        default: return std::uniform_real_distribution<double>(-4.0, 4.0)(random_);
        }
    }

    unsigned count(unsigned most) { return std::uniform_int_distribution<unsigned>(1, most)(random_); }

    std::vector<double> inX(unsigned most = 4)
    {
        std::vector<double> p(count(most));
        for (double& c : p)
            c = value();
        return p;
    }

    std::vector<std::vector<double>> inYoverX(unsigned most = 4, unsigned mostInX = 4)
    {
        std::vector<std::vector<double>> p(count(most));
        for (auto& c : p)
            c = inX(mostInX);
        return p;
    }

private:
    bool coin() { return std::uniform_int_distribution<int>(0, 3)(random_) == 0; }

    std::mt19937_64 random_;
    bool nonFinite_;
};

}  // namespace veltrane_test
