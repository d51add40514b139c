"""`python -m veltrane` and the `veltrane` script: the command-line tool that the package
carries in veltrane/bin, run with the same arguments (`python -m veltrane pose --help`)."""

import os
import pathlib
import subprocess
import sys

TOOL = pathlib.Path(__file__).resolve().parent / "bin" / ("veltrane.exe" if os.name == "nt" else "veltrane")


def main(arguments=None):
    arguments = sys.argv[1:] if arguments is None else list(arguments)
    if not TOOL.is_file():
        sys.stderr.write(f"veltrane: this package carries no command-line tool ({TOOL} is missing); "
                         "it comes with `pip install .` and with the build tree's package\n")
        return 2
    command = [str(TOOL), *arguments]
    if os.name == "posix":
        # The tool takes this process over: its exit status, signals and standard streams.
        sys.stdout.flush()
        sys.stderr.flush()
        os.execv(command[0], command)
    return subprocess.call(command)


if __name__ == "__main__":
    sys.exit(main())
