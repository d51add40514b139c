// The polish of a minimal solver's root: Newton's method on three equations in three
// unknowns (the depths along the rays), each step kept only when it lowers the sum of the
// squared residuals. Nothing allocates.
#pragma once

#include "pose/small_algebra.h"

namespace veltrane {
namespace pose_detail {

// At most `steps` steps from x while ‖f‖² > goal; residual(x) gives f, step(x, f, δ) the
// Newton step δ = −J⁻¹f (false when J is singular). The residual at the result is left in f.
// step is called only at the x whose residual was evaluated last, so that a residual may
// leave the Jacobian for it.
template <class Residual, class Step>
Vector3 polishedRoot(Vector3 x, Vector3& f, int steps, double goal, const Residual& residual, const Step& step)
{
    f = residual(x);
    double size = dot(f, f);
    for (int k = 0; k < steps && size > goal; ++k) {
        Vector3 delta;
        if (!step(x, f, delta))
            break;
        const Vector3 next = x + delta;
        const Vector3 g = residual(next);
        const double nextSize = dot(g, g);
        if (!(nextSize < size))
            break;
        x = next, f = g, size = nextSize;
    }
    return x;
}

}  // namespace pose_detail
}  // namespace veltrane
