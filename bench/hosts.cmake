# The host check of 20 names on a 150,000-line hosts file against grep -E -i -c of the same names on the
# same file, in one run: prints the time ratio (aim: at most 2x).
if(benchmark_FOUND)
  add_executable(bench_hosts ${CMAKE_CURRENT_SOURCE_DIR}/hosts_bench.cpp)
  target_link_libraries(bench_hosts PRIVATE kestrilon_engine kestrilon_platform_machine benchmark::benchmark)
  set_target_properties(bench_hosts PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)
endif()
