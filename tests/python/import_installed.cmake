# Installs the Python component into PREFIX and imports the module from there alone,
# with a solve, so that nothing is missing from the installed package; with WITH_TOOL=1,
# `python -m veltrane` runs the tool installed in it. No PYTHONPATH:
# the interpreter is given the site directories its own site module names for PREFIX,
# as it searches those of its prefix, so the package must be in one of them.
file(REMOVE_RECURSE "${PREFIX}")
execute_process(COMMAND "${CMAKE_COMMAND}" --install "${BUILD_DIR}" --prefix "${PREFIX}"
                        --component python --config "${CONFIG}"
                RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "cmake --install failed")
endif()
set(check [=[
import pathlib, site, sys
sites = [str(pathlib.Path(p).resolve()) for p in site.getsitepackages([sys.argv[1]])]
for directory in sites:
    site.addsitedir(directory)
import numpy as np, veltrane
location = pathlib.Path(veltrane.__file__).resolve()
assert str(location.parent.parent) in sites, (location, sites)
for name in ("__init__.pyi", "py.typed"):
    assert (location.parent / name).is_file(), name
points = np.array([[0, 0, 5], [3, 0, 4], [0, 4, 3], [2, 3, 6], [1, 4, 8]], float)
print(veltrane.__version__, veltrane.find_distances(points, points))
# The tool the package carries, with the pose library beside it.
if sys.argv[2] == "1":
    import os, subprocess
    environment = dict(os.environ, PYTHONPATH=os.pathsep.join(sites))
    shown = subprocess.run([sys.executable, "-m", "veltrane", "--version"], env=environment,
                           capture_output=True, text=True, check=True).stdout
    assert shown == f"veltrane {veltrane.__version__}\n", shown
]=])
execute_process(COMMAND "${CMAKE_COMMAND}" -E env --unset=PYTHONPATH PYTHONDONTWRITEBYTECODE=1
                        "${PYTHON}" -c "${check}" "${PREFIX}" "${WITH_TOOL}"
                WORKING_DIRECTORY "${PREFIX}"
                RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "the installed module does not import from the site directories of ${PREFIX}")
endif()

# The directory chosen for the configured prefix is one the interpreter searches,
# wherever it searches one of that prefix's site directories at all (on Debian,
# /usr/local/lib/python3.X/dist-packages, not .../site-packages).
set(searched [=[
import os, site, sys
prefix, relative = sys.argv[1], sys.argv[2]
searched = {os.path.abspath(p) for p in sys.path if p}
sites = {os.path.abspath(p) for p in site.getsitepackages([prefix])}
chosen = os.path.abspath(os.path.join(prefix, relative))
assert not (sites & searched) or chosen in searched, (chosen, sorted(sites & searched))
]=])
execute_process(COMMAND "${CMAKE_COMMAND}" -E env --unset=PYTHONPATH
                        "${PYTHON}" -c "${searched}" "${INSTALL_PREFIX}" "${SITE_PACKAGES}"
                RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${INSTALL_PREFIX}/${SITE_PACKAGES} is not where ${PYTHON} looks under ${INSTALL_PREFIX}")
endif()
