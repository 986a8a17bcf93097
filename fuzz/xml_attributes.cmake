kestrilon_fuzz_target(fuzz_xml_attributes SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/xml_attributes.cpp
  LIBS kestrilon_config_document CORPUS ${CMAKE_CURRENT_SOURCE_DIR}/corpus/xml_attributes)
