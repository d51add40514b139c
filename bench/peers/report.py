#!/usr/bin/python3
"""Turns the table written by veltrane_peers into docs/benchmarks.md and its plots.

The prose lives in bench/peers/benchmarks.md.in; every {{NAME}} in it is replaced by a table or
a fact made here from the results, the machine (lscpu) and the installed packages (dpkg-query).
Plots are drawn by gnuplot (Debian's gnuplot-nox) as PNG. Only the standard library is used.
"""
import argparse
import csv
import math
import os
import re
import subprocess
import sys

# This library's methods are named as the command-line tool calls them.
DISTANCES, LINEAR_POSE, REFINED = "veltrane distances", "veltrane pose --linear", "veltrane pose"
OURS = (DISTANCES, LINEAR_POSE, REFINED)
METHOD_ORDER = ["OpenCV EPnP", "OpenCV SQPnP", "OpenCV iterative", "OpenCV EPnP + LM",
                "OpenGV EPnP", "OpenGV UPnP", DISTANCES, LINEAR_POSE, REFINED]
# The names of results written before the methods were named after the tool's commands.
FORMER_NAMES = {"Veltrane distances": DISTANCES, "Veltrane pose": LINEAR_POSE, "Veltrane refined pose": REFINED}
GROUPS = [("general", 1.0, "general scenes"), ("near-planar", 1.0, "near-planar scenes"),
          ("planar", 1.0, "exactly planar scenes"), ("general", 1000.0, "general scenes in units × 1000")]


def read_results(path):
    meta, rows = {}, []
    with open(path, newline="") as handle:
        lines = handle.read().splitlines()
    body = []
    for line in lines:
        if line.startswith("#"):
            parts = line[1:].strip().split("\t")
            if len(parts) == 2:
                meta[parts[0]] = parts[1]
        elif line.strip():
            body.append(line)
    for record in csv.DictReader(body, delimiter="\t"):
        record["method"] = FORMER_NAMES.get(record["method"], record["method"])
        for key in ("units", "noise_px", "time_median_us", "distance_error_median", "distance_error_p90",
                    "rotation_error_median_deg", "failure_rate", "gross_points_share",
                    "gross_nearest_share", "distance_error_max", "rotation_error_max_deg", "translation_error_max"):
            record[key] = float(record.get(key) or "nan")
        for key in ("n", "scenes", "timed_calls", "refused", "threw", "crashed", "non_finite", "gross"):
            record[key] = int(record.get(key) or 0)
        rows.append(record)
    return meta, rows


def command_output(arguments):
    try:
        return subprocess.run(arguments, capture_output=True, text=True, check=True).stdout.strip()
    except (OSError, subprocess.CalledProcessError):
        return ""


def machine_facts():
    lscpu = command_output(["lscpu"])
    model = re.search(r"^Model name:\s*(.+)$", lscpu, re.M)
    cpus = re.search(r"^CPU\(s\):\s*(\d+)$", lscpu, re.M)
    versions = {}
    for package in ("libopencv-dev", "libopengv-dev", "g++", "gnuplot-nox"):
        versions[package] = command_output(["dpkg-query", "-W", "-f=${Version}", package]) or "not installed"
    return {
        "cpu": model.group(1).strip() if model else "unknown",
        "cpus": cpus.group(1) if cpus else "unknown",
        "kernel": command_output(["uname", "-sr"]),
        "versions": versions,
    }


def number(value, kind):
    if value is None or (isinstance(value, float) and math.isnan(value)):
        return "—"
    if kind == "time":
        return f"{value:.3g}" if value < 1000 else f"{value:,.0f}"
    if kind == "error":
        return f"{value:.1e}"
    if kind == "degrees":
        return f"{value:.2g}"
    if kind == "rate":
        return f"{100 * value:.1f} %"
    return str(value)


def find(rows, method, kind, units, noise, n):
    for row in rows:
        if (row["method"], row["kind"], row["units"], row["noise_px"], row["n"]) == (method, kind, units, noise, n):
            return row
    return None


def methods_in(rows):
    present = {row["method"] for row in rows}
    return [m for m in METHOD_ORDER if m in present] + sorted(present - set(METHOD_ORDER))


def failure_cell(row):
    if row is None or row["scenes"] == 0:
        return "not run"
    causes = [(row["refused"], "false"), (row["threw"], "threw"), (row["crashed"], "crashed"),
              (row["non_finite"], "non-finite"), (row["gross"], "gross")]
    detail = ", ".join(f"{count} {name}" for count, name in causes if count)
    return number(row["failure_rate"], "rate") + (f" ({detail})" if detail else "")


def metric_cells(row):
    if row is None or row["scenes"] == 0:
        return ["not run"] + ["—"] * 6
    return [str(row["scenes"]), number(row["time_median_us"], "time"), number(row["distance_error_median"], "error"),
            number(row["distance_error_p90"], "error"), number(row["rotation_error_median_deg"], "degrees"),
            failure_cell(row), number(row["gross_points_share"], "rate")]


HEADER = ["scenes", "time / call (µs)", "distance error, median", "distance error, 90 %",
          "rotation error, median (°)", "failures (scenes)", "points off by > 25 %"]


def table(head, body):
    lines = ["| " + " | ".join(head) + " |", "|" + "|".join("---" for _ in head) + "|"]
    lines += ["| " + " | ".join(cells) + " |" for cells in body]
    return "\n".join(lines)


def configuration_table(rows, kind, units, noise, point_counts):
    body = []
    for method in methods_in(rows):
        for n in point_counts:
            body.append([method, str(n)] + metric_cells(find(rows, method, kind, units, noise, n)))
    return table(["method", "n"] + HEADER, body)


def headline_table(rows, kind, units, noise, point_counts):
    body = []
    for n in point_counts:
        for method in methods_in(rows):
            body.append([str(n), method] + metric_cells(find(rows, method, kind, units, noise, n)))
    return table(["n", "method"] + HEADER, body)


def units_table(rows, noise, point_counts):
    body = []
    for method in methods_in(rows):
        for n in point_counts:
            one = find(rows, method, "general", 1.0, noise, n)
            scaled = find(rows, method, "general", 1000.0, noise, n)
            if one is None or scaled is None or one["scenes"] == 0:
                continue
            body.append([method, str(n), number(one["distance_error_median"], "error"),
                         number(scaled["distance_error_median"], "error"),
                         number(one["rotation_error_median_deg"], "degrees"),
                         number(scaled["rotation_error_median_deg"], "degrees"),
                         number(one["failure_rate"], "rate"), number(scaled["failure_rate"], "rate")])
    return table(["method", "n", "distance error × 1", "distance error × 1000", "rotation (°) × 1",
                  "rotation (°) × 1000", "failures × 1", "failures × 1000"], body)


def coverage(rows):
    """Which point counts this library's solver ran, on how many scenes and noise levels, and its time."""
    lines = []
    method = DISTANCES
    for n in sorted({row["n"] for row in rows if row["method"] == method}):
        subset = [row for row in rows if row["method"] == method and row["n"] == n and row["scenes"]]
        if not subset:
            lines.append(f"| {n} | not run | — | — |")
            continue
        scenes = sorted({row["scenes"] for row in subset})
        noise = ", ".join(f"{v:g}" for v in sorted({row["noise_px"] for row in subset}))
        times = sorted(row["time_median_us"] for row in subset if not math.isnan(row["time_median_us"]))
        time = number(times[len(times) // 2], "time") if times else "—"
        count = str(scenes[0]) if len(scenes) == 1 else f"{scenes[0]}–{scenes[-1]}"
        lines.append(f"| {n} | {count} | {noise} | {time} |")
    return "\n".join(["| n | scenes per configuration | noise levels (px) | median time / call (µs) |",
                      "|---|---|---|---|"] + lines)


def scene_counts(meta):
    """'5:200,20:40' as prose: 200 scenes from n = 5 on, 40 from n = 20 on."""
    parts = []
    for entry in meta.get("veltrane_scenes", "").split(","):
        if ":" in entry:
            n, count = entry.split(":")
            parts.append(f"{count} from n = {n} on")
    return ", ".join(parts) if parts else "all"


def library_version():
    """The project version from CMakeLists.txt and the commit the run was built from."""
    root = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
    version = "unknown"
    try:
        with open(os.path.join(root, "CMakeLists.txt")) as handle:
            found = re.search(r"project\(Veltrane VERSION ([0-9.]+)", handle.read())
            version = found.group(1) if found else version
    except OSError:
        pass
    commit = command_output(["git", "-C", root, "rev-parse", "--short", "HEAD"])
    if not commit:
        return version
    changed = command_output(["git", "-C", root, "status", "--porcelain", "--", "src", "include"])
    return f"{version}, commit {commit}" + (" with uncommitted changes to src/ or include/" if changed else "")


def verdict_table(rows, noise, point_counts):
    """This library against the best peer of each configuration, by median distance error and time."""
    body = []
    peers = [m for m in methods_in(rows) if m not in OURS]
    for kind, units, title in GROUPS:
        for n in point_counts:
            ours = find(rows, DISTANCES, kind, units, noise, n)
            pose = find(rows, LINEAR_POSE, kind, units, noise, n)
            refined = find(rows, REFINED, kind, units, noise, n)
            if ours is None or ours["scenes"] == 0:
                continue
            candidates = [find(rows, m, kind, units, noise, n) for m in peers]
            candidates = [c for c in candidates if c and c["scenes"] and answers_most(c)
                          and not math.isnan(c["distance_error_median"])]
            if not candidates:
                continue
            accurate = min(candidates, key=lambda c: c["distance_error_median"])
            working = [c for c in candidates if c["failure_rate"] < 1] or candidates
            fastest = min(working, key=lambda c: c["time_median_us"])
            reliable = min(candidates, key=lambda c: c["failure_rate"])

            def times(a, b):
                return "—" if math.isnan(a) or math.isnan(b) or b == 0 else f"{a / b:,.0f}×" if a >= 10 * b \
                    else f"{a / b:.2g}×"

            def ratio(a, b):
                return "—" if math.isnan(a) or math.isnan(b) or b == 0 else f"{a / b:.2g}"
            body.append([title, str(n), number(ours["distance_error_median"], "error"),
                         number(pose["distance_error_median"], "error") if pose else "—",
                         number(refined["distance_error_median"], "error") if refined and refined["scenes"] else "—",
                         f"{number(accurate['distance_error_median'], 'error')} ({accurate['method']})",
                         ratio(ours["distance_error_median"], accurate["distance_error_median"]),
                         number(ours["failure_rate"], "rate"),
                         f"{number(reliable['failure_rate'], 'rate')} ({reliable['method']})",
                         times(ours["time_median_us"], fastest["time_median_us"]) + f" ({fastest['method']})"])
    return table(["scenes", "n", "`findDistances`: median error", "`pose --linear`: median error",
                  "`pose`: median error", "best peer",
                  "error ratio (`findDistances` / best)", "`findDistances` failures", "fewest peer failures",
                  "time ratio (`findDistances` / fastest)"], body)


def summary_table(rows, kind, units, noise, point_counts):
    """Methods down, n across; each cell the median and 90 % distance error, the failures and the time."""
    counts = [n for n in point_counts if n != 6]
    body = []
    for method in methods_in(rows):
        cells = [method]
        for n in counts:
            row = find(rows, method, kind, units, noise, n)
            if row is None or row["scenes"] == 0:
                cells.append("not run")
                continue
            cells.append(f"{number(row['distance_error_median'], 'error')} · "
                         f"{number(row['distance_error_p90'], 'error')} · "
                         f"{number(row['failure_rate'], 'rate')} · {duration(row['time_median_us'])}")
        body.append(cells)
    return table(["method"] + [f"n = {n}" for n in counts], body)


def answers_most(row):
    """Whether a method gave an answer (right or wrong) on at least half of the scenes."""
    answerless = row["refused"] + row["threw"] + row["crashed"] + row["non_finite"]
    return 2 * answerless <= row["scenes"]


def goals_table(rows, point_counts):
    """The refined pose against its goals, every configuration with noise. Peers that answer
    fewer than half of the scenes are left out: their statistics come from the few they answer."""
    peers = [m for m in methods_in(rows) if m not in OURS]
    body, tally = [], {"median": [0, 0], "p90": [0, 0], "failures": [0, 0], "time": [0, 0]}
    for kind, units, title in GROUPS[:3]:
        for noise in sorted({row["noise_px"] for row in rows if row["noise_px"] > 0}):
            for n in point_counts:
                mine = find(rows, REFINED, kind, units, noise, n)
                others = [r for r in (find(rows, m, kind, units, noise, n) for m in peers)
                          if r and r["scenes"] and answers_most(r) and not math.isnan(r["distance_error_median"])]
                if not mine or not mine["scenes"] or not others:
                    continue
                best = min(others, key=lambda r: r["distance_error_median"])
                best90 = min(others, key=lambda r: r["distance_error_p90"])
                reliable = min(others, key=lambda r: r["failure_rate"])
                lm = find(rows, "OpenCV EPnP + LM", kind, units, noise, n)
                median_ratio = mine["distance_error_median"] / best["distance_error_median"]
                p90_ratio = mine["distance_error_p90"] / best90["distance_error_p90"]
                failures_ok = mine["failure_rate"] == 0 if kind == "general" else \
                    mine["failure_rate"] <= reliable["failure_rate"]
                time_ratio = mine["time_median_us"] / lm["time_median_us"] if lm and lm["scenes"] else math.nan
                checks = [("median", median_ratio <= 1.05), ("p90", p90_ratio <= 1.1), ("failures", failures_ok),
                          ("time", time_ratio <= 2)]
                for key, ok in checks:
                    tally[key][0 if ok else 1] += 1

                def mark(ok):
                    return "" if ok else " ✗"
                body.append([title, f"{noise:g}", str(n),
                             f"{median_ratio:.3f}{mark(checks[0][1])} ({best['method']})",
                             f"{p90_ratio:.3f}{mark(checks[1][1])} ({best90['method']})",
                             f"{number(mine['failure_rate'], 'rate')} / {number(reliable['failure_rate'], 'rate')}"
                             f"{mark(checks[2][1])}",
                             f"{time_ratio:.2g}{mark(checks[3][1])}"])
    text = table(["kind", "noise (px)", "n", "median error / best peer's (≤ 1.05)",
                  "p90 / best peer's (≤ 1.1)", "failures: ours / fewest peer's", "time / EPnP + LM's (≤ 2)"], body)
    met = "; ".join(f"{key} {ok} of {ok + not_ok}" for key, (ok, not_ok) in tally.items())
    return text + f"\n\nGoals met, configurations (✗ marks a miss): {met}."


EXACT_LIMIT = 1e-9


def exact_table(rows, point_counts):
    """Noise-free scenes: the largest distance and rotation errors of the refined pose and the solver."""
    body, misses, refusals = [], [], []
    for kind, units, title in GROUPS:
        for n in point_counts:
            refined = find(rows, REFINED, kind, units, 0.0, n)
            solver = find(rows, DISTANCES, kind, units, 0.0, n)
            if not refined or not refined["scenes"]:
                continue
            radians = math.radians(refined["rotation_error_max_deg"])
            ok = max(refined["distance_error_max"], radians, refined["translation_error_max"]) <= EXACT_LIMIT
            answerless = refined["refused"] + refined["threw"] + refined["crashed"] + refined["non_finite"]
            if not ok:
                misses.append(f"{title}, n = {n}")
            if answerless:
                refusals.append(f"{title}, n = {n} ({answerless})")
            solver_cells = ["not run", "—"]
            if solver and solver["scenes"]:
                solver_cells = [f"{number(solver['distance_error_max'], 'error')} ({solver['scenes']})",
                                f"{solver['gross']} gross, {solver['failure_rate'] * 100:.1f} %"]
            body.append([title, str(n), str(refined["scenes"]), number(refined["distance_error_max"], "error"),
                         number(radians, "error"), number(refined["translation_error_max"], "error"),
                         f"{answerless}" + ("" if ok else " ✗")] + solver_cells)
    text = table(["kind", "n", "scenes", "`pose`: largest distance error",
                  "largest rotation error (rad)", "largest translation error", "refused", "`findDistances`: largest distance error (scenes)",
                  "its failures"], body)
    verdict = ("every configuration within 1e-9" if not misses else "beyond 1e-9 in " + "; ".join(misses))
    verdict += ", no scene refused" if not refusals else "; refused in " + "; ".join(refusals)
    return text + f"\n\nRefined pose on noise-free scenes: {verdict}."


# The outlier scenes (veltrane_robust_comparison's rows): the robust pose against least squares
# on the true inliers (the reference) and OpenCV's RANSAC variants.
REFERENCE, ROBUST, MAGSAC = "least squares, true inliers", "veltrane robust", "OpenCV USAC_MAGSAC + LM"
OUTLIER_KINDS = [("general", "general"), ("near-planar", "near-planar"), ("planar", "exactly planar")]
# Time per call over USAC_MAGSAC's, by outlier share; shares without a goal are not judged.
TIME_GOALS = {10: 0.5, 50: 0.35, 70: 0.1, 80: 0.07}


def read_outliers(path):
    rows = []
    with open(path, newline="") as handle:
        for row in csv.DictReader(handle, delimiter="\t"):
            if not row.get("method"):
                continue
            rows.append({"kind": row["kind"], "outliers": row["outliers"], "n": int(row["n"]),
                         "share": int(round(float(row["share"].rstrip("%")))), "method": row["method"],
                         "median": float(row["median_error"]), "p90": float(row["p90_error"]),
                         "gross": float(row["gross_failures"].rstrip("%")) / 100, "recall": float(row["recall"]),
                         "precision": float(row["precision"]), "ms": float(row["median_ms"]),
                         "scenes": int(row.get("scenes") or 0)})
    return rows


def outlier_configurations(rows):
    return sorted({(r["kind"], r["outliers"], r["n"], r["share"]) for r in rows},
                  key=lambda c: ([k for k, _ in OUTLIER_KINDS].index(c[0]) if c[0] in dict(OUTLIER_KINDS) else 9,
                                 c[1], c[2], c[3]))


def outlier_verdicts(rows, configuration):
    """The robust pose in one configuration against the goals: a dict of (value, met) pairs,
    met None where no goal applies; None when the robust pose or the reference did not run."""
    found = {r["method"]: r for r in rows if (r["kind"], r["outliers"], r["n"], r["share"]) == configuration}
    mine, reference = found.get(ROBUST), found.get(REFERENCE)
    if not mine or not reference:
        return None
    kind, _, n, share = configuration
    peers = [r for m, r in found.items() if m not in (ROBUST, REFERENCE)]
    fewest = min((r["gross"] for r in peers), default=math.nan)

    def ratio(a, b):
        return a / b if math.isfinite(a) and b > 0 else math.inf
    median, p90 = ratio(mine["median"], reference["median"]), ratio(mine["p90"], reference["p90"])
    if kind == "general" and (share <= 70 or n >= 50):
        gross_ok = mine["gross"] == 0
    else:
        gross_ok = None if math.isnan(fewest) else mine["gross"] <= fewest
    magsac = found.get(MAGSAC)
    time = mine["ms"] / magsac["ms"] if magsac and magsac["ms"] > 0 else math.nan
    goal = TIME_GOALS.get(share)
    return {"median": (median, median <= 1.02), "p90": (p90, p90 <= 1.1), "gross": (mine["gross"], gross_ok),
            "fewest": (fewest, None), "recall": (mine["recall"], mine["recall"] >= 0.99),
            "precision": (mine["precision"], mine["precision"] >= 0.99), "ms": (mine["ms"], None),
            "magsac_ms": (magsac["ms"] if magsac else math.nan, None),
            "time": (time, None if goal is None or math.isnan(time) else time <= goal),
            "reference": (reference["median"], None)}


def outlier_goals_table(rows, kind, outliers):
    def mark(pair, text):
        return text + ("" if pair[1] in (True, None) else " ✗")
    body = []
    for c in outlier_configurations(rows):
        if c[:2] != (kind, outliers):
            continue
        v = outlier_verdicts(rows, c)
        if v is None:
            continue
        ratio = lambda pair: mark(pair, "—" if math.isinf(pair[0]) else f"{pair[0]:.3f}")
        body.append([str(c[2]), f"{c[3]} %", f"{v['reference'][0]:.3g}", ratio(v["median"]), ratio(v["p90"]),
                     mark(v["gross"], number(v["gross"][0], "rate")),
                     "—" if math.isnan(v["fewest"][0]) else number(v["fewest"][0], "rate"),
                     mark(v["recall"], f"{v['recall'][0]:.4f}"), mark(v["precision"], f"{v['precision'][0]:.4f}"),
                     f"{v['ms'][0]:.3g}", "—" if math.isnan(v["magsac_ms"][0]) else f"{v['magsac_ms'][0]:.3g}",
                     "—" if math.isnan(v["time"][0]) else mark(v["time"], f"{v['time'][0]:.2f}")])
    return table(["n", "outliers", "reference median", "median × (≤ 1.02)", "p90 × (≤ 1.1)", "gross",
                  "fewest gross of the peers", "recall", "precision", "time (ms)", "USAC_MAGSAC (ms)",
                  "time × USAC_MAGSAC"], body)


def outlier_goal_summary(rows):
    """How many configurations meet each goal, with the ones that miss it."""
    names = {"median": "median error ≤ 1.02 × the reference", "p90": "p90 ≤ 1.1 × the reference",
             "gross": "gross failures (none in general scenes up to 70 %, and at 80 % for n ≥ 50; elsewhere "
                      "no more than the best peer's)",
             "recall": "inlier recall ≥ 0.99", "precision": "inlier precision ≥ 0.99",
             "time": "time ≤ 0.5 / 0.35 / 0.1 / 0.07 × USAC_MAGSAC's at 10 / 50 / 70 / 80 % outliers"}
    tally = {key: [0, []] for key in names}
    for c in outlier_configurations(rows):
        v = outlier_verdicts(rows, c)
        if v is None:
            continue
        for key in names:
            if v[key][1] is True:
                tally[key][0] += 1
            elif v[key][1] is False:
                tally[key][1].append(f"{c[0]} {c[1]} n = {c[2]} at {c[3]} %")
    lines = []
    for key, (met, missed) in tally.items():
        line = f"- **{names[key]}**: met in {met} of {met + len(missed)} configurations"
        if missed:
            line += f"; not met in {'; '.join(missed)}"
        lines.append(line + ".")
    return "\n".join(lines)


def outlier_methods_table(rows, n):
    """Every method at one point count: the rows the goals are read from, and the peers'."""
    body = []
    for c in outlier_configurations(rows):
        if c[2] != n:
            continue
        for r in rows:
            if (r["kind"], r["outliers"], r["n"], r["share"]) == c:
                body.append([f"{c[0]}, {c[1]}", f"{c[3]} %", r["method"],
                             "—" if math.isinf(r["median"]) else f"{r['median']:.3g}",
                             "—" if math.isinf(r["p90"]) else f"{r['p90']:.3g}", number(r["gross"], "rate"),
                             f"{r['recall']:.4f}", f"{r['precision']:.4f}", f"{r['ms']:.3g}"])
    return table(["scenes", "outliers", "method", "median error", "p90 error", "gross failures", "recall",
                  "precision", "time (ms)"], body)


def outlier_sections(rows):
    if not rows:
        return "Not run: make peers runs veltrane_robust_comparison for this part."
    parts = [outlier_goal_summary(rows)]
    for kind, title in OUTLIER_KINDS:
        for outliers in ("far", "near"):
            if any(r["kind"] == kind and r["outliers"] == outliers for r in rows):
                parts.append(f"### {title.capitalize()} scenes, {outliers} outliers\n\n" +
                             outlier_goals_table(rows, kind, outliers))
    counts = sorted({r["n"] for r in rows})
    shown = 100 if 100 in counts else counts[len(counts) // 2]
    parts.append(f"### Every method at n = {shown}\n\n" + outlier_methods_table(rows, shown))
    return "\n\n".join(parts)


def duration(microseconds):
    if math.isnan(microseconds):
        return "—"
    if microseconds >= 1e6:
        return f"{microseconds / 1e6:.3g} s"
    if microseconds >= 1e3:
        return f"{microseconds / 1e3:.3g} ms"
    return f"{microseconds:.3g} µs"


def span(values, kind):
    values = sorted(v for v in values if not math.isnan(v))
    if not values:
        return "—"
    low, high = number(values[0], kind), number(values[-1], kind)
    return low if low == high else f"{low} to {high}"


def findings(rows, point_counts):
    """Bullets computed from the results: this library against the peers, configuration by configuration."""
    ours, pose = DISTANCES, LINEAR_POSE
    peers = [m for m in methods_in(rows) if m not in OURS]
    bullets = []

    def ran(method, kind, units, noise, n):
        row = find(rows, method, kind, units, noise, n)
        return row if row and row["scenes"] else None

    for kind, units, title in GROUPS:
        for noise in (0.0, 1.0):
            ratios, wins, our_failures, peer_failures = [], [], [], []
            for n in point_counts:
                mine = ran(ours, kind, units, noise, n)
                if not mine:
                    continue
                others = [r for r in (ran(m, kind, units, noise, n) for m in peers)
                          if r and r["failure_rate"] < 1 and not math.isnan(r["distance_error_median"])]
                if not others:
                    continue
                best = min(others, key=lambda r: r["distance_error_median"])
                if best["distance_error_median"] > 0:
                    ratio = mine["distance_error_median"] / best["distance_error_median"]
                    ratios.append(ratio)
                    if ratio < 1:
                        wins.append(f"n = {n} ({best['method']})")
                our_failures.append(mine["failure_rate"])
                peer_failures.append(min(r["failure_rate"] for r in others))
            if not ratios:
                continue
            text = (f"**`findDistances`, {title}, {noise:g} px:** its median distance error is "
                    f"{min(ratios):.2g}× to {max(ratios):.2g}× that of the most accurate peer")
            text += f"; it is the more accurate at {', '.join(wins)}" if wins else "; no peer is less accurate"
            text += (f". Its failure rate is {span(our_failures, 'rate')}, the most reliable peer's "
                     f"{span(peer_failures, 'rate')}.")
            bullets.append(text)

    for kind, units, title in GROUPS:
        for noise in (0.0, 1.0):
            ratios, failures, best_failures = [], [], []
            for n in point_counts:
                mine = ran(REFINED, kind, units, noise, n)
                others = [r for r in (ran(m, kind, units, noise, n) for m in peers)
                          if r and answers_most(r) and not math.isnan(r["distance_error_median"])]
                if not mine or not others:
                    continue
                best = min(others, key=lambda r: r["distance_error_median"])
                if best["distance_error_median"] > 0:
                    ratios.append(mine["distance_error_median"] / best["distance_error_median"])
                failures.append(mine["failure_rate"])
                best_failures.append(min(r["failure_rate"] for r in others))
            if ratios:
                bullets.append(f"**Refined pose, {title}, {noise:g} px:** median distance error "
                               f"{min(ratios):.3f}× to {max(ratios):.3f}× that of the most accurate peer; failures "
                               f"{span(failures, 'rate')}, the most reliable peer's {span(best_failures, 'rate')}.")

    times, ratios = [], []
    for n in point_counts:
        mine = ran(ours, "general", 1.0, 1.0, n)
        others = [r for r in (ran(m, "general", 1.0, 1.0, n) for m in peers) if r and r["failure_rate"] < 1]
        if mine and others and not math.isnan(mine["time_median_us"]):
            fastest = min(r["time_median_us"] for r in others)
            times.append((n, mine["time_median_us"]))
            ratios.append(mine["time_median_us"] / fastest)
    refined_times = []
    for n in point_counts:
        mine, lm = ran(REFINED, "general", 1.0, 1.0, n), ran("OpenCV EPnP + LM", "general", 1.0, 1.0, n)
        if mine and lm:
            refined_times.append((n, mine["time_median_us"], mine["time_median_us"] / lm["time_median_us"]))
    if refined_times:
        bullets.append(f"**Time of `pose` (general scenes, 1 px):** {duration(refined_times[0][1])} at "
                       f"n = {refined_times[0][0]} and {duration(refined_times[-1][1])} at n = {refined_times[-1][0]}, "
                       f"{min(t[2] for t in refined_times):.2g}× to {max(t[2] for t in refined_times):.2g}× the time "
                       f"of OpenCV's EPnP + LM.")
    if times:
        bullets.append(f"**Time (general scenes, 1 px):** one call of `findDistances` takes "
                       f"{duration(times[0][1])} at n = {times[0][0]} and {duration(times[-1][1])} "
                       f"at n = {times[-1][0]}, {min(ratios):.2g}× to {max(ratios):,.0f}× the time of the fastest "
                       f"peer that works on those scenes.")

    for kind, units, title in GROUPS[:3]:
        subset = [r for r in rows if (r["method"], r["kind"], r["units"], r["noise_px"]) == (ours, kind, units, 1.0)
                  and r["scenes"] and not math.isnan(r["gross_points_share"])]
        if not subset:
            continue
        points = sum(r["scenes"] * r["n"] for r in subset)
        off = sum(r["scenes"] * r["n"] * r["gross_points_share"] for r in subset)
        scenes = sum(r["scenes"] for r in subset)
        nearest = sum(r["scenes"] * r["gross_nearest_share"] for r in subset)
        bullets.append(f"**Where `findDistances` goes wrong ({title}, 1 px, all n pooled):** "
                       f"{100 * off / points:.1f} % of all points are off by more than 25 %, but the point "
                       f"nearest the camera is off by that much in {100 * nearest / scenes:.0f} % of the scenes.")

    hard = []
    for method in methods_in(rows):
        subset = [r for r in rows if r["method"] == method and r["scenes"]]
        counts = [(sum(r[key] for r in subset), name) for key, name in
                  (("refused", "false"), ("threw", "threw"), ("crashed", "crashed"), ("non_finite", "non-finite"))]
        total = sum(r["scenes"] for r in subset)
        detail = ", ".join(f"{count} {name}" for count, name in counts if count)
        hard.append(f"{method} {detail or 'none'} (of {total:,})")
    bullets.append("**Scenes without a usable answer** (false, threw, crashed, non-finite; all configurations): " +
                   "; ".join(hard) + ".")

    differences, rate_differences, compared = [], [], 0
    for method in (ours, pose):
        for noise in sorted({row["noise_px"] for row in rows}):
            for n in point_counts:
                one, scaled = ran(method, "general", 1.0, noise, n), ran(method, "general", 1000.0, noise, n)
                if not (one and scaled) or noise == 0:
                    continue
                compared += 1
                rate_differences.append(abs(one["failure_rate"] - scaled["failure_rate"]))
                a, b = one["distance_error_median"], scaled["distance_error_median"]
                if a > 0 and b > 0:
                    differences.append(abs(a - b) / max(a, b))
    if compared:
        bullets.append(f"**Units:** on the noisy general scenes in units × 1000 (same rays) the median errors of "
                       f"`findDistances` and `pose --linear` "
                       f"differ from those in units × 1 by at most {100 * max(differences):.2g} % (rounding, "
                       f"which the solver amplifies) and the failure rates by at most "
                       f"{100 * max(rate_differences):.1f} percentage points ({compared} configurations of "
                       f"distances and pose; rounding tips a few answers across the 25 % line).")
    return "\n".join(f"- {b}" for b in bullets) if bullets else "- (no results of this library in the table)"


def gnuplot_block(name, points):
    return f"${name} << EOD\n" + "\n".join(" ".join(f"{v:.6g}" for v in p) for p in points) + "\nEOD\n"


# One look per method in every plot, whichever methods a panel has points for.
STYLES = {
    "OpenCV EPnP": ("#9400d3", 1, 2), "OpenCV SQPnP": ("#009e73", 1, 2), "OpenCV iterative": ("#56b4e9", 1, 2),
    "OpenCV EPnP + LM": ("#e69f00", 1, 2), "OpenGV EPnP": ("#8c564b", 1, 2), "OpenGV UPnP": ("#0072b2", 1, 2),
    DISTANCES: ("#d62728", 1, 3), LINEAR_POSE: ("#000000", 2, 3), REFINED: ("#ff1493", 1, 4),
}


def style(method):
    colour, dash, width = STYLES.get(method, ("#7f7f7f", 1, 2))
    point = (METHOD_ORDER.index(method) + 1) if method in METHOD_ORDER else 1
    return f"with linespoints lc rgb '{colour}' dt {dash} lw {width} pt {point}"


def panel(name, series, title):
    """A plot command for the series [(method, points)]; methods without points keep their key entry."""
    blocks, plots = [], []
    for index, (method, points) in enumerate(series):
        if points:
            block = f"{name}{index}"
            blocks.append(gnuplot_block(block, sorted(points)))
            plots.append(f"${block} using 1:2 {style(method)} title '{method}'")
        else:
            plots.append(f"NaN {style(method)} title '{method} (no answer)'")
    return blocks + [f"set title '{title}'", "plot " + ", ".join(plots)]


def plot_error_against_noise(rows, n, path):
    """Top row: median relative distance error; bottom row: failure rate; against noise, per kind of scene."""
    methods = methods_in(rows)
    script = ['set terminal pngcairo size 1500,980 font "sans,10"', f'set output "{path}"',
              f'set multiplot layout 2,3 title "Distance error and failures against pixel noise, n = {n}"',
              "set xlabel 'noise (px)'", "set grid", "set xrange [-0.1:2.1]"]

    def selected(method, kind, units):
        return [row for row in rows if (row["method"], row["kind"], row["units"], row["n"]) == (method, kind, units, n)
                and row["scenes"]]

    script += ["set logscale y", "set format y '10^{%L}'", "set yrange [1e-17:10]", "set key bottom right font ',8'",
               "set ylabel 'median relative distance error'"]
    for kind, units, title in GROUPS[:3]:
        series = [(m, [(r["noise_px"], r["distance_error_median"]) for r in selected(m, kind, units)
                       if not math.isnan(r["distance_error_median"]) and r["distance_error_median"] > 0])
                  for m in methods]
        script += panel(f"E{kind.replace('-', '')}", series, title)
    script += ["unset logscale y", "set format y '%g %%'", "set yrange [-2:102]", "unset key",
               "set ylabel 'failures (key as above)'"]
    for kind, units, title in GROUPS[:3]:
        series = [(m, [(r["noise_px"], 100 * r["failure_rate"]) for r in selected(m, kind, units)]) for m in methods]
        script += panel(f"F{kind.replace('-', '')}", series, title)
    script.append("unset multiplot")
    return "\n".join(script)


def plot_time_against_n(rows, path):
    script = ['set terminal pngcairo size 900,600 font "sans,10"', f'set output "{path}"',
              "set logscale xy", "set xlabel 'n (points)'", "set ylabel 'time per call (µs)'",
              "set format y '10^{%L}'", "set key top left", "set grid", "set xrange [4:250]"]
    series = [(m, [(r["n"], r["time_median_us"]) for r in rows
                   if (r["method"], r["kind"], r["units"], r["noise_px"]) == (m, "general", 1.0, 1.0)
                   and r["scenes"] and not math.isnan(r["time_median_us"])]) for m in methods_in(rows)]
    script += panel("T", series, "Median time per call against n (general scenes, 1 px noise, one thread)")
    return "\n".join(script)


def run_gnuplot(script):
    subprocess.run(["gnuplot"], input=script, text=True, check=True)


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--results", required=True)
    parser.add_argument("--template", default=os.path.join(os.path.dirname(__file__), "benchmarks.md.in"))
    parser.add_argument("--output", required=True, help="the Markdown report")
    parser.add_argument("--plots", required=True, help="folder for the PNG plots")
    parser.add_argument("--outliers", help="veltrane_robust_comparison's rows, for the outlier part")
    parser.add_argument("--command", default="make peers", help="the command that regenerates the report")
    arguments = parser.parse_args()

    meta, rows = read_results(arguments.results)
    facts = machine_facts()
    point_counts = sorted({row["n"] for row in rows})
    noise_levels = sorted({row["noise_px"] for row in rows})

    os.makedirs(arguments.plots, exist_ok=True)
    relative = os.path.relpath(arguments.plots, os.path.dirname(os.path.abspath(arguments.output)) or ".")
    plots = {}
    for n in (10, 50):
        if n in point_counts:
            name = f"error_against_noise_n{n}.png"
            run_gnuplot(plot_error_against_noise(rows, n, os.path.join(arguments.plots, name)))
            plots[n] = f"{relative}/{name}"
    run_gnuplot(plot_time_against_n(rows, os.path.join(arguments.plots, "time_against_n.png")))

    full = []
    for kind, units, title in GROUPS:
        for noise in noise_levels:
            full.append(f"### {title.capitalize()}, {noise:g} px\n\n" +
                        configuration_table(rows, kind, units, noise, point_counts))
    headline_counts = [n for n in (10, 50) if n in point_counts]
    versions = facts["versions"]
    outlier_rows = read_outliers(arguments.outliers) if arguments.outliers else []
    replacements = {
        "COMMAND": arguments.command,
        "CPU": facts["cpu"],
        "CPUS": facts["cpus"],
        "KERNEL": facts["kernel"],
        "COMPILER": meta.get("compiler", "unknown"),
        "GXX_PACKAGE": versions["g++"],
        "OPENCV_PACKAGE": versions["libopencv-dev"],
        "OPENCV_VERSION": meta.get("opencv", "not built"),
        "OPENGV_PACKAGE": versions["libopengv-dev"],
        "GNUPLOT_PACKAGE": versions["gnuplot-nox"],
        "SCENES": meta.get("scenes", "?"),
        "REPETITIONS": meta.get("repetitions", "?"),
        "VELTRANE_SCENES": scene_counts(meta),
        "VELTRANE_MAXIMUM_POINTS": meta.get("veltrane_maximum_points", "?"),
        "VELTRANE_ONE_NOISE_FROM": meta.get("veltrane_one_noise_from", "?"),
        "VELTRANE_COVERAGE": coverage(rows),
        "VELTRANE_VERSION": library_version(),
        "RUN_MINUTES": f"{float(meta['run_seconds']) / 60:.0f}" if "run_seconds" in meta else "?",
        "FINDINGS": findings(rows, point_counts),
        "HEADLINE_GENERAL": headline_table(rows, "general", 1.0, 1.0, headline_counts),
        "HEADLINE_NEAR_PLANAR": headline_table(rows, "near-planar", 1.0, 1.0, headline_counts),
        "HEADLINE_PLANAR": headline_table(rows, "planar", 1.0, 1.0, headline_counts),
        "UNITS": units_table(rows, 1.0, point_counts),
        "VERDICT": verdict_table(rows, 1.0, point_counts),
        "SUMMARY_GENERAL": summary_table(rows, "general", 1.0, 1.0, point_counts),
        "SUMMARY_NEAR_PLANAR": summary_table(rows, "near-planar", 1.0, 1.0, point_counts),
        "SUMMARY_PLANAR": summary_table(rows, "planar", 1.0, 1.0, point_counts),
        "GOALS": goals_table(rows, point_counts),
        "EXACT": exact_table(rows, point_counts),
        "PLOT_N10": plots.get(10, ""),
        "PLOT_N50": plots.get(50, ""),
        "PLOT_TIME": f"{relative}/time_against_n.png",
        "FULL_TABLES": "\n\n".join(full),
        "OUTLIERS": outlier_sections(outlier_rows),
        "OUTLIER_SCENES": str(max((r["scenes"] for r in outlier_rows), default=0)),
    }
    with open(arguments.template) as handle:
        text = handle.read()
    missing = set(re.findall(r"\{\{([A-Z0-9_]+)\}\}", text)) - set(replacements)
    if missing:
        sys.exit(f"report.py: the template names unknown fields: {', '.join(sorted(missing))}")
    text = re.sub(r"\{\{([A-Z0-9_]+)\}\}", lambda m: replacements[m.group(1)], text)
    with open(arguments.output, "w") as handle:
        handle.write(text)


if __name__ == "__main__":
    main()
