# The check of a registry group of 1,000 entries against a bare SQLite program checking the same entries
# on the same database (and against our registry calls alone), in one run: prints the time ratios.
if(benchmark_FOUND)
  add_executable(bench_engine ${CMAKE_CURRENT_SOURCE_DIR}/engine_bench.cpp)
  target_link_libraries(bench_engine PRIVATE kestrilon_engine kestrilon_platform_registry kestrilon_platform_machine
                        SQLite::SQLite3 benchmark::benchmark)
  set_target_properties(bench_engine PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)
endif()
