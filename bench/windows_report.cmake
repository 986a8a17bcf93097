# The Windows build's `kestrilon-shell.exe --report` under Wine against this build's on the same demo-bank
# document, Wine's own process start taken off (build-windows/ is built first):
#   cmake --build build --target bench_windows_report
set(KESTRILON_WINDOWS_BUILD_DIR ${CMAKE_SOURCE_DIR}/build-windows CACHE PATH "The Windows build the bench runs")
add_custom_target(bench_windows_report
  COMMAND python3 ${CMAKE_SOURCE_DIR}/bench/windows_report.py --build ${CMAKE_BINARY_DIR}
          --build-windows ${KESTRILON_WINDOWS_BUILD_DIR}
  USES_TERMINAL
  COMMENT "kestrilon-shell --report: the Windows build under Wine against the Linux build")
if(TARGET kestrilon-shell)
  add_dependencies(bench_windows_report kestrilon-shell)
endif()
