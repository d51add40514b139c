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

# Site-packages below the install prefix, as the interpreter's own scheme for a
# prefix lays it out (lib/python3.X/site-packages).
function(veltrane_python_site_packages result)
  execute_process(
    COMMAND "${Python_EXECUTABLE}" -c
            "import sysconfig; print(sysconfig.get_path('platlib', 'posix_prefix', vars={'platbase': '.', 'base': '.'}))"
    OUTPUT_VARIABLE path OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE status)
  if(NOT status EQUAL 0 OR path STREQUAL "")
    set(path "./lib/python${Python_VERSION_MAJOR}.${Python_VERSION_MINOR}/site-packages")
  endif()
  string(REGEX REPLACE "^\\./" "" path "${path}")
  set(${result} "${path}" PARENT_SCOPE)
endfunction()
