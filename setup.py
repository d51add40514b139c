"""The build behind `pip install .` and `pip wheel .` (pyproject.toml): setuptools has CMake
configure the project for the interpreter that runs pip, build the extension and the
command-line tool, and install the package's CMake component into the wheel's tree.
Everything is built in build/pip; docs/packaging.md tells the rest."""

import os
import pathlib
import re
import shlex
import shutil
import subprocess
import sys

from setuptools import Extension, setup
from setuptools.command.build_ext import build_ext

SOURCE = pathlib.Path(__file__).resolve().parent
BUILD_BASE = "build/pip"


def project_version():
    """The version of CMakeLists.txt's project(), the one the module and the tool report."""
    text = (SOURCE / "CMakeLists.txt").read_text()
    return re.search(r"project\(Veltrane VERSION ([0-9.]+)", text).group(1)


def run(command):
    print(" ".join(command), flush=True)
    subprocess.run(command, check=True)


class CMakeBuild(build_ext):
    """Builds veltrane._veltrane, and the tool beside it, with the project's CMake build
    (CMAKE_ARGS, as for make, passes more options to its configure)."""

    def build_extension(self, extension):
        temp = pathlib.Path(self.build_temp).resolve()
        build, stage = temp / "cmake", temp / "stage"
        # The configure below writes it only when it can build the module.
        (build / "python" / "INTERPRETER").unlink(missing_ok=True)
        run(["cmake", "-S", str(SOURCE), "-B", str(build), "-DCMAKE_BUILD_TYPE=Release",
             f"-DPython_EXECUTABLE={sys.executable}", "-DVELTRANE_BUILD_PYTHON=ON",
             "-DVELTRANE_BUILD_TOOLS=ON", "-DVELTRANE_BUILD_TESTS=OFF", "-DVELTRANE_BUILD_BENCH=OFF",
             "-DVELTRANE_PYTHON_INSTALL_DIR=.", *shlex.split(os.environ.get("CMAKE_ARGS", ""))])
        if not (build / "python" / "INTERPRETER").is_file():
            missing = [line.split()[1] for line in (build / "missing-packages").read_text().splitlines()
                       if line.split()[0] == "python"]
            sys.exit(f"veltrane: the Python module cannot be built for {sys.executable}; configure "
                     f"misses what its lines above name (on Debian: apt-get install {' '.join(missing)})")
        jobs = os.environ.get("CMAKE_BUILD_PARALLEL_LEVEL") or str(os.cpu_count() or 1)
        run(["cmake", "--build", str(build), "-j", jobs, "--target", "veltrane_python", "veltrane"])
        shutil.rmtree(stage, ignore_errors=True)
        run(["cmake", "--install", str(build), "--prefix", str(stage), "--component", "python"])
        # A wheel holds no symbolic links: the pose library goes in under the name the
        # tool asks for (its soname), the link's own name.
        package = pathlib.Path(self.get_ext_fullpath(extension.name)).resolve().parent
        for path in sorted((stage / "veltrane").rglob("*")):
            if path.is_symlink():
                path.resolve().replace(path)
        shutil.copytree(stage / "veltrane", package, dirs_exist_ok=True)


os.makedirs(BUILD_BASE, exist_ok=True)
setup(
    version=project_version(),
    packages=["veltrane"],
    package_dir={"veltrane": "python/veltrane"},
    package_data={"veltrane": ["__init__.pyi", "py.typed"]},
    ext_modules=[Extension("veltrane._veltrane", sources=[])],
    cmdclass={"build_ext": CMakeBuild},
    options={"build": {"build_base": BUILD_BASE}, "egg_info": {"egg_base": BUILD_BASE}},
    zip_safe=False,
)
