// Fuzz harness of the COLMAP model reader. The first byte chooses the form (odd: text,
// even: binary); two little-endian uint16 lengths follow, of the cameras and the images
// file, then their bytes, and the rest is the points3D file; the three are written to a
// folder of this process and read. Any input must end in false with a message, or in a
// model whose references resolve and whose cameras the pose library accepts, else abort;
// a count the bytes cannot hold must never be allocated (the sanitizers' allocator
// limit catches it).
#include <veltrane/colmap.h>

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <string>

namespace {

[[noreturn]] void breach(const char* what)
{
    std::fprintf(stderr, "COLMAP model reader promise broken: %s\n", what);
    std::abort();
}

void write(const std::string& path, const std::uint8_t* data, std::size_t size)
{
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(data), std::streamsize(size));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 5)
        return 0;
    const bool text = data[0] & 1;
    const std::size_t camerasSize = std::min<std::size_t>(data[1] | (data[2] << 8), size - 5);
    const std::size_t imagesSize = std::min<std::size_t>(data[3] | (data[4] << 8), size - 5 - camerasSize);
    static const std::string directory = "/tmp/veltrane_fuzz_colmap_" + std::to_string(getpid());
    static const bool made = std::system(("mkdir -p " + directory).c_str()) == 0;
    if (!made)
        breach("no folder for the files");
    const char* extension = text ? ".txt" : ".bin";
    const std::uint8_t* cameras = data + 5;
    write(directory + "/cameras" + extension, cameras, camerasSize);
    write(directory + "/images" + extension, cameras + camerasSize, imagesSize);
    write(directory + "/points3D" + extension, cameras + camerasSize + imagesSize, size - 5 - camerasSize - imagesSize);
    veltrane::colmap::Model model;
    std::string error;
    bool read = false;
    try {
        read = veltrane::colmap::readModel(directory, model, error,
                                           text ? veltrane::colmap::ModelFormat::text : veltrane::colmap::ModelFormat::binary);
    } catch (...) {
        breach("an exception");
    }
    if (!read) {
        if (error.empty())
            breach("a refusal without a message");
        if (!model.cameras.empty() || !model.images.empty() || !model.points.empty())
            breach("a refusal that leaves records behind");
        return 0;
    }
    std::map<std::uint32_t, std::size_t> keypoints;
    for (const veltrane::colmap::ModelCamera& camera : model.cameras)
        if (!veltrane::cameraProblem(camera.camera).empty())
            breach("a camera the pose library refuses");
    for (const veltrane::colmap::ModelImage& image : model.images) {
        if (image.keypoints.size() != image.pointIds.size())
            breach("keypoints without their point ids");
        keypoints[image.id] = image.keypoints.size();
    }
    for (const veltrane::colmap::ModelPoint& point : model.points)
        for (const veltrane::colmap::TrackElement& element : point.track)
            if (!keypoints.count(element.imageId) || element.keypointIndex >= keypoints[element.imageId])
                breach("a track element that does not resolve");
    return 0;
}
