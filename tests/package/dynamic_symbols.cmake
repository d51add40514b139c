# veltrane_dynamic_symbols(<nm> <library> <out>): the demangled names of the library's
# defined dynamic symbols, without the names reserved to the toolchain (_init, _fini,
# __bss_start, _edata, _end, ...: a leading underscore and a capital, or two
# underscores), each name once.
function(veltrane_dynamic_symbols nm library out)
  execute_process(COMMAND "${nm}" -DC --defined-only "${library}"
                  OUTPUT_VARIABLE listing RESULT_VARIABLE status ERROR_VARIABLE errors)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "${nm} failed on ${library}: ${errors}")
  endif()
  set(names "")
  string(REPLACE "\n" ";" lines "${listing}")
  foreach(line IN LISTS lines)
    # "<address> <type> <demangled name>"; the name may contain spaces.
    if(line MATCHES "^[0-9a-fA-F]+ [A-Za-z] (.+)$")
      set(name "${CMAKE_MATCH_1}")
      if(NOT name MATCHES "^_[_A-Z]")
        list(APPEND names "${name}")
      endif()
    endif()
  endforeach()
  # A constructor appears twice (complete and base object constructor).
  list(REMOVE_DUPLICATES names)
  set(${out} "${names}" PARENT_SCOPE)
endfunction()
