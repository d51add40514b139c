# Usage: cmake -DWINE=<wine> -DWINDOWS_CLI=<veltrane.exe> -DLINUX_CLI=<veltrane>
#              -DEXAMPLES=<examples folder> -P compare_cli_examples.cmake
# Runs the tool on the examples under Wine and on Linux: the outputs must be the same
# bytes, and those of the examples' expected files.
cmake_minimum_required(VERSION 3.20)
if(NOT EXISTS "${LINUX_CLI}")
  message(FATAL_ERROR "No Linux build of the tool at ${LINUX_CLI}: build it first "
                      "(make windows-test does).")
endif()

# Arguments | input file | expected output, as the tool's own tests run them.
set(cases
  "distances|five_points.txt|five_points.expected"
  "distances --json|five_points.txt|five_points.json.expected"
  "pose --intrinsics 800,800,400,400|box_pixels.txt|box_pixels.expected"
  "pose --json --intrinsics=800,800,400,400|box_pixels.txt|box_pixels.json.expected")

set(failures "")
foreach(case IN LISTS cases)
  string(REPLACE "|" ";" fields "${case}")
  list(GET fields 0 arguments)
  list(GET fields 1 input)
  list(GET fields 2 expected_file)
  separate_arguments(options UNIX_COMMAND "${arguments}")
  file(READ "${EXAMPLES}/${expected_file}" expected)

  execute_process(COMMAND "${WINE}" "${WINDOWS_CLI}" ${options} ${input}
                  WORKING_DIRECTORY "${EXAMPLES}"
                  OUTPUT_VARIABLE windows_output RESULT_VARIABLE windows_status)
  execute_process(COMMAND "${LINUX_CLI}" ${options} ${input}
                  WORKING_DIRECTORY "${EXAMPLES}"
                  OUTPUT_VARIABLE linux_output RESULT_VARIABLE linux_status)
  set(name "veltrane ${arguments} ${input}")
  if(NOT windows_status EQUAL 0)
    string(APPEND failures "\n${name}: exit status ${windows_status} under Wine")
  elseif(NOT windows_output STREQUAL linux_output)
    string(APPEND failures "\n${name}: Windows printed\n${windows_output}Linux printed\n${linux_output}")
  elseif(NOT windows_output STREQUAL expected)
    string(APPEND failures "\n${name}: both differ from ${expected_file}:\n${windows_output}")
  else()
    message(STATUS "${name}: the same bytes as on Linux")
  endif()
endforeach()

if(failures)
  message(FATAL_ERROR "The Windows tool differs from the Linux one:${failures}")
endif()
