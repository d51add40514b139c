# Installs the built project into WORK_DIR/prefix, then configures, builds and runs
# the consumer project against it through find_package(Veltrane).
# Usage: cmake -DBUILD_DIR=... -DCONFIG=... -DWORK_DIR=... -DCONSUMER_SOURCE=...
#              -DGENERATOR=... -DCXX_COMPILER=... [-DSANITIZE=...] -P consume_installed.cmake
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
