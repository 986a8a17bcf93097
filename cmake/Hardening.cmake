# Debian's hardening flags for release builds: stack protector, FORTIFY_SOURCE, format checks, read-only
# relocations with immediate binding (BIND_NOW), position-independent executables, and control-flow
# protection. dpkg-buildflags
# names them; only the flags that hardening adds are taken (its difference to the same query without
# hardening), so the build type keeps choosing optimisation and debug information.
# The sanitizer and fuzz builds keep their own instrumentation and take none of them.
option(KESTRILON_HARDENING "Build release builds with Debian's hardening flags (from dpkg-buildflags)" ON)

function(kestrilon_dpkg_buildflags kind options out)
  execute_process(COMMAND ${CMAKE_COMMAND} -E env "DEB_BUILD_MAINT_OPTIONS=${options}"
                          ${KESTRILON_DPKG_BUILDFLAGS} --get ${kind}
                  OUTPUT_VARIABLE flags OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "dpkg-buildflags --get ${kind} failed")
  endif()
  separate_arguments(flags UNIX_COMMAND "${flags}")
  set(${out} ${flags} PARENT_SCOPE)
endfunction()

function(kestrilon_hardening_flags kind out)
  kestrilon_dpkg_buildflags(${kind} "hardening=+all reproducible=-all" hardened)
  kestrilon_dpkg_buildflags(${kind} "hardening=-all reproducible=-all" plain)
  list(REMOVE_ITEM hardened ${plain})
  set(${out} ${hardened} PARENT_SCOPE)
endfunction()

set(KESTRILON_HARDENED OFF)
# They are the Debian package's flags, so not the Windows build's (its linker makes relocatable,
# non-executable-data programs by default).
if(KESTRILON_HARDENING AND NOT WIN32 AND NOT KESTRILON_SANITIZE AND NOT KESTRILON_FUZZ
   AND CMAKE_BUILD_TYPE MATCHES "^(Release|RelWithDebInfo|MinSizeRel)$")
  find_program(KESTRILON_DPKG_BUILDFLAGS dpkg-buildflags REQUIRED)
  kestrilon_hardening_flags(CPPFLAGS cppflags)
  kestrilon_hardening_flags(CXXFLAGS cxxflags)
  kestrilon_hardening_flags(LDFLAGS ldflags)
  # Debian 12's dpkg-buildflags names no control-flow protection yet (later releases add -fcf-protection
  # to amd64's hardening flags), so it is added where the compiler has it: our code gets its landing
  # pads. The linked programs are not marked for it all the same, because Debian 12's C start files
  # (crt1.o, crti.o) are not; hardening-check's control-flow line stays "no" until they are.
  include(CheckCXXCompilerFlag)
  check_cxx_compiler_flag(-fcf-protection KESTRILON_HAVE_CF_PROTECTION)
  if(KESTRILON_HAVE_CF_PROTECTION AND NOT "-fcf-protection" IN_LIST cxxflags)
    list(APPEND cxxflags -fcf-protection)
  endif()
  add_compile_options(${cppflags} ${cxxflags})
  add_link_options(${ldflags})
  # Debian's compilers make position-independent executables already; this keeps it so for any other.
  include(CheckPIESupported)
  check_pie_supported()
  set(CMAKE_POSITION_INDEPENDENT_CODE ON)
  set(KESTRILON_HARDENED ON)
  message(STATUS "Hardening flags: ${cppflags} ${cxxflags} ${ldflags}")
endif()
