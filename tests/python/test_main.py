"""`python -m veltrane` runs the command-line tool the package carries: the same output,
the same exit status, and the version of the module."""

import subprocess
import sys

import pytest

import veltrane


def run_module(*arguments):
    return subprocess.run([sys.executable, "-m", "veltrane", *arguments], capture_output=True, text=True)


def test_the_version_is_the_modules(cli):
    run = run_module("--version")
    assert (run.returncode, run.stdout) == (0, f"veltrane {veltrane.__version__}\n")


@pytest.mark.parametrize("arguments, status, expected", [
    (["pose", "--intrinsics", "800,800,400,400", "box_pixels.txt"], 0, "box_pixels.expected"),
    (["pose", "--fast", "box_pixels.txt"], 2, None),
    (["pose", "--max-rms", "0.001", "--intrinsics", "800,800,400,400", "box_pixels.txt"], 1, None),
])
def test_output_and_status_are_the_tools(cli, examples, arguments, status, expected):
    arguments = [str(examples / a) if a.endswith(".txt") else a for a in arguments]
    through_module = run_module(*arguments)
    direct = subprocess.run([cli, *arguments], capture_output=True, text=True)
    assert through_module.returncode == direct.returncode == status
    assert (through_module.stdout, through_module.stderr) == (direct.stdout, direct.stderr)
    if expected:
        assert through_module.stdout == (examples / expected).read_text()
