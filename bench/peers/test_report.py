#!/usr/bin/python3
"""Checks of the verdicts report.py writes into docs/benchmarks.md, on small hand-made results.

Run: /usr/bin/python3 -m unittest discover -s bench/peers -p 'test_*.py'
"""
import math
import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import report  # noqa: E402


def row(method, kind="general", noise=1.0, n=5, scenes=200, median=1e-3, p90=4e-3, time=50.0,
        refused=0, threw=0, gross=0, distance_max=1e-15, rotation_max_deg=1e-13, translation_max=1e-15):
    failures = refused + threw + gross
    return {"method": method, "kind": kind, "units": 1.0, "noise_px": noise, "n": n, "scenes": scenes,
            "timed_calls": scenes, "time_median_us": time, "distance_error_median": median,
            "distance_error_p90": p90, "rotation_error_median_deg": 0.1, "failure_rate": failures / scenes,
            "refused": refused, "threw": threw, "crashed": 0, "non_finite": 0, "gross": gross,
            "gross_points_share": 0.0, "gross_nearest_share": 0.0, "distance_error_max": distance_max,
            "rotation_error_max_deg": rotation_max_deg, "translation_error_max": translation_max}


def goal_cells(text):
    """The body rows of the goals table, as lists of cells."""
    lines = [line for line in text.splitlines() if line.startswith("| ") and "---" not in line]
    return [[cell.strip() for cell in line.strip("|").split("|")] for line in lines[1:]]


class GoalsTable(unittest.TestCase):
    def test_ratios_against_each_percentiles_own_best_and_the_time_of_epnp_lm(self):
        rows = [row(report.REFINED, median=1.1e-3, p90=3.3e-3, time=30),
                row("OpenCV EPnP + LM", median=1.0e-3, p90=3.5e-3, time=100),
                row("OpenCV SQPnP", median=1.2e-3, p90=3.0e-3, time=20)]
        (cells,) = goal_cells(report.goals_table(rows, [5]))
        self.assertEqual(cells[3], "1.100 ✗ (OpenCV EPnP + LM)")
        self.assertEqual(cells[4], "1.100 (OpenCV SQPnP)")
        self.assertEqual(cells[6], "0.3")

    def test_a_peer_answering_under_half_the_scenes_is_not_the_best(self):
        # One answer in 200 with a small error must not set the bar.
        rows = [row(report.REFINED, median=2e-3, p90=8e-3),
                row("OpenCV iterative", median=1e-3, p90=2e-3, threw=199),
                row("OpenCV EPnP + LM", median=2e-3, p90=8e-3)]
        (cells,) = goal_cells(report.goals_table(rows, [5]))
        self.assertEqual(cells[3], "1.000 (OpenCV EPnP + LM)")
        # Exactly half answered still counts.
        rows[1] = row("OpenCV iterative", median=1e-3, p90=2e-3, threw=100)
        (cells,) = goal_cells(report.goals_table(rows, [5]))
        self.assertIn("✗ (OpenCV iterative)", cells[3])

    def test_failures_none_in_general_scenes_else_no_more_than_the_most_reliable_peer(self):
        cases = [("general", 1, 0, True), ("general", 0, 0, False), ("general", 1, 5, True),
                 ("near-planar", 1, 0, True), ("near-planar", 1, 1, False), ("planar", 2, 1, True)]
        for kind, ours, peers, missed in cases:
            with self.subTest(kind=kind, ours=ours, peers=peers):
                rows = [row(report.REFINED, kind=kind, gross=ours),
                        row("OpenCV EPnP + LM", kind=kind, gross=peers),
                        row("OpenGV UPnP", kind=kind, gross=peers + 3)]
                text = report.goals_table(rows, [5])
                (cells,) = goal_cells(text)
                self.assertEqual(cells[5].endswith("✗"), missed)
                self.assertIn(f"failures {0 if missed else 1} of 1", text)

    def test_noise_free_configurations_are_not_goals(self):
        rows = [row(report.REFINED, noise=0.0, median=1e-15), row("OpenCV EPnP + LM", noise=0.0, median=1e-16)]
        self.assertEqual(goal_cells(report.goals_table(rows, [5])), [])


class ExactTable(unittest.TestCase):
    def test_every_error_and_refusal_counts(self):
        limit_degrees = math.degrees(report.EXACT_LIMIT)
        cases = [({}, "every configuration within 1e-9, no scene refused"),
                 ({"distance_max": 2e-9}, "beyond 1e-9 in general scenes, n = 5"),
                 ({"rotation_max_deg": 2 * limit_degrees}, "beyond 1e-9 in general scenes, n = 5"),
                 ({"translation_max": 2e-9}, "beyond 1e-9 in general scenes, n = 5"),
                 ({"rotation_max_deg": 0.5 * limit_degrees}, "every configuration within 1e-9"),
                 ({"refused": 1}, "refused in general scenes, n = 5 (1)")]
        for changes, verdict in cases:
            with self.subTest(changes=changes):
                text = report.exact_table([row(report.REFINED, noise=0.0, **changes)], [5])
                self.assertIn(verdict, text.splitlines()[-1])


class Cells(unittest.TestCase):
    def test_a_method_without_timed_calls_shows_no_time(self):
        rows = [row("OpenCV iterative", threw=200, median=math.nan, p90=math.nan, time=math.nan)]
        text = report.summary_table(rows, "general", 1.0, 1.0, [5])
        self.assertIn("| OpenCV iterative | — · — · 100.0 % · — |", text)


def outlier_row(method, kind="general", n=100, share=50, median=2e-4, p90=3e-4, gross=0.0, recall=1.0,
                precision=1.0, ms=1.0):
    return {"kind": kind, "outliers": "far", "n": n, "share": share, "method": method, "median": median,
            "p90": p90, "gross": gross, "recall": recall, "precision": precision, "ms": ms, "scenes": 10}


class OutlierVerdicts(unittest.TestCase):
    def verdicts(self, robust, peer_gross=0.0, kind="general", n=100, share=50, magsac_ms=10.0):
        rows = [outlier_row(report.REFERENCE, kind, n, share), outlier_row(report.ROBUST, kind, n, share, **robust),
                outlier_row(report.MAGSAC, kind, n, share, gross=peer_gross, ms=magsac_ms),
                outlier_row("OpenCV RANSAC EPnP + LM", kind, n, share, gross=peer_gross + 0.1)]
        return report.outlier_verdicts(rows, (kind, "far", n, share))

    def test_accuracy_against_the_reference_and_recall_precision_at_099(self):
        v = self.verdicts({"median": 2.03e-4, "p90": 3.3e-4, "recall": 0.99, "precision": 0.989})
        self.assertAlmostEqual(v["median"][0], 1.015)
        self.assertEqual([v[k][1] for k in ("median", "p90", "recall", "precision")], [True, True, True, False])
        self.assertFalse(self.verdicts({"median": 2.1e-4})["median"][1])
        # A scene set without a pose has no finite error: its ratio misses.
        self.assertFalse(self.verdicts({"median": math.inf, "p90": math.inf})["p90"][1])

    def test_gross_failures_none_in_general_scenes_except_few_points_at_80_percent(self):
        cases = [("general", 20, 70, 0.1, 0.0, False), ("general", 50, 80, 0.1, 0.2, False),
                 ("general", 20, 80, 0.1, 0.1, True), ("general", 20, 80, 0.2, 0.1, False),
                 ("planar", 100, 50, 0.1, 0.1, True), ("near-planar", 100, 50, 0.1, 0.0, False)]
        for kind, n, share, ours, fewest, met in cases:
            with self.subTest(kind=kind, n=n, share=share):
                v = self.verdicts({"gross": ours}, peer_gross=fewest, kind=kind, n=n, share=share)
                self.assertEqual(v["gross"][1], met)
                self.assertAlmostEqual(v["fewest"][0], fewest)

    def test_time_against_usac_magsac_by_share_and_unjudged_without_a_goal(self):
        cases = [(10, 5.0, True), (10, 5.1, False), (50, 3.5, True), (70, 1.1, False), (80, 0.7, True), (30, 9.0, None)]
        for share, ms, met in cases:
            with self.subTest(share=share, ms=ms):
                self.assertEqual(self.verdicts({"ms": ms}, share=share, magsac_ms=10.0)["time"][1], met)

    def test_the_summary_names_the_misses(self):
        rows = [outlier_row(report.REFERENCE), outlier_row(report.ROBUST, median=3e-4), outlier_row(report.MAGSAC)]
        text = report.outlier_goal_summary(rows)
        self.assertIn("median error ≤ 1.02 × the reference**: met in 0 of 1 configurations; not met in "
                      "general far n = 100 at 50 %.", text)
        self.assertIn("p90 ≤ 1.1 × the reference**: met in 1 of 1 configurations.", text)


if __name__ == "__main__":
    unittest.main()
