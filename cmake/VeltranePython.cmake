# The Python module is built for an interpreter that has numpy. When no interpreter is
# named (-DPython_EXECUTABLE=...), the python3 on PATH is tried first, then the
# system's /usr/bin/python3: a private interpreter earlier on PATH often lacks numpy.
function(veltrane_choose_python_with_numpy)
  if(Python_EXECUTABLE)
    return()
  endif()
  find_program(VELTRANE_PYTHON3_ON_PATH NAMES python3)
  mark_as_advanced(VELTRANE_PYTHON3_ON_PATH)
  foreach(candidate IN ITEMS "${VELTRANE_PYTHON3_ON_PATH}" /usr/bin/python3)
    if(candidate AND EXISTS "${candidate}")
      execute_process(COMMAND "${candidate}" -c "import numpy"
                      RESULT_VARIABLE status OUTPUT_QUIET ERROR_QUIET)
      if(status EQUAL 0)
        set(Python_EXECUTABLE "${candidate}" CACHE FILEPATH "Python interpreter of the module")
        return()
      endif()
    endif()
  endforeach()
endfunction()

# Where the interpreter looks for packages under an install prefix, relative to it: of
# the site directories its own site module gives for the prefix, the first that is on its
# sys.path (on Debian lib/python3.X/dist-packages for /usr/local, lib/python3/dist-packages
# for /usr), otherwise the last, its versioned lib/python3.X/... directory.
function(veltrane_python_site_packages result prefix)
  set(script [=[
import os, site, sys
prefix = os.path.abspath(sys.argv[1])
sites = site.getsitepackages([prefix])
searched = {os.path.abspath(p) for p in sys.path if p}
chosen = next((p for p in sites if os.path.abspath(p) in searched), sites[-1])
print(os.path.relpath(chosen, prefix))
]=])
  execute_process(COMMAND "${Python_EXECUTABLE}" -c "${script}" "${prefix}"
                  OUTPUT_VARIABLE path OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE status)
  if(NOT status EQUAL 0 OR path STREQUAL "" OR path MATCHES "^\\.\\.")
    set(path "lib/python${Python_VERSION_MAJOR}.${Python_VERSION_MINOR}/site-packages")
  endif()
  set(${result} "${path}" PARENT_SCOPE)
endfunction()

# Whether the module's interpreter imports <module>.
function(veltrane_python_imports result module)
  set(${result} OFF PARENT_SCOPE)
  if(Python_Interpreter_FOUND)
    execute_process(COMMAND "${Python_EXECUTABLE}" -c "import ${module}"
                    RESULT_VARIABLE status OUTPUT_QUIET ERROR_QUIET)
    if(status EQUAL 0)
      set(${result} ON PARENT_SCOPE)
    endif()
  endif()
endfunction()

# Records what the Python parts go without (cmake/VeltraneRequirements.cmake), after
# the module's find_package calls: the module, its tests and the README's
# `pip install .` are the part "python", what the tests compare against is
# "test-references". Debian's packages serve Debian's interpreter (a venv of it
# included) only: what another interpreter lacks is named, not recorded.
function(veltrane_require_python_packages)
  set(debian_interpreter ON)
  if(Python_Interpreter_FOUND)
    get_filename_component(interpreter "${Python_EXECUTABLE}" REALPATH)
    if(NOT interpreter MATCHES "^/usr/bin/python3")
      set(debian_interpreter OFF)
    endif()
  endif()
  # pybind11 is looked for only beside a complete Python.
  if(NOT Python_FOUND)
    set(pybind11_FOUND OFF)
  endif()
  # found|part|Debian package|what goes without it|what was not found
  set(requirements
      "${Python_Development.Module_FOUND}|python|python3-dev|the Python module and its tests|Python.h"
      "${Python_NumPy_FOUND}|python|python3-numpy|the Python module and its tests|numpy"
      "${pybind11_FOUND}|python|pybind11-dev|the Python module and its tests|pybind11")
  veltrane_python_imports(has_ensurepip ensurepip)
  veltrane_python_imports(has_wheel wheel)
  list(APPEND requirements
       "${has_ensurepip}|python|python3-venv|the README's first commands (`pip install .` into a venv)|ensurepip"
       "${has_wheel}|python|python3-wheel|the README's first commands (`pip install .` into a venv)|wheel")
  if(VELTRANE_BUILD_TESTS)
    veltrane_python_imports(has_pytest pytest)
    veltrane_python_imports(has_cv2 cv2)
    veltrane_python_imports(has_dask dask)
    veltrane_python_imports(has_distributed distributed)
    list(APPEND requirements
         "${has_pytest}|python|python3-pytest|the Python module's tests|pytest"
         "${has_cv2}|test-references|python3-opencv|the camera tests against OpenCV's projections|cv2"
         "${has_dask}|test-references|python3-dask|the Dask examples' tests|dask"
         "${has_distributed}|test-references|python3-distributed|the Dask examples' tests|distributed")
  endif()
  foreach(requirement IN LISTS requirements)
    string(REPLACE "|" ";" fields "${requirement}")
    list(GET fields 0 found)
    list(GET fields 1 part)
    list(GET fields 2 package)
    list(GET fields 3 what)
    list(GET fields 4 provider)
    if(debian_interpreter)
      veltrane_require_package(found ${part} ${package} "${what}" "${provider}")
    elseif(NOT found)
      message(NOTICE "Veltrane: ${what} are left out: ${Python_EXECUTABLE} lacks ${provider} "
                     "(install it there, or configure with -DPython_EXECUTABLE=/usr/bin/python3).")
    endif()
  endforeach()
endfunction()
