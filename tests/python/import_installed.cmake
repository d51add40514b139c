# Installs the Python component into PREFIX and imports the module from there alone,
# with a solve, so that nothing is missing from the installed package.
file(REMOVE_RECURSE "${PREFIX}")
execute_process(COMMAND "${CMAKE_COMMAND}" --install "${BUILD_DIR}" --prefix "${PREFIX}"
                        --component python --config "${CONFIG}"
                RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "cmake --install failed")
endif()
set(check [=[
import pathlib, sys, numpy as np, veltrane
location = pathlib.Path(veltrane.__file__).resolve()
assert str(location).startswith(sys.argv[1]), location
for name in ("__init__.pyi", "py.typed"):
    assert (location.parent / name).is_file(), name
points = np.array([[0, 0, 5], [3, 0, 4], [0, 4, 3], [2, 3, 6], [1, 4, 8]], float)
print(veltrane.__version__, veltrane.find_distances(points, points))
]=])
execute_process(COMMAND "${CMAKE_COMMAND}" -E env "PYTHONPATH=${PREFIX}/${SITE_PACKAGES}" PYTHONDONTWRITEBYTECODE=1
                        "${PYTHON}" -c "${check}" "${PREFIX}"
                WORKING_DIRECTORY "${PREFIX}"
                RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "the installed module does not import from ${PREFIX}/${SITE_PACKAGES}")
endif()
