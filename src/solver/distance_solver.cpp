// Placeholder for the linear N-point passes: until they are in, every admitted
// problem is reported as unsolved.
#include "solver/distance_solver.h"

namespace veltrane {

bool solveDistances(const cluster<CVeltrane::point3d>&, const cluster<CVeltrane::point3d>&,
                    cluster<double>&)
{
    return false;
}

}  // namespace veltrane
