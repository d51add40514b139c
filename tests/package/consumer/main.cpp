// Calls the installed library through its header; exits non-zero on a wrong answer.
#include <cstdio>

#include <Veltrane.h>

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
    return 0;
}
