# What the build left out for want of a package. Configure names each in one plain
# line, and the top-level build writes them to missing-packages in the build folder,
# one "<part> <Debian package> <what goes without it>" a line, which `make test` and
# `make bench` read to install the package or to name the command that does.

set_property(GLOBAL PROPERTY VELTRANE_MISSING_PACKAGES "")

# Records that <part> (tests, bench, ...) goes without <package> unless <found_variable>
# is true; <what> and <provider> word the line configure prints.
function(veltrane_require_package found_variable part package what provider)
  if(${found_variable})
    return()
  endif()
  message(NOTICE "Veltrane: ${what} are left out: ${provider} was not found "
                 "(Debian package ${package}).")
  set_property(GLOBAL APPEND PROPERTY VELTRANE_MISSING_PACKAGES "${part} ${package} ${what}")
endfunction()

function(veltrane_write_missing_packages)
  if(NOT VELTRANE_TOP_LEVEL)
    return()
  endif()
  get_property(missing GLOBAL PROPERTY VELTRANE_MISSING_PACKAGES)
  list(JOIN missing "\n" text)
  if(text)
    string(APPEND text "\n")
  endif()
  file(WRITE "${PROJECT_BINARY_DIR}/missing-packages" "${text}")
endfunction()
