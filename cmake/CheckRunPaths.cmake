# The test RunPaths: no program or library of the build tree (DIR) has an empty or relative
# entry in its run path (RUNPATH or RPATH), which the dynamic loader would take from the
# working directory: a program run in a directory that another user controls would load
# that user's libraries. READELF reads each file's dynamic section.
file(GLOB_RECURSE files LIST_DIRECTORIES false "${DIR}/*")
set(checked 0)
set(faults)
foreach(file IN LISTS files)
  # Executables have no extension here; libraries end in .so or .so.N...
  get_filename_component(name "${file}" NAME)
  if(file MATCHES "/(CMakeFiles|_CPack_Packages|Testing)/" OR
     NOT (name MATCHES "^[^.]+$" OR name MATCHES "\\.so(\\.[0-9]+)*$"))
    continue()
  endif()
  execute_process(COMMAND ${READELF} -d "${file}" RESULT_VARIABLE status
    OUTPUT_VARIABLE dynamic ERROR_QUIET)
  if(NOT status EQUAL 0 OR NOT dynamic MATCHES "Dynamic section")
    continue()  # not an ELF file, or linked statically
  endif()
  math(EXPR checked "${checked} + 1")
  string(REGEX MATCHALL "\\((RUNPATH|RPATH)\\)[^\n]*\\[[^]\n]*\\]" paths "${dynamic}")
  foreach(line IN LISTS paths)
    string(REGEX REPLACE ".*\\[(.*)\\]" "\\1" path "${line}")
    # Empty entries: an empty path, or a colon at either end or beside another.
    set(bad FALSE)
    if(path STREQUAL "" OR path MATCHES "^:|:$|::")
      set(bad TRUE)
    endif()
    string(REPLACE ":" ";" entries "${path}")
    foreach(entry IN LISTS entries)
      if(NOT entry MATCHES "^(/|\\$ORIGIN)")
        set(bad TRUE)
      endif()
    endforeach()
    if(bad)
      list(APPEND faults "${file}: [${path}]")
    endif()
  endforeach()
endforeach()
if(checked EQUAL 0)
  message(FATAL_ERROR "no program or library found in ${DIR}")
endif()
if(faults)
  list(JOIN faults "\n" faults)
  message(FATAL_ERROR "run paths with an empty or relative entry (the working directory):\n${faults}")
endif()
message(STATUS "${checked} programs and libraries: every run path entry absolute or $ORIGIN")
