# Installs the built project into WORK_DIR/prefix; checks the shared library's version
# links and, where the tool is built (EXAMPLES given), runs the installed tool from the
# prefix; then configures, builds and runs the consumer project against the prefix
# through find_package(Veltrane).
# Usage: cmake -DBUILD_DIR=... -DCONFIG=... -DWORK_DIR=... -DCONSUMER_SOURCE=...
#              -DGENERATOR=... -DCXX_COMPILER=... [-DSANITIZE=...]
#              [-DLIBRARY_NAME=libVeltrane.so -DVERSION=... -DLIBDIR=lib]
#              [-DEXAMPLES=<examples folder>] -P consume_installed.cmake
function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE status OUTPUT_VARIABLE output ERROR_VARIABLE output)
  if(NOT status EQUAL 0)
    string(REPLACE ";" " " command "${ARGN}")
    message(FATAL_ERROR "Failed (${status}): ${command}\n${output}")
  endif()
endfunction()

set(prefix "${WORK_DIR}/prefix")
set(consumer_build "${WORK_DIR}/build")
file(REMOVE_RECURSE "${WORK_DIR}")

set(config_args "")
if(CONFIG)
  set(config_args --config "${CONFIG}")
endif()

run("${CMAKE_COMMAND}" --install "${BUILD_DIR}" --prefix "${prefix}" ${config_args})

# libVeltrane.so -> libVeltrane.so.<major> (the SONAME) -> libVeltrane.so.<version>.
if(LIBRARY_NAME)
  string(REGEX MATCH "^[0-9]+" major "${VERSION}")
  set(library "${prefix}/${LIBDIR}/${LIBRARY_NAME}")
  foreach(link_and_target "${library}|${LIBRARY_NAME}.${major}"
                          "${library}.${major}|${LIBRARY_NAME}.${VERSION}")
    string(REPLACE "|" ";" pair "${link_and_target}")
    list(GET pair 0 link)
    list(GET pair 1 expected_target)
    if(NOT IS_SYMLINK "${link}")
      message(FATAL_ERROR "${link} is not a symbolic link")
    endif()
    file(READ_SYMLINK "${link}" target)
    if(NOT target STREQUAL expected_target)
      message(FATAL_ERROR "${link} points to ${target}, expected ${expected_target}")
    endif()
  endforeach()
  if(NOT EXISTS "${library}.${VERSION}" OR IS_SYMLINK "${library}.${VERSION}")
    message(FATAL_ERROR "${library}.${VERSION} is not the installed library")
  endif()
endif()

# The installed tool runs from the prefix, as a user starts it, and solves an example.
if(EXAMPLES)
  set(tool "${prefix}/bin/veltrane")
  execute_process(COMMAND "${tool}" distances "${EXAMPLES}/five_points.txt"
                  RESULT_VARIABLE status OUTPUT_VARIABLE output ERROR_VARIABLE errors)
  file(READ "${EXAMPLES}/five_points.expected" expected)
  if(NOT status EQUAL 0 OR NOT output STREQUAL expected)
    message(FATAL_ERROR "The installed ${tool} failed (${status}):\n${errors}${output}")
  endif()
endif()

# A sanitized library needs its runtime linked into the program that loads it.
set(flag_args "")
if(SANITIZE)
  set(flags "-fsanitize=${SANITIZE} -fno-omit-frame-pointer -fno-sanitize-recover=all")
  set(flag_args "-DCMAKE_CXX_FLAGS=${flags}" "-DCMAKE_EXE_LINKER_FLAGS=${flags}")
endif()
set(build_type_args "")
if(CONFIG)
  set(build_type_args "-DCMAKE_BUILD_TYPE=${CONFIG}")
endif()

run("${CMAKE_COMMAND}" -S "${CONSUMER_SOURCE}" -B "${consumer_build}" -G "${GENERATOR}"
    "-DCMAKE_CXX_COMPILER=${CXX_COMPILER}" "-DCMAKE_PREFIX_PATH=${prefix}"
    ${build_type_args} ${flag_args})
run("${CMAKE_COMMAND}" --build "${consumer_build}" ${config_args})

find_program(consumer veltrane_consumer PATHS "${consumer_build}" "${consumer_build}/${CONFIG}"
             NO_DEFAULT_PATH)
if(NOT consumer)
  message(FATAL_ERROR "veltrane_consumer was not built in ${consumer_build}")
endif()
run("${consumer}")
message(STATUS "A host project found the installed package, linked it and ran")
