# Usage: cmake -DWINE=<wine> -DWINEBOOT=<wineboot> -P make_wine_prefix.cmake
# Makes (or brings up to date) the Wine prefix named by WINEPREFIX. The first run
# takes a while; later ones return at once.
cmake_minimum_required(VERSION 3.20)
if(NOT WINE OR NOT WINEBOOT OR NOT EXISTS "${WINE}" OR NOT EXISTS "${WINEBOOT}")
  message(FATAL_ERROR "Wine is needed to run the Windows programs. On Debian:\n"
                      "  dpkg --add-architecture i386 && apt-get update && apt-get install wine wine32")
endif()
execute_process(COMMAND "${WINEBOOT}" --init RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "wineboot --init failed (${status}) for the prefix $ENV{WINEPREFIX}")
endif()
