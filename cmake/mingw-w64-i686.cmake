# The 32-bit Windows build (build-windows/): Debian's MinGW-w64 compiler for i686 with POSIX threads
# (std::thread and std::mutex need them). The program runs on Windows XP SP3 and later; on 64-bit Windows
# it is a WOW64 process, as the bank's customers run it.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_VERSION 6.1)
set(CMAKE_SYSTEM_PROCESSOR x86)

set(KESTRILON_MINGW_TRIPLET i686-w64-mingw32)
set(CMAKE_C_COMPILER ${KESTRILON_MINGW_TRIPLET}-gcc-posix)
set(CMAKE_CXX_COMPILER ${KESTRILON_MINGW_TRIPLET}-g++-posix)
set(CMAKE_RC_COMPILER ${KESTRILON_MINGW_TRIPLET}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${KESTRILON_MINGW_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Windows 7's declarations; the program imports only what Windows XP has (tests/windows_xp_imports_test.py),
# and looks the newer functions up at run time. UNICODE makes every W function the default.
add_compile_definitions(_WIN32_WINNT=0x0601 WINVER=0x0601 UNICODE _UNICODE)
# MinGW's <time.h> offers the thread-safe localtime_r and gmtime_r (over the C runtime's _s functions)
# that the shared code uses, as the C library does on Linux.
add_compile_definitions(_POSIX_THREAD_SAFE_FUNCTIONS=200112L)
# Static: no MinGW runtime DLLs (libstdc++, libgcc, winpthread) beside the program.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
