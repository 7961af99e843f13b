# The project's warnings, in one place: every target of the project links configfile_warnings
# (PRIVATE: a consumer of the installed library gets none of them), and
# configfile_check_warnings() at the end of the configuration fails on any target that does
# not. CONFIGFILE_WERROR turns every warning into an error, as CI builds.
option(CONFIGFILE_WERROR "Treat compiler warnings as errors" OFF)

add_library(configfile_warnings INTERFACE)
target_compile_options(configfile_warnings INTERFACE -Wall -Wextra -Wpedantic
  $<$<BOOL:${CONFIGFILE_WERROR}>:-Werror>)
# GCC's flow analysis under the sanitizers' instrumentation reports values that are set as
# "may be used uninitialized" (GCC 12: inside libstdc++'s std::regex, whose states hold a
# std::function). There it stays a warning; the build without sanitizers, which CI makes
# too, still fails on it.
if(CONFIGFILE_WERROR AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_FLAGS MATCHES "-fsanitize=")
  target_compile_options(configfile_warnings INTERFACE -Wno-error=maybe-uninitialized)
endif()

# CONFIGFILE_THREAD_SAFETY (clang only): clang's -Wthread-safety on the library's own sources
# (configfile_objects and configfile_util), which checks their GUARDED_BY, REQUIRES, ACQUIRE
# and RELEASE annotations (util/ThreadAnnotations.h). Tests and benchmarks take locks in ways
# the analysis cannot follow, and are left out.
option(CONFIGFILE_THREAD_SAFETY "Check the lock annotations with clang's -Wthread-safety" OFF)
if(CONFIGFILE_THREAD_SAFETY)
  if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    message(FATAL_ERROR "CONFIGFILE_THREAD_SAFETY needs clang (CMAKE_CXX_COMPILER=clang++)")
  endif()
  set(configfile_library_targets configfile_objects configfile_util)
  target_compile_options(configfile_warnings INTERFACE
    "$<$<IN_LIST:$<TARGET_PROPERTY:NAME>,${configfile_library_targets}>:-Wthread-safety>")
endif()

# Fails the configuration when a target that compiles sources of this project, in any of its
# directories, does not link configfile_warnings. Directories from elsewhere (the GoogleTest
# sources that a cross build compiles) keep their own warnings.
function(configfile_check_warnings directory)
  get_property(targets DIRECTORY ${directory} PROPERTY BUILDSYSTEM_TARGETS)
  foreach(target IN LISTS targets)
    get_target_property(type ${target} TYPE)
    if(type MATCHES "^(EXECUTABLE|STATIC_LIBRARY|SHARED_LIBRARY|MODULE_LIBRARY|OBJECT_LIBRARY)$")
      get_target_property(libraries ${target} LINK_LIBRARIES)
      if(NOT "configfile_warnings" IN_LIST libraries)
        message(FATAL_ERROR "target ${target} (${directory}) does not link configfile_warnings")
      endif()
    endif()
  endforeach()
  get_property(subdirectories DIRECTORY ${directory} PROPERTY SUBDIRECTORIES)
  foreach(subdirectory IN LISTS subdirectories)
    cmake_path(IS_PREFIX PROJECT_SOURCE_DIR "${subdirectory}" NORMALIZE inside)
    if(inside)
      configfile_check_warnings(${subdirectory})
    endif()
  endforeach()
endfunction()
