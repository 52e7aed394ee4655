# Cross build for 64-bit Windows with Debian's mingw-w64 toolchain (POSIX
# threads flavour, so that std::thread and std::mutex work).
#   cmake -S . -B build-windows -G Ninja \
#     -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-mingw64.cmake -DOPENSSL_ROOT_DIR=<prefix>
# scripts/build-windows.sh does this, with OpenSSL from
# scripts/build-openssl-mingw.sh.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(RAVO_MINGW_TRIPLE x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${RAVO_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${RAVO_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${RAVO_MINGW_TRIPLE}-windres)
set(CMAKE_AR ${RAVO_MINGW_TRIPLE}-ar CACHE FILEPATH "archiver")
set(CMAKE_RANLIB ${RAVO_MINGW_TRIPLE}-ranlib CACHE FILEPATH "ranlib")

# Libraries and headers of the target only; programs (perl, wine) from the host.
set(CMAKE_FIND_ROOT_PATH /usr/${RAVO_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# One self-contained program: the C and C++ runtimes and winpthread are
# linked in, so no DLL of the toolchain has to travel with the .exe.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")

# Test programs (and test discovery) run under Wine.
find_program(RAVO_WINE NAMES wine wine64 PATHS /usr/lib/wine NO_CMAKE_FIND_ROOT_PATH)
if(RAVO_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${RAVO_WINE})
endif()
