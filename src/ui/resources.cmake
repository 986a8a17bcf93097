# On Windows the same files become resources of the program (a resource script for windres): the page
# is resource 200 of type HTML, and every file "folder/file" the resource of type FOLDER named FILE, which
# is how the browser's res:// protocol resolves the page's relative references. A file at the top of the
# folder other than the page has no such address and is left out; so is the icon (Windows wants .ico).
function(kestrilon_page_resource_script name folder html files)
  set(lines "200 HTML \"${folder}/${html}\"\n")
  set(depends "${folder}/${html}")
  foreach(file IN LISTS files)
    string(FIND "${file}" "/" slash)
    if(slash EQUAL -1)
      continue()
    endif()
    string(SUBSTRING "${file}" 0 ${slash} type)
    math(EXPR after "${slash} + 1")
    string(SUBSTRING "${file}" ${after} -1 resource)
    if(resource MATCHES "/" OR NOT "${type}/${resource}" MATCHES "^[A-Za-z_][A-Za-z0-9_]*/[A-Za-z_][A-Za-z0-9_.-]*$")
      message(FATAL_ERROR "kestrilon_page_bundle(${name}): ${file} has no resource address (folder/file)")
    endif()
    string(TOUPPER "${type}" type)
    string(TOUPPER "${resource}" resource)
    string(APPEND lines "${resource} ${type} \"${folder}/${file}\"\n")
    list(APPEND depends "${folder}/${file}")
  endforeach()
  set(script "${CMAKE_CURRENT_BINARY_DIR}/${name}.rc")
  file(CONFIGURE OUTPUT "${script}" CONTENT "${lines}")
  add_library(${name} OBJECT "${script}")
  set_source_files_properties("${script}" PROPERTIES OBJECT_DEPENDS "${depends}")
endfunction()

# kestrilon_page_bundle(NAME target FOLDER dir HTML file [ICON picture])
# Compiles every file under FOLDER into a GResource bundle linked into whatever links `target`.
# Inside the bundle a file is registered under /kestrilon/res/<relative path in lower case>, so the
# res:// scheme matches folder and file names without regard to case; the HTML page given by HTML
# (relative to FOLDER) is also registered as /kestrilon/res/200, the page's resource id, and the picture
# given by ICON (a PNG, relative to FOLDER) as /kestrilon/res/199, the window's icon.
# The target is an object library: its generated constructor registers the bundle at start-up, which a
# static library would drop because nothing references it.
function(kestrilon_page_bundle name)
  cmake_parse_arguments(ARG "" "FOLDER;HTML;ICON" "" ${ARGN})
  if(NOT ARG_FOLDER OR NOT ARG_HTML)
    message(FATAL_ERROR "kestrilon_page_bundle(${name}): FOLDER and HTML are required")
  endif()
  find_program(KESTRILON_GLIB_COMPILE_RESOURCES glib-compile-resources REQUIRED)
  get_filename_component(folder "${ARG_FOLDER}" ABSOLUTE)
  file(GLOB_RECURSE files RELATIVE "${folder}" CONFIGURE_DEPENDS "${folder}/*")
  list(SORT files)
  set(entries "")
  set(depends "")
  foreach(file IN LISTS files)
    string(TOLOWER "${file}" lower)
    string(APPEND entries "    <file alias=\"${lower}\">${file}</file>\n")
    list(APPEND depends "${folder}/${file}")
  endforeach()
  if(NOT EXISTS "${folder}/${ARG_HTML}")
    message(FATAL_ERROR "kestrilon_page_bundle(${name}): ${ARG_HTML} is not in ${folder}")
  endif()
  if(WIN32)
    kestrilon_page_resource_script(${name} "${folder}" "${ARG_HTML}" "${files}")
    return()
  endif()
  string(APPEND entries "    <file alias=\"200\">${ARG_HTML}</file>\n")
  if(ARG_ICON)
    string(APPEND entries "    <file alias=\"199\">${ARG_ICON}</file>\n")
  endif()
  set(xml "${CMAKE_CURRENT_BINARY_DIR}/${name}.gresource.xml")
  file(CONFIGURE OUTPUT "${xml}" CONTENT
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<gresources>\n  <gresource prefix=\"/kestrilon/res\">\n${entries}  </gresource>\n</gresources>\n")
  set(source "${CMAKE_CURRENT_BINARY_DIR}/${name}.gresource.c")
  string(MAKE_C_IDENTIFIER "${name}" c_name)
  add_custom_command(OUTPUT "${source}"
    COMMAND ${KESTRILON_GLIB_COMPILE_RESOURCES} --target=${source} --sourcedir=${folder}
            --generate-source --c-name=${c_name} ${xml}
    DEPENDS "${xml}" ${depends}
    COMMENT "Compiling page bundle ${name}")
  pkg_check_modules(KESTRILON_GIO REQUIRED IMPORTED_TARGET gio-2.0)
  add_library(${name} OBJECT "${source}")
  target_link_libraries(${name} PUBLIC PkgConfig::KESTRILON_GIO)
endfunction()
