# Usage: cmake -DNM=<nm> -DLIBRARY=<libVeltrane.so> -P check_exports.cmake
# Fails when the library's defined dynamic symbols are not exactly the five entries
# of the host interface (names reserved to the toolchain left aside).
set(expected
  "CVeltrane::CVeltrane()"
  "CVeltrane::operator=(CVeltrane const&)"
  "CVeltrane::findDistances(unsigned int, CVeltrane::point3d const*, CVeltrane::point3d const*, double*)"
  "fnVeltrane()"
  "nVeltrane")

include("${CMAKE_CURRENT_LIST_DIR}/dynamic_symbols.cmake")
veltrane_dynamic_symbols("${NM}" "${LIBRARY}" found)

set(unexpected ${found})
list(REMOVE_ITEM unexpected ${expected})
set(missing ${expected})
list(REMOVE_ITEM missing ${found})

if(unexpected OR missing)
  set(unexpectedText "(none)")
  set(missingText "(none)")
  if(unexpected)
    list(JOIN unexpected "\n  " unexpectedText)
  endif()
  if(missing)
    list(JOIN missing "\n  " missingText)
  endif()
  message(FATAL_ERROR "Dynamic symbols of ${LIBRARY} differ from the host interface.\n"
                      "Unexpected:\n  ${unexpectedText}\nMissing:\n  ${missingText}")
endif()
list(LENGTH found count)
message(STATUS "${LIBRARY} exports exactly the ${count} entries of the host interface")
