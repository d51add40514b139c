// Calls the installed library through its header; exits non-zero on a wrong answer.
#include <cstdio>

#include <Veltrane.h>
#include <veltrane/pose.h>

int main()
{
    const CVeltrane::point3d points[4] = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
    double distances[4] = {-1, -1, -1, -1};
    // Four points are too few: refused, nothing written.
    const bool solved = CVeltrane::findDistances(4, points, points, distances);
    if (solved || distances[0] != -1 || fnVeltrane() != 42 || nVeltrane != 0) {
        std::puts("unexpected answer from the installed library");
        return 1;
    }
    const double coordinates[12] = {0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1};
    // Two points are too few for a pose.
    const veltrane::PoseResult pose = veltrane::estimatePose(2, coordinates, coordinates);
    if (pose.status != veltrane::PoseStatus::tooFewPoints) {
        std::puts("unexpected answer from the installed pose library");
        return 1;
    }
    return 0;
}
