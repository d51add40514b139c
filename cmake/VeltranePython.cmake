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
