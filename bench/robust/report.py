#!/usr/bin/env python3
"""docs/robust.md's tables from the rows of veltrane_robust_comparison (standard library only).

usage: report.py RESULTS.tsv [MORE.tsv ...]   (later files replace earlier rows of the same
       kind, outliers, n, share and method)

Per configuration: the median and p90 of the robust pose's error against least squares on
the true inliers (the reference row), its gross failures beside the fewest of the peers,
its inlier recall and precision, and its median time beside USAC_MAGSAC's in the same run.
"""
import csv
import sys

REFERENCE = "least squares, true inliers"
OURS = "veltrane robust"
MAGSAC = "OpenCV USAC_MAGSAC + LM"


def main():
    rows = {}
    for path in sys.argv[1:]:
        with open(path) as f:
            for row in csv.DictReader(f, delimiter="\t"):
                if not row.get("method"):
                    continue
                key = (row["kind"], row["outliers"], int(row["n"]), row["share"], row["method"])
                rows[key] = row
    configurations = sorted({k[:4] for k in rows}, key=lambda k: (k[0], k[1], k[2], float(k[3].rstrip("%"))))
    kinds = []
    for c in configurations:
        if c[:2] not in kinds:
            kinds.append(c[:2])
    for kind, outliers in kinds:
        print(f"\n#### {kind}, {outliers} outliers\n")
        print("| n | outliers | reference median | median × | p90 × | gross | fewest gross of the peers | "
              "recall | precision | time (ms) | MAGSAC (ms) | time × MAGSAC |")
        print("|---:|---:|---:|---:|---:|---:|---|---:|---:|---:|---:|---:|")
        for c in configurations:
            if c[:2] != (kind, outliers):
                continue
            ref, ours, magsac = (rows.get(c + (m,)) for m in (REFERENCE, OURS, MAGSAC))
            if not ref or not ours:
                continue
            peers = [rows[k] for k in rows if k[:4] == c and k[4] not in (REFERENCE, OURS)]
            best = min(peers, key=lambda r: float(r["gross_failures"].rstrip("%"))) if peers else None

            def ratio(a, b):
                a, b = float(a), float(b)
                return "—" if a == float("inf") else f"{a / b:.3f}"
            print(f"| {c[2]} | {c[3]} | {float(ref['median_error']):.3g} | {ratio(ours['median_error'], ref['median_error'])} | "
                  f"{ratio(ours['p90_error'], ref['p90_error'])} | {ours['gross_failures']} | "
                  f"{best['gross_failures'] + ' (' + best['method'].replace('OpenCV ', '') + ')' if best else '—'} | "
                  f"{float(ours['recall']):.4f} | {float(ours['precision']):.4f} | {float(ours['median_ms']):.3g} | "
                  f"{format(float(magsac['median_ms']), '.3g') if magsac else '—'} | "
                  f"{format(float(ours['median_ms']) / float(magsac['median_ms']), '.2f') if magsac else '—'} |")


if __name__ == "__main__":
    main()
