# How the Windows programs ship: release builds strip them, keeping their debug information in
# build-windows/debug/<program>.debug (linked by name, for crash analysis), and every build signs them with
# Authenticode (scripts/sign-windows-program, osslsigncode).
#
# By default the build signs with a code-signing certificate of its own, made once in
# build-windows/signing/ (scripts/make-signing-certificate), so that every build and test is signed. A
# bank's release names its own certificate instead:
#   -DKESTRILON_SIGNING_CERTIFICATE=chain.pem -DKESTRILON_SIGNING_KEY=key.pem   (PEM: signer first, then its chain)
#   -DKESTRILON_SIGNING_CERTIFICATE=bank.p12                                   (PKCS#12 with the key inside)
#   -DKESTRILON_SIGNING_PASSWORD_FILE=FILE  the key's or the PKCS#12 file's password, its first line
#   -DKESTRILON_SIGNING_TIMESTAMP_URL=URL   an RFC 3161 timestamp server
set(KESTRILON_SIGNING_CERTIFICATE "" CACHE FILEPATH "Authenticode certificate: PEM chain (signer first) or PKCS#12; empty: the build's own test certificate")
set(KESTRILON_SIGNING_KEY "" CACHE FILEPATH "The PEM private key of a PEM KESTRILON_SIGNING_CERTIFICATE")
set(KESTRILON_SIGNING_PASSWORD_FILE "" CACHE FILEPATH "A file whose first line is the signing key's or PKCS#12 file's password")
set(KESTRILON_SIGNING_TIMESTAMP_URL "" CACHE STRING "An RFC 3161 timestamp server for the signatures")

find_program(KESTRILON_OSSLSIGNCODE osslsigncode REQUIRED)
if(KESTRILON_SIGNING_CERTIFICATE)
  set(certificate ${KESTRILON_SIGNING_CERTIFICATE})
  if(KESTRILON_SIGNING_CERTIFICATE MATCHES "\\.([pP]12|[pP][fF][xX])$")
    set(key -)
  elseif(KESTRILON_SIGNING_KEY)
    set(key ${KESTRILON_SIGNING_KEY})
  else()
    message(FATAL_ERROR "KESTRILON_SIGNING_CERTIFICATE is a PEM file: KESTRILON_SIGNING_KEY must name its key")
  endif()
else()
  # The build's own test publisher; its root is build-windows/signing/root.pem.
  set(KESTRILON_TEST_SIGNING_DIR ${CMAKE_BINARY_DIR}/signing)
  if(NOT EXISTS ${KESTRILON_TEST_SIGNING_DIR}/chain.pem)
    execute_process(COMMAND ${CMAKE_SOURCE_DIR}/scripts/make-signing-certificate ${KESTRILON_TEST_SIGNING_DIR}
                            "Kestrilon Assistant (test build)"
                    RESULT_VARIABLE made)
    if(NOT made EQUAL 0)
      message(FATAL_ERROR "scripts/make-signing-certificate failed (needs openssl)")
    endif()
  endif()
  set(certificate ${KESTRILON_TEST_SIGNING_DIR}/chain.pem)
  set(key ${KESTRILON_TEST_SIGNING_DIR}/signer.key)
endif()
set(KESTRILON_SIGN_COMMAND ${CMAKE_SOURCE_DIR}/scripts/sign-windows-program)
if(KESTRILON_SIGNING_TIMESTAMP_URL)
  list(APPEND KESTRILON_SIGN_COMMAND --timestamp ${KESTRILON_SIGNING_TIMESTAMP_URL})
endif()
if(KESTRILON_SIGNING_PASSWORD_FILE)
  list(APPEND KESTRILON_SIGN_COMMAND --password-file ${KESTRILON_SIGNING_PASSWORD_FILE})
endif()
list(APPEND KESTRILON_SIGN_COMMAND ${certificate} ${key})

# One command that signs the files it is given, for the setup program's build too (NSIS's !finalize).
set(KESTRILON_SIGN_PROGRAM ${CMAKE_BINARY_DIR}/signing/sign-program)
list(JOIN KESTRILON_SIGN_COMMAND "' '" sign_words)
file(CONFIGURE OUTPUT ${KESTRILON_SIGN_PROGRAM}
  CONTENT "#!/bin/sh\n# Signs the given files as the build signs its programs (made by cmake/WindowsShipping.cmake).\nexec '${sign_words}' \"$@\"\n")
file(CHMOD ${KESTRILON_SIGN_PROGRAM} PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

# Debug builds keep their debug information in the programs.
if(CMAKE_BUILD_TYPE STREQUAL "Debug")
  set(KESTRILON_STRIP_PROGRAMS OFF)
else()
  set(KESTRILON_STRIP_PROGRAMS ON)
endif()
set(KESTRILON_DEBUG_INFO_DIR ${CMAKE_BINARY_DIR}/debug)

# kestrilon_ship_windows_program(TARGET): after each link, strips a release build (its debug information
# goes to build-windows/debug/) and signs it.
function(kestrilon_ship_windows_program target)
  set(program $<TARGET_FILE:${target}>)
  if(KESTRILON_STRIP_PROGRAMS)
    set(debug ${KESTRILON_DEBUG_INFO_DIR}/$<TARGET_FILE_NAME:${target}>.debug)
    add_custom_command(TARGET ${target} POST_BUILD
      COMMAND ${CMAKE_COMMAND} -E make_directory ${KESTRILON_DEBUG_INFO_DIR}
      COMMAND ${CMAKE_OBJCOPY} --only-keep-debug ${program} ${debug}
      COMMAND ${CMAKE_STRIP} --strip-all ${program}
      COMMAND ${CMAKE_OBJCOPY} --add-gnu-debuglink=${debug} ${program}
      VERBATIM)
  endif()
  kestrilon_sign_windows_program(${target})
endfunction()

# kestrilon_sign_windows_program(TARGET): signs the program after each link (a test that needs a signed
# program of its own signs it so).
function(kestrilon_sign_windows_program target)
  add_custom_command(TARGET ${target} POST_BUILD COMMAND ${KESTRILON_SIGN_PROGRAM} $<TARGET_FILE:${target}> VERBATIM)
endfunction()
