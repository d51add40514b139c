# Usage: cmake -DNM=<nm> -DLIBRARY=<libVeltrane.so> -P check_exports.cmake
# Fails when the library's defined dynamic symbols are not exactly the five entries
# of the host interface. Names reserved to the implementation (_init, _fini,
# __bss_start, _edata, _end, ...: a leading underscore and a capital, or two
# underscores) come from the toolchain and are ignored.
set(expected
  "CVeltrane::CVeltrane()"
  "CVeltrane::operator=(CVeltrane const&)"
  "CVeltrane::findDistances(unsigned int, CVeltrane::point3d const*, CVeltrane::point3d const*, double*)"
  "fnVeltrane()"
  "nVeltrane")

execute_process(COMMAND "${NM}" -DC --defined-only "${LIBRARY}"
                OUTPUT_VARIABLE listing RESULT_VARIABLE status ERROR_VARIABLE errors)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${NM} failed on ${LIBRARY}: ${errors}")
endif()

set(found "")
string(REPLACE "\n" ";" lines "${listing}")
foreach(line IN LISTS lines)
  # "<address> <type> <demangled name>"; the name may contain spaces.
  if(NOT line MATCHES "^[0-9a-fA-F]+ ([A-Za-z]) (.+)$")
    continue()
  endif()
  set(name "${CMAKE_MATCH_2}")
  if(name MATCHES "^_[_A-Z]")
    continue()
  endif()
  list(APPEND found "${name}")
endforeach()
# The constructor appears twice (complete and base object constructor).
list(REMOVE_DUPLICATES found)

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
