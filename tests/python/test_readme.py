"""The README's Python example prints what the README says it prints."""

import contextlib
import io
import os
import re

from conftest import REPOSITORY


def test_the_readme_example_and_its_output():
    text = (REPOSITORY / "README.md").read_text()
    section = text[text.index("\n### Python"):]
    code = re.search(r"```python\n(.*?)```", section, re.S).group(1)
    shown = re.search(r"```\n\$ env/bin/python example.py\n(.*?)```", section, re.S).group(1)
    output = io.StringIO()
    previous = os.getcwd()
    os.chdir(REPOSITORY)  # the example reads a file of examples/
    try:
        with contextlib.redirect_stdout(output):
            exec(compile(code, "README.md", "exec"), {})
    finally:
        os.chdir(previous)
    assert output.getvalue() == shown
