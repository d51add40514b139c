# Usage: cmake -DWINE=<wine> -DWINDOWS_PROGRAM=<veltrane_scene_distances.exe>
#              -DLINUX_PROGRAM=<veltrane_scene_distances> -DWORK_DIR=<folder>
#              -P compare_scene_distances.cmake
# The Linux program writes the seeded scenes; both programs solve them; the distances'
# 64-bit patterns must be the same, scene by scene.
cmake_minimum_required(VERSION 3.20)
if(NOT EXISTS "${LINUX_PROGRAM}")
  message(FATAL_ERROR "No Linux reference at ${LINUX_PROGRAM}: build the target "
                      "veltrane_scene_distances of the Linux build first (make windows-test does).")
endif()
file(MAKE_DIRECTORY "${WORK_DIR}")

function(run output_file)
  execute_process(COMMAND ${ARGN} WORKING_DIRECTORY "${WORK_DIR}"
                  OUTPUT_FILE "${WORK_DIR}/${output_file}" RESULT_VARIABLE status ERROR_VARIABLE errors)
  if(NOT status EQUAL 0)
    list(JOIN ARGN " " command)
    message(FATAL_ERROR "${command} failed (${status}): ${errors}")
  endif()
endfunction()

run(scenes.txt "${LINUX_PROGRAM}" scenes)
run(linux.txt "${LINUX_PROGRAM}" solve scenes.txt)
run(windows.txt "${WINE}" "${WINDOWS_PROGRAM}" solve scenes.txt)

file(STRINGS "${WORK_DIR}/linux.txt" linux_lines)
file(STRINGS "${WORK_DIR}/windows.txt" windows_lines)
list(LENGTH linux_lines linux_count)
list(LENGTH windows_lines windows_count)
list(GET linux_lines -1 linux_summary)
math(EXPR scenes "${linux_count} - 1")
if(scenes LESS 200)
  message(FATAL_ERROR "Only ${scenes} scenes to compare, expected at least 200")
endif()

# Line by line, the last being the count of solved scenes.
set(differing 0)
set(shown "")
math(EXPR last "${linux_count} - 1")
foreach(index RANGE 0 ${last})
  list(GET linux_lines ${index} linux_line)
  set(windows_line "<missing>")
  if(index LESS windows_count)
    list(GET windows_lines ${index} windows_line)
  endif()
  if(NOT linux_line STREQUAL windows_line)
    math(EXPR differing "${differing} + 1")
    if(differing LESS_EQUAL 3)
      string(APPEND shown "\nLinux:   ${linux_line}\nWindows: ${windows_line}")
    endif()
  endif()
endforeach()

if(differing GREATER 0 OR NOT windows_count EQUAL linux_count)
  message(FATAL_ERROR "${differing} of ${linux_count} lines differ between Windows and Linux "
                      "(files in ${WORK_DIR}):${shown}")
endif()
message(STATUS "${linux_summary}, every distance bit for bit as on Linux")
