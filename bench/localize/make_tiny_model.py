#!/usr/bin/python3
"""The tiny model of the reader's tests, cut from a COLMAP text model: three of its images
with their first 40 keypoints, the points seen there with their tracks cut to them, three
cameras (the model's own, an OPENCV_FISHEYE and a SIMPLE_RADIAL, whose parameters are made
up) and a fourth image without keypoints. COLMAP's model_converter then writes it in both
forms (tests/data/colmap/tiny/{bin,txt}):

    make_tiny_model.py MODEL_TXT_DIR OUTPUT_DIR
    colmap model_converter --input_path OUTPUT_DIR --output_path BIN --output_type BIN
    colmap model_converter --input_path BIN --output_path TXT --output_type TXT
"""
import sys

KEPT_IMAGES = (1, 3, 5)
KEYPOINTS = 40


def records(path):
    with open(path) as file:
        return [line.rstrip("\n") for line in file if not line.startswith("#")]


def main():
    source, output = sys.argv[1:]
    camera = records(f"{source}/cameras.txt")[0].split()
    cameras = [" ".join(["1"] + camera[1:]),
               "2 OPENCV_FISHEYE 640 480 300.5 301.25 320.5 240.75 0.125 -0.0625 0.03125 -0.015625",
               "3 SIMPLE_RADIAL 1024 768 900.5 512.25 384.75 -0.0875"]
    lines = records(f"{source}/images.txt")
    images, kept = [], set()
    for header, points in zip(lines[0::2], lines[1::2]):
        fields = header.split()
        image_id = int(fields[0])
        if image_id not in KEPT_IMAGES:
            continue
        fields[8] = str(KEPT_IMAGES.index(image_id) + 1)  # cameras 1, 2, 3
        values = points.split()[:3 * KEYPOINTS]
        images.append([image_id, " ".join(fields), values])
        kept |= {(image_id, k) for k in range(len(values) // 3)}
    points_out, point_ids = [], set()
    for line in records(f"{source}/points3D.txt"):
        fields = line.split()
        track = [(int(i), int(k)) for i, k in zip(fields[8::2], fields[9::2])]
        track = [element for element in track if element in kept]
        if track:
            point_ids.add(fields[0])
            points_out.append(" ".join(fields[:8] + [f"{i} {k}" for i, k in track]))
    with open(f"{output}/cameras.txt", "w") as file:
        file.write("\n".join(cameras) + "\n")
    with open(f"{output}/images.txt", "w") as file:
        for image_id, header, values in images:
            for k in range(2, len(values), 3):
                if values[k] not in point_ids:
                    values[k] = "-1"
            file.write(header + "\n" + " ".join(values) + "\n")
        file.write("7 1 0 0 0 0.5 -0.25 2 1 without_keypoints.pgm\n\n")
    with open(f"{output}/points3D.txt", "w") as file:
        file.write("\n".join(points_out) + "\n")


if __name__ == "__main__":
    main()
