# The hosts file reader and its repair. Built from the reader's own source, so the fuzz build needs only it.
kestrilon_fuzz_target(fuzz_hosts_file SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/hosts_file.cpp
  ${CMAKE_SOURCE_DIR}/src/engine/hosts_text.cpp
  LIBS kestrilon_platform_text kestrilon_platform_fd CORPUS ${CMAKE_CURRENT_SOURCE_DIR}/corpus/hosts_file)
