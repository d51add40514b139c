# Compiler settings shared by every target of the project.
# Results are compared bit for bit with an independent implementation, so the order
# of floating-point operations is fixed: no contraction into fused multiply-adds and
# never -ffast-math.

function(veltrane_set_warnings target)
  if(MSVC)
    target_compile_options(${target} PRIVATE /W4 /fp:precise)
  else()
    target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic -ffp-contract=off)
  endif()
endfunction()

# Adds -fsanitize=<list> to the compilation and linking of everything configured
# after the call; any report aborts the run.
function(veltrane_enable_sanitizers sanitizers)
  if(sanitizers STREQUAL "")
    return()
  endif()
  if(MSVC)
    message(FATAL_ERROR "VELTRANE_SANITIZE is supported with GCC and Clang only")
  endif()
  set(flags -fsanitize=${sanitizers} -fno-omit-frame-pointer -fno-sanitize-recover=all)
  add_compile_options(${flags})
  add_link_options(${flags})
endfunction()
