# The platform folder of this build: every module may hold OS-specific
# sources in <folder>/posix/ or <folder>/windows/, and only the one that
# matches the target system is compiled.
if(WIN32)
  set(RAVO_PLATFORM windows)
else()
  set(RAVO_PLATFORM posix)
endif()

# ravo_module(name folder [DEPS libs...] [EXCLUDE files...])
# One static library per source folder (its *.cpp files and those of its
# platform subfolder). The platform subfolder is also an include directory
# of the module's users, for the few headers whose definitions differ by
# platform (a socket handle's type).
function(ravo_module name folder)
  cmake_parse_arguments(ARG "" "" "DEPS;EXCLUDE" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS
       ${CMAKE_SOURCE_DIR}/${folder}/*.cpp
       ${CMAKE_SOURCE_DIR}/${folder}/${RAVO_PLATFORM}/*.cpp)
  foreach(excluded ${ARG_EXCLUDE})
    list(REMOVE_ITEM sources ${CMAKE_SOURCE_DIR}/${excluded})
  endforeach()
  add_library(${name} STATIC ${sources})
  ravo_target_defaults(${name})
  target_link_libraries(${name} PUBLIC ${ARG_DEPS})
  if(IS_DIRECTORY ${CMAKE_SOURCE_DIR}/${folder}/${RAVO_PLATFORM})
    target_include_directories(${name} PUBLIC ${CMAKE_SOURCE_DIR}/${folder}/${RAVO_PLATFORM})
  endif()
endfunction()
