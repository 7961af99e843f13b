# The C++ and C examples of README.md, as given: each ```cpp block there is a whole program,
# and so is each ```c block, taken out at configure time (again whenever README.md changes),
# built with the project's warnings (a C block as C99, by the C compiler) and run in a
# scratch directory of the build tree as the test ReadmeExample<N> (ReadmeCExample<N>). An
# example that includes configfile/ConfigFileEdit.h is POSIX-only, as that header is.
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/README.md)

# The examples of one language: the blocks that open with ````fence`, each built from
# readme/<prefix><N>.<extension> and run as the test <test><N>.
function(add_readme_examples fence prefix extension test)
  file(READ ${PROJECT_SOURCE_DIR}/README.md readme)
  set(fence_open "```${fence}\n")
  set(fence_close "\n```\n")
  set(number 0)
  while(TRUE)
    string(FIND "${readme}" "${fence_open}" start)
    if(start EQUAL -1)
      break()
    endif()
    string(LENGTH "${fence_open}" skip)
    math(EXPR start "${start} + ${skip}")
    string(SUBSTRING "${readme}" ${start} -1 readme)
    string(FIND "${readme}" "${fence_close}" end)
    if(end EQUAL -1)
      message(FATAL_ERROR "README.md: a ```${fence} block without its end")
    endif()
    string(SUBSTRING "${readme}" 0 ${end} code)
    string(SUBSTRING "${readme}" ${end} -1 readme)
    math(EXPR number "${number} + 1")
    if(WIN32 AND code MATCHES "configfile/ConfigFileEdit\\.h")
      continue()
    endif()

    set(name ${prefix}${number})
    set(source ${CMAKE_CURRENT_BINARY_DIR}/readme/${name}.${extension})
    # Written only when it changed, so that configuring again rebuilds nothing.
    file(CONFIGURE OUTPUT ${source} CONTENT "${code}\n" @ONLY)
    add_executable(${name} ${source})
    if(extension STREQUAL "c")
      set_target_properties(${name} PROPERTIES C_STANDARD 99 C_STANDARD_REQUIRED ON
        C_EXTENSIONS OFF)
    endif()
    target_link_libraries(${name} PRIVATE configfile configfile_warnings)
    set(work ${CMAKE_CURRENT_BINARY_DIR}/readme/${prefix}work${number})
    file(MAKE_DIRECTORY ${work})
    add_test(NAME ${test}${number} COMMAND ${CMAKE_CROSSCOMPILING_EMULATOR} $<TARGET_FILE:${name}>
      WORKING_DIRECTORY ${work})
    set_tests_properties(${test}${number} PROPERTIES ENVIRONMENT "MYAPP_PASSWORD=readme example")
  endwhile()
  if(number EQUAL 0)
    message(FATAL_ERROR "README.md: no ```${fence} block found")
  endif()
endfunction()

add_readme_examples(cpp readme_example cpp ReadmeExample)
add_readme_examples(c readme_c_example c ReadmeCExample)
