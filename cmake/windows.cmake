# The Windows build (cross-compiled with cmake/toolchain-mingw64.cmake):
# ravo-client.exe and the Windows test programs only. The server, the
# benchmarks and the fuzz targets are Linux programs.
set(RAVO_BENCH OFF)
set(RAVO_FUZZ OFF)

# Windows 7 interfaces and later; no min/max macros from windows.h.
add_compile_definitions(_WIN32_WINNT=0x0601 WIN32_LEAN_AND_MEAN NOMINMAX)
# Windows Sockets 2, the multimedia timer, CryptoAPI's certificate stores,
# the account name (advapi32).
set(RAVO_PLATFORM_LIBS ws2_32 winmm crypt32 advapi32)

# OpenSSL for the target comes from scripts/build-openssl-mingw.sh
# (OPENSSL_ROOT_DIR), static, with the system libraries it needs.
set(OPENSSL_USE_STATIC_LIBS ON)
if(OPENSSL_ROOT_DIR)
  list(APPEND CMAKE_FIND_ROOT_PATH ${OPENSSL_ROOT_DIR})
endif()

# nlohmann-json is header-only: the host's copy serves the target, through
# a folder of its own (the host's include folder as a whole would hide the
# target's C library headers).
find_path(RAVO_NLOHMANN_JSON_HOST_INCLUDE nlohmann/json.hpp PATHS /usr/include NO_CMAKE_FIND_ROOT_PATH REQUIRED)
set(RAVO_NLOHMANN_JSON_INCLUDE ${CMAKE_BINARY_DIR}/target-include)
file(COPY ${RAVO_NLOHMANN_JSON_HOST_INCLUDE}/nlohmann DESTINATION ${RAVO_NLOHMANN_JSON_INCLUDE})
add_library(nlohmann_json::nlohmann_json INTERFACE IMPORTED)
set_target_properties(nlohmann_json::nlohmann_json PROPERTIES
  INTERFACE_INCLUDE_DIRECTORIES ${RAVO_NLOHMANN_JSON_INCLUDE})
