# io_uring through liburing, where the platform has it (Linux with
# liburing-dev). Defines the target ravo::uring and RAVO_HAVE_URING=1 for
# its users; without it the programs keep their epoll paths. A kernel or a
# container that refuses io_uring at run time is a separate question: every
# user must fall back to its epoll path when io_uring_queue_init fails.
if(NOT WIN32 AND NOT TARGET ravo::uring)
  find_package(PkgConfig QUIET)
  if(PkgConfig_FOUND)
    pkg_check_modules(RAVO_LIBURING QUIET IMPORTED_TARGET liburing>=2.1)
  endif()
  if(RAVO_LIBURING_FOUND)
    add_library(ravo_uring INTERFACE)
    target_link_libraries(ravo_uring INTERFACE PkgConfig::RAVO_LIBURING)
    target_compile_definitions(ravo_uring INTERFACE RAVO_HAVE_URING=1)
    add_library(ravo::uring ALIAS ravo_uring)
    message(STATUS "io_uring: liburing ${RAVO_LIBURING_VERSION}")
  else()
    message(STATUS "io_uring: liburing not found, epoll only")
  endif()
endif()
