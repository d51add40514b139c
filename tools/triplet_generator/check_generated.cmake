# Runs the generator into OUTPUT and compares the result with the CHECKED_IN file.
execute_process(COMMAND "${GENERATOR}" "${OUTPUT}" RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "the generator failed (${status})")
endif()
execute_process(COMMAND "${CMAKE_COMMAND}" -E compare_files "${OUTPUT}" "${CHECKED_IN}"
                RESULT_VARIABLE different)
if(different)
  message(FATAL_ERROR "${CHECKED_IN} is not the generator's output: run "
                      "cmake --build <build> --target veltrane_regenerate_triplet")
endif()
