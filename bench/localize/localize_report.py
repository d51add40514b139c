#!/usr/bin/python3
"""Localisation on a real reconstruction: each query photograph of visp's castel sequence
posed in the stored model (tests/data/colmap/castel/model) from the features of COLMAP's
database, against the pose COLMAP's image_registrator gave it; photographs of other scenes
must get none. Beside it, OpenCV's solvePnPRansac (its defaults, and USAC_MAGSAC) with
solvePnPRefineLM on the inliers, on the same matches. Then the many-image form's scaling
over threads. Writes a TSV of every image and prints the summary against the goals.

    PYTHONPATH=build/python /usr/bin/python3 bench/localize/localize_report.py \
        --work build/localize --output docs/localization/results.tsv

The work directory holds database.db; when it is missing, build_reconstruction.sh makes it
(Debian's colmap and visp-images-data needed). Its features are COLMAP's SIFT on the CPU,
the same keypoints on every run (two of the 30 images' descriptors differed in about 100
of their 220,000 bytes between two runs here); the model and the reference poses are the
stored ones, so that the mapper's run-to-run differences do not enter.
"""

import argparse
import csv
import pathlib
import statistics
import subprocess
import sys
import time

import cv2
import numpy as np

import veltrane

HERE = pathlib.Path(__file__).resolve().parent
REPOSITORY = HERE.parents[1]
DATA = REPOSITORY / "tests" / "data" / "colmap" / "castel"
NEGATIVES = ["klimt.png", "mire.pgm", "mire2_0001.pgm", "cube_0000.pgm", "cube_0030.pgm", "solvay.png",
             "apriltag.pgm", "grid36.pgm", "line_0001.pgm", "ellipse.pgm"]


def rotation_of(qvec):
    return veltrane.colmap._rotation(qvec)


def difference(R, t, R_reference, t_reference):
    cosine = np.clip((np.trace(R @ R_reference.T) - 1) / 2, -1, 1)
    D = R @ R_reference.T
    sine = 0.5 * np.linalg.norm([D[2, 1] - D[1, 2], D[0, 2] - D[2, 0], D[1, 0] - D[0, 1]])
    angle = np.degrees(np.arctan2(sine, cosine))
    position = np.linalg.norm(-R.T @ t + R_reference.T @ t_reference)
    return angle, position


def reference_poses():
    poses = {}
    for line in (DATA / "reference_poses.txt").read_text().splitlines():
        if line and not line.startswith("#"):
            name, *values = line.split()
            values = np.array(values, float)
            poses[name] = (rotation_of(values[:4]), values[4:])
    return poses


def opencv(points, pixels, K, flags):
    """solvePnPRansac with its defaults but the flags, then solvePnPRefineLM on its inliers:
    (posed, R, t, inliers, seconds)."""
    start = time.perf_counter()
    cv2.setRNGSeed(1)
    try:
        ok, rvec, tvec, inliers = cv2.solvePnPRansac(points, pixels, K, None, flags=flags)
        if ok and inliers is not None and len(inliers) >= 4:
            index = inliers.ravel()
            rvec, tvec = cv2.solvePnPRefineLM(points[index], pixels[index], K, None, rvec, tvec)
    except cv2.error:
        ok, inliers = False, None
    seconds = time.perf_counter() - start
    if not ok or inliers is None:
        return False, None, None, 0, seconds
    return True, cv2.Rodrigues(rvec)[0], tvec.ravel(), len(inliers), seconds


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--work", default=str(REPOSITORY / "build" / "localize"))
    parser.add_argument("--output", default=str(REPOSITORY / "docs" / "localization" / "results.tsv"))
    parser.add_argument("--threads", default="1,2,4,6", help="thread counts of the scaling run")
    parser.add_argument("--repeat", type=int, default=8, help="copies of the queries in the scaling run")
    arguments = parser.parse_args()

    work = pathlib.Path(arguments.work)
    database = work / "database.db"
    if not database.exists():
        print(f"{database} is missing: building it with bench/localize/build_reconstruction.sh", file=sys.stderr)
        subprocess.run([str(HERE / "build_reconstruction.sh"), str(work)], check=True,
                       stdout=subprocess.DEVNULL)
    model_dir = DATA / "model"
    model = veltrane.colmap.read_model(model_dir)
    camera = model.cameras[1]
    fx, fy, cx, cy = camera.params
    K = np.array([[fx, 0, cx], [0, fy, cy], [0, 0, 1]])
    references = reference_poses()
    queries = sorted(references)

    rows = []
    variants = [("veltrane", False), ("veltrane, every track descriptor", True)]
    localizers = {every: veltrane.colmap.Localizer(model_dir, database, every_track_descriptor=every)
                  for _, every in variants}
    for name in queries + NEGATIVES:
        negative = name in NEGATIVES
        for label, every in variants:
            result = localizers[every].localize(name, threads=1)
            row = {"image": name, "kind": "negative" if negative else "query", "method": label,
                   "matches": result.matches, "posed": int(result.status == "solved"),
                   "status": result.status, "inliers": result.pose.inlier_count,
                   "inlier_share": result.pose.inlier_count / result.matches if result.matches else 0.0,
                   "matching_ms": 1e3 * result.matching_seconds, "pose_ms": 1e3 * result.pose_seconds}
            if result.status == "solved" and not negative:
                row["rotation_deg"], row["position"] = difference(result.pose.R, result.pose.t, *references[name])
            rows.append(row)
            if every:
                continue
            points = np.ascontiguousarray(result.points, np.float64)
            pixels = np.ascontiguousarray(result.pixels, np.float64)
            for cv_label, flags in (("OpenCV solvePnPRansac defaults + LM", cv2.SOLVEPNP_ITERATIVE),
                                    ("OpenCV USAC_MAGSAC + LM", cv2.USAC_MAGSAC)):
                posed, R, t, inliers, seconds = (opencv(points, pixels, K, flags) if len(points) >= 4
                                                 else (False, None, None, 0, 0.0))
                cv_row = {"image": name, "kind": row["kind"], "method": cv_label, "matches": result.matches,
                          "posed": int(posed), "status": "posed" if posed else "no pose", "inliers": inliers,
                          "inlier_share": inliers / result.matches if result.matches else 0.0,
                          "matching_ms": row["matching_ms"], "pose_ms": 1e3 * seconds}
                if posed and not negative:
                    cv_row["rotation_deg"], cv_row["position"] = difference(R, t, *references[name])
                rows.append(cv_row)

    output = pathlib.Path(arguments.output)
    output.parent.mkdir(parents=True, exist_ok=True)
    fields = ["image", "kind", "method", "matches", "posed", "status", "inliers", "inlier_share", "rotation_deg",
              "position", "matching_ms", "pose_ms"]
    with open(output, "w", newline="") as file:
        writer = csv.DictWriter(file, fields, delimiter="\t", extrasaction="ignore")
        writer.writeheader()
        for row in rows:
            writer.writerow({k: (f"{v:.6g}" if isinstance(v, float) else v) for k, v in row.items()})

    print(f"model: {len(model.points.ids)} points, {len(model.images)} images; "
          f"{len(queries)} queries, {len(NEGATIVES)} negatives")
    print("method\tqueries posed\tmedian rot (deg)\tmax rot (deg)\tmedian pos\tmax pos\t"
          "negatives posed\tmedian matching ms\tmedian pose ms")
    for method in dict.fromkeys(r["method"] for r in rows):
        mine = [r for r in rows if r["method"] == method]
        posed = [r for r in mine if r["kind"] == "query" and r["posed"]]
        rotations = [r["rotation_deg"] for r in posed] or [float("nan")]
        positions = [r["position"] for r in posed] or [float("nan")]
        negatives = sum(r["posed"] for r in mine if r["kind"] == "negative")
        print(f"{method}\t{len(posed)}/{len(queries)}\t{statistics.median(rotations):.4f}\t{max(rotations):.4f}\t"
              f"{statistics.median(positions):.4f}\t{max(positions):.4f}\t{negatives}/{len(NEGATIVES)}\t"
              f"{statistics.median(r['matching_ms'] for r in mine if r['kind'] == 'query'):.2f}\t"
              f"{statistics.median(r['pose_ms'] for r in mine if r['kind'] == 'query'):.2f}")

    # The many-image form: the queries repeated, on 1, 2, 4, ... threads.
    localizer = localizers[False]
    batch = queries * arguments.repeat
    print("threads\tseconds\timages/s\tper-thread efficiency")
    base = None
    for threads in [int(t) for t in arguments.threads.split(",")]:
        best = float("inf")
        for _ in range(3):
            start = time.perf_counter()
            localizer.localize(batch, threads=threads)
            best = min(best, time.perf_counter() - start)
        base = base or best * threads  # the one-thread time
        print(f"{threads}\t{best:.3f}\t{len(batch) / best:.1f}\t{base / best / threads:.2f}")


if __name__ == "__main__":
    main()
