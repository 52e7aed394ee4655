# The client's memory. Most of the resident pages of a small program are
# those of the shared libraries it maps, not its own data: the loader writes
# every relocated table of a library, and the kernel maps code around each
# page touched (fault-around), so a library costs far more than the part the
# program uses. ravo-client is linked lean (ravo_lean_link):
#   - libstdc++ and libgcc linked in: only the objects it uses, next to its
#     own code (about 1.2 MiB less than the shared libstdc++);
#   - with -DRAVO_STATIC_OPENSSL=ON (where libssl.a and libcrypto.a are
#     installed, as libssl-dev does), OpenSSL's static libraries: about
#     1 MiB less with TLS and 0.7 MiB less without, where the shared
#     libcrypto is loaded and relocated whether a session uses TLS or not.
#     The program then carries the OpenSSL of its build and misses the
#     system's security updates of OpenSSL until it is rebuilt, so the
#     option is off unless asked for (bench/run's measuring tree asks);
#   - every function and object in a section of its own, so that the linker
#     drops what the program never calls;
#   - no iostreams in what ravo-client links (the event sink writes to the
#     descriptor, input is read through stdio): their locale code alone,
#     linked in, is about 0.3-0.5 MiB of resident pages. A test reads the
#     program's symbol table for them.
# ravo-server, ravo-swarm and the tests keep the shared libraries.
#
# Not on Windows (cmake/windows.cmake links its own static runtime) nor
# under the sanitizers and fuzzing, whose runtimes expect the shared C++
# library.
option(RAVO_STATIC_OPENSSL "Link OpenSSL statically into ravo-client (it then misses the system's OpenSSL updates)" OFF)

set(ravo_lean_link_possible ON)
if(WIN32 OR MSVC OR RAVO_SANITIZE OR RAVO_TSAN OR RAVO_FUZZ)
  set(ravo_lean_link_possible OFF)
endif()
if(NOT MSVC)
  add_compile_options(-ffunction-sections -fdata-sections)
endif()

if(ravo_lean_link_possible AND RAVO_STATIC_OPENSSL)
  get_filename_component(ravo_openssl_lib_dir "${OPENSSL_CRYPTO_LIBRARY}" DIRECTORY)
  find_library(RAVO_LIBSSL_STATIC NAMES libssl.a HINTS ${ravo_openssl_lib_dir})
  find_library(RAVO_LIBCRYPTO_STATIC NAMES libcrypto.a HINTS ${ravo_openssl_lib_dir})
endif()

# What ravo_tls links: the shared OpenSSL, or for a program whose
# RAVO_STATIC_OPENSSL property is set (the generator expressions look at the
# program being linked) the static archives.
add_library(ravo_openssl INTERFACE)
if(RAVO_LIBSSL_STATIC AND RAVO_LIBCRYPTO_STATIC)
  set(ravo_static "$<BOOL:$<TARGET_PROPERTY:RAVO_STATIC_OPENSSL>>")
  target_link_libraries(ravo_openssl INTERFACE
    "$<IF:${ravo_static},${RAVO_LIBSSL_STATIC},OpenSSL::SSL>"
    "$<IF:${ravo_static},${RAVO_LIBCRYPTO_STATIC},OpenSSL::Crypto>"
    "$<${ravo_static}:${CMAKE_DL_LIBS}>" Threads::Threads)
  target_include_directories(ravo_openssl INTERFACE ${OPENSSL_INCLUDE_DIR})
else()
  target_link_libraries(ravo_openssl INTERFACE OpenSSL::SSL OpenSSL::Crypto)
endif()

function(ravo_lean_link target)
  if(NOT ravo_lean_link_possible)
    return()
  endif()
  target_link_options(${target} PRIVATE -static-libstdc++ -static-libgcc
                      LINKER:--gc-sections LINKER:--as-needed LINKER:-O1)
  set_property(TARGET ${target} PROPERTY RAVO_STATIC_OPENSSL ON)
endfunction()
