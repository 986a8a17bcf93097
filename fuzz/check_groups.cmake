kestrilon_fuzz_target(fuzz_check_groups SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/check_groups.cpp
  LIBS kestrilon_engine CORPUS ${CMAKE_CURRENT_SOURCE_DIR}/corpus/check_groups)
