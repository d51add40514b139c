"""The README's rig example on the stereo photographs prints what the README says."""

import contextlib
import io
import os
import re

from conftest import REPOSITORY


def test_the_readme_rig_example_and_its_output():
    text = (REPOSITORY / "README.md").read_text()
    section = text[text.index("\n## Rigs of cameras"):]
    code = re.search(r"```python\n(.*?)```", section, re.S).group(1)
    shown = re.search(r"```python\n.*?```\n\n```\n(.*?)```", section, re.S).group(1)
    output = io.StringIO()
    previous = os.getcwd()
    os.chdir(REPOSITORY)  # the example reads examples/stereo_rig/
    try:
        with contextlib.redirect_stdout(output):
            exec(compile(code, "README.md", "exec"), {})
    finally:
        os.chdir(previous)
    assert output.getvalue() == shown
