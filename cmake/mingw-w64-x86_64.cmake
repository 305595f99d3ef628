# Cross build for Windows x86-64 with Debian's mingw-w64 (posix threads, g++ 12).
# The tests run under Wine through wine-run beside this file.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(VEL_MINGW_TRIPLE x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${VEL_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${VEL_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${VEL_MINGW_TRIPLE}-windres)

# Our own third-party builds (scripts/setup-windows) come before the mingw root.
if(NOT VEL_WINDOWS_PREFIX)
  set(VEL_WINDOWS_PREFIX "${CMAKE_BINARY_DIR}/third-party/prefix")
endif()
set(VEL_WINDOWS_PREFIX "${VEL_WINDOWS_PREFIX}" CACHE PATH "Third-party libraries built for Windows")
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES VEL_WINDOWS_PREFIX)
set(CMAKE_FIND_ROOT_PATH "${VEL_WINDOWS_PREFIX}" /usr/${VEL_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# One vel.exe that needs only the DLLs every Windows has: no libstdc++,
# libgcc or winpthread DLLs beside it.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")

set(CMAKE_CROSSCOMPILING_EMULATOR "${CMAKE_CURRENT_LIST_DIR}/wine-run")
