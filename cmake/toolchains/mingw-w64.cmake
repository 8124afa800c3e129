# Cross-build for 64-bit Windows with Debian's mingw-w64 (POSIX threads model, for std::thread
# and std::jthread). Third-party libraries come from the sysroot that scripts/windows-deps.sh
# builds from Debian's own source packages, so Windows links the same versions as Linux.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(VORN_MINGW_TRIPLE x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${VORN_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${VORN_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${VORN_MINGW_TRIPLE}-windres)

# The sysroot sits inside the build tree; a preset names it, a bare configure finds it beside
# the default build folder.
if(NOT VORN_WIN_SYSROOT)
  get_filename_component(VORN_WIN_SYSROOT "${CMAKE_CURRENT_LIST_DIR}/../../build/win-deps/sysroot" ABSOLUTE)
endif()
set(VORN_WIN_SYSROOT "${VORN_WIN_SYSROOT}" CACHE PATH "Sysroot of the Windows third-party libraries")
# try_compile projects re-read this file; they need the same sysroot.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES VORN_WIN_SYSROOT)

set(CMAKE_FIND_ROOT_PATH /usr/${VORN_MINGW_TRIPLE} ${VORN_WIN_SYSROOT})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

find_program(PKG_CONFIG_EXECUTABLE NAMES ${VORN_MINGW_TRIPLE}-pkg-config pkg-config)
set(ENV{PKG_CONFIG_LIBDIR} "${VORN_WIN_SYSROOT}/lib/pkgconfig")
set(ENV{PKG_CONFIG_PATH} "")
set(ENV{PKG_CONFIG_SYSROOT_DIR} "")

# One self-contained .exe: no libstdc++, libgcc or winpthread DLLs to ship or to find under Wine.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")

