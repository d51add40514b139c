// The seeded scenes whose distances the Windows build must reproduce bit for bit.
//   scene_distances scenes      prints the scenes' inputs
//   scene_distances solve FILE  solves the scenes of FILE and prints the distances
// Every double is written as the 16 hexadecimal digits of its 64-bit pattern, so the
// texts of two builds are equal exactly when their numbers are. The scenes are made
// once, on one side, and read on the other: the library is compared, not the
// platforms' logarithms inside the generator's noise.
#include <Veltrane.h>

#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "scene_generator.h"

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#endif

namespace {

using veltrane_scenes::SceneKind;

std::uint64_t bitsOf(double value)
{
    std::uint64_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    return bits;
}

double fromBits(std::uint64_t bits)
{
    double value;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

void printBits(double value)
{
    std::printf(" %016" PRIx64, bitsOf(value));
}

// For every n from 5 to 30: general, near-planar and planar scenes, without noise and
// with one pixel of it; 208 scenes in all.
int printScenes()
{
    struct Variant {
        SceneKind kind;
        double noisePixels;
    };
    const Variant variants[] = {
        {SceneKind::general, 0},    {SceneKind::general, 0},    {SceneKind::general, 1},
        {SceneKind::general, 1},    {SceneKind::nearPlanar, 0}, {SceneKind::nearPlanar, 1},
        {SceneKind::planar, 0},     {SceneKind::planar, 1},
    };
    std::uint64_t seed = 0;
    for (unsigned n = 5; n <= 30; ++n) {
        for (const Variant& variant : variants) {
            veltrane_scenes::SceneOptions options;
            options.pointCount = n;
            options.kind = variant.kind;
            options.noisePixels = variant.noisePixels;
            const veltrane_scenes::Scene scene = veltrane_scenes::makeScene(++seed, options);
            std::printf("%u", n);
            for (unsigned i = 0; i < n; ++i) {
                const veltrane_scenes::Vector3& p = scene.objectPoints[i];
                const veltrane_scenes::Vector3& r = scene.rays[i];
                printBits(p.x), printBits(p.y), printBits(p.z);
                printBits(r.x), printBits(r.y), printBits(r.z);
            }
            std::printf("\n");
        }
    }
    return 0;
}

bool readBits(std::FILE* input, double& value)
{
    std::uint64_t bits;
    if (std::fscanf(input, "%" SCNx64, &bits) != 1)
        return false;
    value = fromBits(bits);
    return true;
}

// One line per scene: its number, n, whether it was solved, and the n slots of the
// output array (initialised to -1, so partly written output shows too).
int solveScenes(const char* path)
{
    std::FILE* input = std::fopen(path, "r");
    if (!input) {
        std::fprintf(stderr, "scene_distances: cannot open %s\n", path);
        return 2;
    }
    unsigned scenes = 0, solved = 0, n = 0;
    while (std::fscanf(input, "%u", &n) == 1) {
        std::vector<CVeltrane::point3d> points(n), rays(n);
        for (unsigned i = 0; i < n; ++i) {
            CVeltrane::point3d& p = points[i];
            CVeltrane::point3d& r = rays[i];
            if (!(readBits(input, p.x) && readBits(input, p.y) && readBits(input, p.z) &&
                  readBits(input, r.x) && readBits(input, r.y) && readBits(input, r.z))) {
                std::fprintf(stderr, "scene_distances: %s: scene %u is cut short\n", path, scenes);
                std::fclose(input);
                return 2;
            }
        }
        std::vector<double> distances(n, -1.0);
        const bool ok = CVeltrane::findDistances(n, points.data(), rays.data(), distances.data());
        std::printf("scene %u n %u %s", scenes, n, ok ? "solved" : "refused");
        for (double d : distances)
            printBits(d);
        std::printf("\n");
        ++scenes;
        solved += ok;
    }
    std::fclose(input);
    std::printf("solved %u of %u scenes\n", solved, scenes);
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
#ifdef _WIN32
    _setmode(_fileno(stdout), _O_BINARY);  // LF only, as on Linux
#endif
    if (argc == 2 && std::strcmp(argv[1], "scenes") == 0)
        return printScenes();
    if (argc == 3 && std::strcmp(argv[1], "solve") == 0)
        return solveScenes(argv[2]);
    std::fprintf(stderr, "usage: scene_distances scenes | scene_distances solve FILE\n");
    return 2;
}
