# Installs the built project into WORK_DIR/prefix; checks the shared library's version
# links and, where the tool is built (EXAMPLES given), runs the installed tool from the
# prefix; then configures, builds and runs the consumer project against the prefix
# through find_package(Veltrane).
# Usage: cmake -DBUILD_DIR=... -DCONFIG=... -DWORK_DIR=... -DCONSUMER_SOURCE=...
#              -DGENERATOR=... -DCXX_COMPILER=... [-DSANITIZE=...]
#              [-DLIBRARY_NAME=libVeltrane.so -DVERSION=... -DLIBDIR=lib]
#              [-DEXAMPLES=<examples folder>] [-DREADME=<README.md>] -P consume_installed.cmake
# With README, the README's own C++ example (its app/CMakeLists.txt and app/main.cpp) is
# built against the prefix too, and run on the example file it names, printing what the
# README shows.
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

# The text of `document` from `start` up to the next `end` after it.
function(text_between document start end result)
  string(FIND "${document}" "${start}" first)
  if(first EQUAL -1)
    message(FATAL_ERROR "README: '${start}' not found")
  endif()
  string(LENGTH "${start}" length)
  math(EXPR first "${first} + ${length}")
  string(SUBSTRING "${document}" ${first} -1 rest)
  string(FIND "${rest}" "${end}" last)
  string(SUBSTRING "${rest}" 0 ${last} text)
  set(${result} "${text}" PARENT_SCOPE)
endfunction()

if(README AND EXAMPLES)
  file(READ "${README}" readme)
  text_between("${readme}" "### C++ through find_package" "\n## " section)
  text_between("${section}" "```cmake\n" "```" lists)
  text_between("${section}" "```cpp\n" "```" source)
  set(command "$ app/build/app examples/box_pixels.txt\n")
  text_between("${section}" "${command}" "```" shown)
  set(app "${WORK_DIR}/readme-app")
  file(WRITE "${app}/CMakeLists.txt" "${lists}")
  file(WRITE "${app}/main.cpp" "${source}")
  run("${CMAKE_COMMAND}" -S "${app}" -B "${app}/build" -G "${GENERATOR}"
      "-DCMAKE_CXX_COMPILER=${CXX_COMPILER}" "-DCMAKE_PREFIX_PATH=${prefix}"
      ${build_type_args} ${flag_args})
  run("${CMAKE_COMMAND}" --build "${app}/build" ${config_args})
  find_program(readme_app app PATHS "${app}/build" "${app}/build/${CONFIG}" NO_DEFAULT_PATH)
  get_filename_component(source_dir "${EXAMPLES}" DIRECTORY)
  execute_process(COMMAND "${readme_app}" examples/box_pixels.txt WORKING_DIRECTORY "${source_dir}"
                  RESULT_VARIABLE status OUTPUT_VARIABLE output ERROR_VARIABLE errors)
  if(NOT status EQUAL 0 OR NOT output STREQUAL shown)
    message(FATAL_ERROR "The README's C++ example printed (status ${status}):\n${output}${errors}\n"
                        "where the README shows:\n${shown}")
  endif()
  message(STATUS "The README's C++ example built against the installed package and printed what it shows")
endif()
