"""The README's rig example on the stereo photographs prints what the README says."""

import re
import subprocess
import sys

from conftest import REPOSITORY


def test_the_readme_rig_example_and_its_output():
    text = (REPOSITORY / "README.md").read_text()
    section = text[text.index("\n## Rigs of cameras"):]
    code, shown = re.search(r"```python\n(.*?)```\n\n```\n(.*?)```", section, re.S).groups()
    # Run from the repository, whose examples/stereo_rig/ the example reads.
    run = subprocess.run([sys.executable, "-c", code], cwd=REPOSITORY, capture_output=True, text=True)
    assert run.returncode == 0, run.stderr
    assert run.stdout == shown
