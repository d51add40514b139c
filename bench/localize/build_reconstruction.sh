#!/usr/bin/env bash
# Builds the reconstruction that the localisation report and tests use, headless on the
# CPU with Debian's colmap and visp-images-data (apt-get install colmap visp-images-data):
# SIFT features of the 30 frames of visp's castel sequence with the camera of chateau.xml
# held fixed, exhaustive matching, the mapper on the even frames (the model), then
# image_registrator for the odd frames (the reference poses of the queries), and last the
# features of photographs of other scenes (negative queries), added to the same database.
# COLMAP's mapper is not deterministic: the figures of docs/localization.md come from the
# model stored in tests/data/colmap/castel, made by this script once.
#   bench/localize/build_reconstruction.sh OUTPUT_DIR
set -euo pipefail
out=${1:?usage: build_reconstruction.sh OUTPUT_DIR}
visp=/usr/share/visp-images-data/ViSP-images
castel=$visp/mbt-depth/castel/castel
export QT_QPA_PLATFORM=offscreen
mkdir -p "$out/images" "$out/negatives" "$out/model" "$out/reference"
for i in $(seq -w 0 29); do cp "$castel/image_00$i.pgm" "$out/images/"; done
# Photographs of other scenes: a painting, calibration targets, another object's sequence,
# a group photograph, a tag.
cp "$visp/Klimt/Klimt.png" "$out/negatives/klimt.png"
cp "$visp/mire/mire.pgm" "$out/negatives/mire.pgm"
cp "$visp/mire-2/image.0001.pgm" "$out/negatives/mire2_0001.pgm"
cp "$visp/cube/image.0000.pgm" "$out/negatives/cube_0000.pgm"
cp "$visp/cube/image.0030.pgm" "$out/negatives/cube_0030.pgm"
cp "$visp/faces/1280px-Solvay_conference_1927.png" "$out/negatives/solvay.png"
cp "$visp/AprilTag/AprilTag.pgm" "$out/negatives/apriltag.pgm"
cp "$visp/calibration/grid36-01.pgm" "$out/negatives/grid36.pgm"
cp "$visp/line/image.0001.pgm" "$out/negatives/line_0001.pgm"
cp "$visp/ellipse/ellipse.pgm" "$out/negatives/ellipse.pgm"

# chateau.xml: px py u0 v0 with the top-left pixel's centre at (0, 0); COLMAP's principal
# point takes it at (0.5, 0.5).
params=615.1674804688,615.1675415039,312.6889953613,243.9373779297
db=$out/database.db
rm -f "$db"
colmap feature_extractor --database_path "$db" --image_path "$out/images" \
  --ImageReader.single_camera 1 --ImageReader.camera_model PINHOLE \
  --ImageReader.camera_params "$params" --SiftExtraction.use_gpu 0 \
  --SiftExtraction.num_threads 6
colmap exhaustive_matcher --database_path "$db" --SiftMatching.use_gpu 0 \
  --SiftMatching.num_threads 6
ls "$out/images" | awk 'NR % 2 == 1' > "$out/mapped.txt"
ls "$out/images" | awk 'NR % 2 == 0' > "$out/queries.txt"
mkdir -p "$out/sparse"
colmap mapper --database_path "$db" --image_path "$out/images" --output_path "$out/sparse" \
  --image_list_path "$out/mapped.txt" --Mapper.ba_refine_focal_length 0 \
  --Mapper.ba_refine_principal_point 0 --Mapper.ba_refine_extra_params 0 \
  --Mapper.num_threads 6
cp "$out/sparse/0/"*.bin "$out/model/"
colmap image_registrator --database_path "$db" --input_path "$out/model" \
  --output_path "$out/reference" --Mapper.ba_refine_focal_length 0 \
  --Mapper.ba_refine_principal_point 0 --Mapper.ba_refine_extra_params 0
colmap model_converter --input_path "$out/model" --output_path "$out/model" --output_type TXT
colmap model_converter --input_path "$out/reference" --output_path "$out/reference" --output_type TXT
# The negatives: features only, each photograph its own camera as COLMAP guesses it.
colmap feature_extractor --database_path "$db" --image_path "$out/negatives" \
  --ImageReader.camera_model SIMPLE_RADIAL --SiftExtraction.use_gpu 0 \
  --SiftExtraction.num_threads 6
