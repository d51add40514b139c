# The GCC runtime of a MinGW build as DLLs beside the library, in the build folder and
# in the install. It must stay shared: a module that links libgcc and libstdc++
# statically unwinds with its own copy, and an exception thrown in Veltrane.dll would
# not reach a handler in the host.

include(GNUInstallDirs)

function(veltrane_ship_gcc_runtime target)
  # 32-bit MinGW unwinds with DWARF-2 tables, 64-bit with SEH.
  if(CMAKE_SIZEOF_VOID_P EQUAL 4)
    set(names libgcc_s_dw2-1.dll libstdc++-6.dll libwinpthread-1.dll)
  else()
    set(names libgcc_s_seh-1.dll libstdc++-6.dll libwinpthread-1.dll)
  endif()
  set(runtime "")
  foreach(name IN LISTS names)
    execute_process(COMMAND "${CMAKE_CXX_COMPILER}" -print-file-name=${name}
                    OUTPUT_VARIABLE path OUTPUT_STRIP_TRAILING_WHITESPACE)
    # The compiler echoes a bare name it cannot find.
    if(NOT IS_ABSOLUTE "${path}" OR NOT EXISTS "${path}")
      message(FATAL_ERROR "${CMAKE_CXX_COMPILER} does not know where ${name} is")
    endif()
    get_filename_component(path "${path}" REALPATH)
    list(APPEND runtime "${path}")
  endforeach()
  # Copied beside the DLL without their debug sections (libstdc++ alone has 20 MB).
  get_target_property(folder ${target} RUNTIME_OUTPUT_DIRECTORY)
  set(shipped "")
  foreach(path IN LISTS runtime)
    get_filename_component(name "${path}" NAME)
    add_custom_command(OUTPUT "${folder}/${name}"
                       COMMAND "${CMAKE_COMMAND}" -E copy "${path}" "${folder}/${name}"
                       COMMAND "${CMAKE_STRIP}" --strip-debug "${folder}/${name}"
                       DEPENDS "${path}"
                       VERBATIM)
    list(APPEND shipped "${folder}/${name}")
  endforeach()
  add_custom_target(${target}_gcc_runtime ALL DEPENDS ${shipped})
  add_dependencies(${target} ${target}_gcc_runtime)
  install(FILES ${shipped} DESTINATION "${CMAKE_INSTALL_BINDIR}")
endfunction()
