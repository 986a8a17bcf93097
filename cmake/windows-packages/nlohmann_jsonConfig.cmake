# nlohmann's JSON library for the Windows build: headers only, so Debian's copy (nlohmann-json3-dev) serves
# both builds. Its headers are copied into a folder of their own, since adding /usr/include as a whole
# would put the Linux C library's headers before MinGW's.
if(NOT TARGET nlohmann_json::nlohmann_json)
  set(_kestrilon_json_headers ${CMAKE_BINARY_DIR}/third-party/include)
  file(COPY /usr/include/nlohmann DESTINATION ${_kestrilon_json_headers})
  add_library(nlohmann_json::nlohmann_json INTERFACE IMPORTED GLOBAL)
  set_target_properties(nlohmann_json::nlohmann_json PROPERTIES INTERFACE_INCLUDE_DIRECTORIES ${_kestrilon_json_headers})
endif()
