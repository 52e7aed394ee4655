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
# platform subfolder); a folder without sources yet becomes an interface
# library so that dependents still link. The platform subfolder is also an
# include directory of the module's users, for the few headers whose
# definitions differ by platform (a socket handle's type).
function(ravo_module name folder)
  cmake_parse_arguments(ARG "" "" "DEPS;EXCLUDE" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS
       ${CMAKE_SOURCE_DIR}/${folder}/*.cpp
       ${CMAKE_SOURCE_DIR}/${folder}/${RAVO_PLATFORM}/*.cpp)
  foreach(excluded ${ARG_EXCLUDE})
    list(REMOVE_ITEM sources ${CMAKE_SOURCE_DIR}/${excluded})
  endforeach()
  set(platform_headers ${CMAKE_SOURCE_DIR}/${folder}/${RAVO_PLATFORM})
  if(sources)
    add_library(${name} STATIC ${sources})
    ravo_target_defaults(${name})
    target_link_libraries(${name} PUBLIC ${ARG_DEPS})
    if(IS_DIRECTORY ${platform_headers})
      target_include_directories(${name} PUBLIC ${platform_headers})
    endif()
  else()
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${CMAKE_SOURCE_DIR})
    target_link_libraries(${name} INTERFACE ${ARG_DEPS})
  endif()
endfunction()
