#!/usr/bin/python3
"""A small copy of a COLMAP database.db for the tests: the features of the model's images
(descriptors of keypoints in no track zeroed, as localisation never reads them) and of the
chosen query images, keypoints cut to their x, y columns, matches dropped.

    make_excerpt.py DATABASE MODEL_DIR OUTPUT QUERY_NAME...
"""
import shutil
import sqlite3
import struct
import sys

import numpy as np


def model_tracks(model_dir):
    """Image id -> set of keypoint indices that are in some track (points3D.txt)."""
    used = {}
    with open(f"{model_dir}/points3D.txt") as points:
        for line in points:
            if line.startswith("#") or not line.strip():
                continue
            track = line.split()[8:]
            for image_id, keypoint in zip(track[0::2], track[1::2]):
                used.setdefault(int(image_id), set()).add(int(keypoint))
    return used


def main():
    database, model_dir, output, *queries = sys.argv[1:]
    shutil.copyfile(database, output)
    db = sqlite3.connect(output)
    used = model_tracks(model_dir)
    names = dict(db.execute("SELECT name, image_id FROM images"))
    keep = set(used) | {names[q] for q in queries}
    for table in ("matches", "two_view_geometries"):
        db.execute(f"DELETE FROM {table}")
    for (image_id,) in list(db.execute("SELECT image_id FROM images")):
        if image_id not in keep:
            db.execute("DELETE FROM keypoints WHERE image_id = ?", (image_id,))
            db.execute("DELETE FROM descriptors WHERE image_id = ?", (image_id,))
            continue
        rows, cols, data = db.execute("SELECT rows, cols, data FROM keypoints WHERE image_id = ?",
                                      (image_id,)).fetchone()
        xy = np.frombuffer(data, np.float32).reshape(rows, cols)[:, :2].copy()
        db.execute("UPDATE keypoints SET cols = 2, data = ? WHERE image_id = ?", (xy.tobytes(), image_id))
        if image_id in used:
            rows, cols, data = db.execute("SELECT rows, cols, data FROM descriptors WHERE image_id = ?",
                                          (image_id,)).fetchone()
            descriptors = np.frombuffer(data, np.uint8).reshape(rows, cols).copy()
            unused = np.ones(rows, bool)
            unused[list(used[image_id])] = False
            descriptors[unused] = 0
            db.execute("UPDATE descriptors SET data = ? WHERE image_id = ?", (descriptors.tobytes(), image_id))
    db.commit()
    db.execute("VACUUM")
    # COLMAP writes its databases in WAL mode, whose readers leave -shm and -wal files
    # beside them: the excerpt, read in the source tree, is in rollback mode.
    db.execute("PRAGMA journal_mode = DELETE")
    db.close()


if __name__ == "__main__":
    main()
