kestrilon_fuzz_target(fuzz_user_filter
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/user_filter.cpp ${CMAKE_SOURCE_DIR}/src/platform/zones/user_filter.cpp
  LIBS kestrilon_platform_bytes kestrilon_platform_text CORPUS ${CMAKE_CURRENT_SOURCE_DIR}/corpus/user_filter)
