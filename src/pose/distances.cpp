// veltrane::findDistances: the exported entry's admission, then the threaded passes.
#include <veltrane/distances.h>

#include <Veltrane.h>

#include "containers/cluster.h"
#include "solver/threaded_passes.h"

namespace veltrane {

bool findDistances(unsigned n, const double* objectPoints, const double* imageRays, double* distances,
                   unsigned threads)
{
    using point3d = CVeltrane::point3d;
    // Borrowed as CVeltrane::findDistances borrows them: nothing copied, nothing tested.
    const cluster<point3d> objects(n, reinterpret_cast<point3d*>(const_cast<double*>(objectPoints)), 0);
    const cluster<point3d> rays(n, reinterpret_cast<point3d*>(const_cast<double*>(imageRays)), 0);
    cluster<double> output(n, distances, 0);
    if (n < minimumPointCount)
        return false;
    return solveDistancesOnThreads(objects, rays, output, threads).outcome == SolveOutcome::solved;
}

}  // namespace veltrane
