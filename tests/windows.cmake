# The Windows test programs (cross build; they run under Wine or on
# Windows): the platform layer, the codec, the transport, TLS and the
# client's logic. Tests that drive POSIX processes, signals or descriptors,
# and those of the server, stay Linux-only.

# GoogleTest from Debian's googletest source package, built for the target.
set(RAVO_GOOGLETEST_SOURCE /usr/src/googletest CACHE PATH "GoogleTest sources for the target")
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
set(BUILD_GMOCK ON CACHE BOOL "" FORCE)
add_subdirectory(${RAVO_GOOGLETEST_SOURCE} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL SYSTEM)
include(GoogleTest)

# Portable helpers of tests/support.
add_library(ravo_test_support STATIC
  ${CMAKE_CURRENT_SOURCE_DIR}/support/capture.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/support/event_lines.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/support/full_listener.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/support/loopback.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/support/raw_peer.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/support/script_server.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/support/test_certs.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/support/windows/test_socket_calls.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/support/windows/wine_host.cpp)
ravo_target_defaults(ravo_test_support)
target_link_libraries(ravo_test_support PUBLIC ravo_net ravo_tls ravo_protocol ravo_platform
  GTest::gtest nlohmann_json::nlohmann_json)

# ravo_windows_test(source libs...): one test program per test file.
function(ravo_windows_test source)
  get_filename_component(folder ${source} DIRECTORY)
  get_filename_component(stem ${source} NAME_WE)
  string(REPLACE "/" "_" prefix ${folder})
  set(target test_${prefix}_${stem})
  add_executable(${target} ${CMAKE_CURRENT_SOURCE_DIR}/${source})
  ravo_target_defaults(${target})
  target_link_libraries(${target} PRIVATE ${ARGN} ravo_test_support GTest::gtest GTest::gtest_main)
  set_target_properties(${target} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
  target_compile_definitions(${target} PRIVATE RAVO_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
  # Every Wine start costs time: the cases of one program run in one process.
  add_test(NAME ${target} COMMAND ${target})
  set_tests_properties(${target} PROPERTIES TIMEOUT 300)
endfunction()

# ravo_windows_test_folder(folder libs...): every *_test.cpp of the folder.
function(ravo_windows_test_folder folder)
  file(GLOB sources RELATIVE ${CMAKE_CURRENT_SOURCE_DIR} CONFIGURE_DEPENDS
       ${CMAKE_CURRENT_SOURCE_DIR}/${folder}/*_test.cpp)
  foreach(source ${sources})
    ravo_windows_test(${source} ${ARGN})
  endforeach()
endfunction()

ravo_windows_test_folder(shared/protocol ravo_protocol)
foreach(name framing loopback make_endpoint send_queue tcp_connection)
  ravo_windows_test(shared/net/${name}_test.cpp ravo_net)
endforeach()
foreach(name tls_module tls_client tls_server)
  ravo_windows_test(shared/tls/${name}_test.cpp ravo_tls ravo_net)
endforeach()
# The client's world model, session and application logic above the platform.
ravo_windows_test_folder(client/world ravo_world)
# The event stream's test writes into pipes and ignores SIGPIPE: POSIX only.
file(GLOB session_tests RELATIVE ${CMAKE_CURRENT_SOURCE_DIR} CONFIGURE_DEPENDS
     ${CMAKE_CURRENT_SOURCE_DIR}/client/session/*_test.cpp)
list(REMOVE_ITEM session_tests client/session/events_test.cpp)
foreach(source ${session_tests})
  ravo_windows_test(${source} ravo_session)
endforeach()
foreach(name command_line status_query)
  ravo_windows_test(client/app/${name}_test.cpp ravo_app)
endforeach()

# The Windows side of the platform layer and of the modules built on it.
foreach(module platform net tls)
  ravo_windows_test_folder(shared/${module}/windows ravo_platform ravo_net ravo_tls)
endforeach()
ravo_windows_test_folder(client/app/windows ravo_app)
