# What the Windows build (build-windows/, cmake/mingw-w64-i686.cmake) adds after project().

# Resource scripts (the page, the application manifest) compile with the toolchain's windres.
enable_language(RC)

# GoogleTest from Debian's sources (googletest), compiled with the same toolchain: Debian ships no
# MinGW build of it. The same GTest:: names as find_package(GTest) gives on Linux.
set(KESTRILON_GOOGLETEST_SOURCE /usr/src/googletest CACHE PATH "GoogleTest sources for the Windows build")
if(NOT EXISTS ${KESTRILON_GOOGLETEST_SOURCE}/CMakeLists.txt)
  message(FATAL_ERROR "No GoogleTest sources in ${KESTRILON_GOOGLETEST_SOURCE} (Debian package googletest)")
endif()
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
set(gtest_force_shared_crt OFF CACHE BOOL "" FORCE)
add_subdirectory(${KESTRILON_GOOGLETEST_SOURCE} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL SYSTEM)
foreach(part gtest gtest_main gmock gmock_main)
  target_compile_options(${part} PRIVATE -w)  # not our code: its warnings are not ours to fix
  if(NOT TARGET GTest::${part})
    add_library(GTest::${part} ALIAS ${part})
  endif()
endforeach()

# Header-only libraries that Debian ships for Linux only: find_package finds our small package files first.
set(nlohmann_json_DIR ${CMAKE_SOURCE_DIR}/cmake/windows-packages CACHE PATH "nlohmann_json for the Windows build" FORCE)

# CTest runs every Windows program through Wine (scripts/wine-run), in a throw-away prefix under the
# build folder made fresh once per run by the fixture test below and ended after the last test.
set(KESTRILON_WINE_PREFIX ${CMAKE_BINARY_DIR}/wine-prefix)
set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_SOURCE_DIR}/scripts/wine-run ${KESTRILON_WINE_PREFIX})
add_test(NAME wine_prefix_init COMMAND ${CMAKE_SOURCE_DIR}/scripts/wine-run ${KESTRILON_WINE_PREFIX} --init)
add_test(NAME wine_prefix_end COMMAND ${CMAKE_SOURCE_DIR}/scripts/wine-run ${KESTRILON_WINE_PREFIX} --end)
set_tests_properties(wine_prefix_init PROPERTIES FIXTURES_SETUP wine_prefix TIMEOUT 300)
set_tests_properties(wine_prefix_end PROPERTIES FIXTURES_CLEANUP wine_prefix TIMEOUT 60)
include(${CMAKE_CURRENT_LIST_DIR}/WindowsShipping.cmake)

# kestrilon_windows_manifest(TARGET asInvoker|requireAdministrator)
# Gives a Windows program the project's application manifest (cmake/windows-program.manifest.in) with
# the execution level it runs at: the rights it asks for, never virtualised, common controls 6, DPI
# awareness and the Windows versions it knows. Every program in bin/ takes it; windows_manifests (tests/)
# reads it back out of each.
function(kestrilon_windows_manifest target level)
  if(NOT level MATCHES "^(asInvoker|requireAdministrator)$")
    message(FATAL_ERROR "kestrilon_windows_manifest(${target}): no execution level ${level}")
  endif()
  set(KESTRILON_MANIFEST_PROGRAM ${target})
  set(KESTRILON_MANIFEST_LEVEL ${level})
  set(manifest ${CMAKE_CURRENT_BINARY_DIR}/${target}.manifest)
  configure_file(${CMAKE_SOURCE_DIR}/cmake/windows-program.manifest.in ${manifest} @ONLY)
  # Resource 1 of type 24 (RT_MANIFEST), which the loader reads when the program starts.
  set(script ${CMAKE_CURRENT_BINARY_DIR}/${target}-manifest.rc)
  file(CONFIGURE OUTPUT ${script} CONTENT "1 24 \"${manifest}\"\n")
  set_source_files_properties(${script} PROPERTIES OBJECT_DEPENDS ${manifest})
  target_sources(${target} PRIVATE ${script})
endfunction()
