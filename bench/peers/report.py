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

METHOD_ORDER = ["OpenCV EPnP", "OpenCV SQPnP", "OpenCV iterative", "OpenCV EPnP + LM",
                "OpenGV EPnP", "OpenGV UPnP", "Veltrane distances", "Veltrane pose"]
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
        for key in ("units", "noise_px", "time_median_us", "distance_error_median", "distance_error_p90",
                    "rotation_error_median_deg", "failure_rate"):
            record[key] = float(record[key])
        for key in ("n", "scenes", "timed_calls", "refused", "threw", "non_finite", "gross"):
            record[key] = int(record[key])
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
    causes = [(row["refused"], "false"), (row["threw"], "threw"), (row["non_finite"], "non-finite"),
              (row["gross"], "gross")]
    detail = ", ".join(f"{count} {name}" for count, name in causes if count)
    return number(row["failure_rate"], "rate") + (f" ({detail})" if detail else "")


def metric_cells(row):
    if row is None or row["scenes"] == 0:
        return ["not run"] + ["—"] * 5
    return [str(row["scenes"]), number(row["time_median_us"], "time"), number(row["distance_error_median"], "error"),
            number(row["distance_error_p90"], "error"), number(row["rotation_error_median_deg"], "degrees"),
            failure_cell(row)]


HEADER = ["scenes", "time / call (µs)", "distance error, median", "distance error, 90 %",
          "rotation error, median (°)", "failures"]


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


def coverage(rows, meta):
    """Which point counts this library's solver ran, with how many scenes, and its time per call."""
    lines = []
    for method in ("Veltrane distances",):
        counts = sorted({row["n"] for row in rows if row["method"] == method})
        for n in counts:
            subset = [row for row in rows if row["method"] == method and row["n"] == n]
            scenes = [row["scenes"] for row in subset]
            times = [row["time_median_us"] for row in subset if not math.isnan(row["time_median_us"])]
            if max(scenes) == 0:
                lines.append(f"| {n} | not run | — |")
            else:
                time = number(sorted(times)[len(times) // 2], "time") if times else "—"
                lines.append(f"| {n} | {min(scenes)}–{max(scenes)} | {time} |")
    return "\n".join(["| n | scenes per configuration | median time / call (µs) |", "|---|---|---|"] + lines)


def verdict_table(rows, noise, point_counts):
    """This library against the best peer of each configuration, by median distance error and time."""
    body = []
    peers = [m for m in methods_in(rows) if not m.startswith("Veltrane")]
    for kind, units, title in GROUPS:
        for n in point_counts:
            ours = find(rows, "Veltrane distances", kind, units, noise, n)
            pose = find(rows, "Veltrane pose", kind, units, noise, n)
            if ours is None or ours["scenes"] == 0:
                continue
            candidates = [find(rows, m, kind, units, noise, n) for m in peers]
            candidates = [c for c in candidates if c and c["scenes"] and not math.isnan(c["distance_error_median"])]
            if not candidates:
                continue
            accurate = min(candidates, key=lambda c: c["distance_error_median"])
            fastest = min(candidates, key=lambda c: c["time_median_us"])
            reliable = min(candidates, key=lambda c: c["failure_rate"])

            def ratio(a, b):
                return "—" if math.isnan(a) or math.isnan(b) or b == 0 else f"{a / b:.2g}"
            body.append([title, str(n), number(ours["distance_error_median"], "error"),
                         number(pose["distance_error_median"], "error") if pose else "—",
                         f"{number(accurate['distance_error_median'], 'error')} ({accurate['method']})",
                         ratio(ours["distance_error_median"], accurate["distance_error_median"]),
                         number(ours["failure_rate"], "rate"),
                         f"{number(reliable['failure_rate'], 'rate')} ({reliable['method']})",
                         ratio(ours["time_median_us"], fastest["time_median_us"]) + f" ({fastest['method']})"])
    return table(["scenes", "n", "our distances: median error", "our pose: median error", "best peer",
                  "error ratio (ours / best)", "our failures", "fewest peer failures",
                  "time ratio (ours / fastest)"], body)


def gnuplot_block(name, points):
    return f"${name} << EOD\n" + "\n".join(" ".join(f"{v:.6g}" for v in p) for p in points) + "\nEOD\n"


def plot_error_against_noise(rows, n, path):
    methods = methods_in(rows)
    script = [f'set terminal pngcairo size 1500,520 font "sans,10"', f'set output "{path}"',
              "set multiplot layout 1,3 title " + f'"Median relative distance error against pixel noise, n = {n}"',
              "set logscale y", "set format y '10^{%L}'", "set xlabel 'noise (px)'", "set key bottom right font ',8'",
              "set grid", "set xrange [-0.1:2.1]", "set yrange [1e-17:1]"]
    for kind, units, title in GROUPS[:3]:
        plots = []
        for index, method in enumerate(methods):
            points = []
            for row in rows:
                if (row["method"], row["kind"], row["units"], row["n"]) == (method, kind, units, n) and \
                        row["scenes"] and not math.isnan(row["distance_error_median"]) and \
                        row["distance_error_median"] > 0:
                    points.append((row["noise_px"], row["distance_error_median"]))
            if points:
                name = f"D{kind.replace('-', '')}{index}"
                script.append(gnuplot_block(name, sorted(points)))
                plots.append(f"${name} using 1:2 with linespoints lw 2 title '{method}'")
        script.append(f"set title '{title}'")
        script.append("plot " + ", ".join(plots) if plots else "plot NaN notitle")
    script.append("unset multiplot")
    return "\n".join(script)


def plot_time_against_n(rows, path):
    script = [f'set terminal pngcairo size 900,600 font "sans,10"', f'set output "{path}"',
              "set title 'Median time per call against n (general scenes, 1 px noise, one thread)'",
              "set logscale xy", "set xlabel 'n (points)'", "set ylabel 'time per call (µs)'",
              "set format y '10^{%L}'", "set key top left", "set grid", "set xrange [4:120]"]
    plots = []
    for index, method in enumerate(methods_in(rows)):
        points = sorted((row["n"], row["time_median_us"]) for row in rows
                        if (row["method"], row["kind"], row["units"], row["noise_px"]) == (method, "general", 1.0, 1.0)
                        and row["scenes"] and not math.isnan(row["time_median_us"]))
        if points:
            script.append(gnuplot_block(f"T{index}", points))
            plots.append(f"$T{index} using 1:2 with linespoints lw 2 title '{method}'")
    script.append("plot " + ", ".join(plots))
    return "\n".join(script)


def run_gnuplot(script):
    subprocess.run(["gnuplot"], input=script, text=True, check=True)


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--results", required=True)
    parser.add_argument("--template", default=os.path.join(os.path.dirname(__file__), "benchmarks.md.in"))
    parser.add_argument("--output", required=True, help="the Markdown report")
    parser.add_argument("--plots", required=True, help="folder for the PNG plots")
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
        "VELTRANE_BUDGET": meta.get("veltrane_budget_seconds", "?"),
        "VELTRANE_MINIMUM_SCENES": meta.get("veltrane_minimum_scenes", "?"),
        "VELTRANE_MAXIMUM_POINTS": meta.get("veltrane_maximum_points", "?"),
        "VELTRANE_COVERAGE": coverage(rows, meta),
        "HEADLINE_GENERAL": headline_table(rows, "general", 1.0, 1.0, headline_counts),
        "HEADLINE_NEAR_PLANAR": headline_table(rows, "near-planar", 1.0, 1.0, headline_counts),
        "HEADLINE_PLANAR": headline_table(rows, "planar", 1.0, 1.0, headline_counts),
        "UNITS": units_table(rows, 1.0, point_counts),
        "VERDICT": verdict_table(rows, 1.0, point_counts),
        "PLOT_N10": plots.get(10, ""),
        "PLOT_N50": plots.get(50, ""),
        "PLOT_TIME": f"{relative}/time_against_n.png",
        "FULL_TABLES": "\n\n".join(full),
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
