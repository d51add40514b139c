// The exported interface: CVeltrane, fnVeltrane, nVeltrane and, on Windows, the DLL
// entry routine. findDistances wraps the caller's arrays without copying, admits the
// problem and hands it to the distance solver; it catches nothing, so a thrown
// message text passes to the host.
#include <Veltrane.h>

#include "containers/cluster.h"
#include "solver/distance_solver.h"

#ifdef _WIN32
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

// The loader's calls for process and thread attach and detach need no work.
BOOL APIENTRY DllMain(HMODULE, DWORD, LPVOID)
{
    return TRUE;
}
#endif

int nVeltrane = 0;

int fnVeltrane()
{
    return 42;
}

CVeltrane::CVeltrane() {}

CVeltrane& CVeltrane::operator=(const CVeltrane&)
{
    return *this;
}

bool CVeltrane::findDistances(unsigned int n, const point3d* objectPoints, const point3d* imageRays,
                              double* distances)
{
    // Borrowing wrappers (mode 0, capacity and count n): nothing is copied and no
    // pointer is tested. The point arrays are only ever read, through const clusters.
    const veltrane::cluster<point3d> objects(n, const_cast<point3d*>(objectPoints), 0);
    const veltrane::cluster<point3d> rays(n, const_cast<point3d*>(imageRays), 0);
    veltrane::cluster<double> output(n, distances, 0);

    // A refused problem reads and writes nothing.
    if (objects.count() < veltrane::minimumPointCount)
        return false;
    if (rays.count() != objects.count())
        return false;
    // The capacity is n already, so this only sets the count.
    output.resize(n);

    return veltrane::solveDistances(objects, rays, output);
}
