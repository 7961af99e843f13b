# Compiles a source that includes configfile/ConfigFileEdit.h under each standard of
# STANDARDS_BELOW ("flag;flag"), each of which must fail with the header's own #error, and
# under STANDARD (C++17), which must compile: the failures are the header's check, not a
# missing path.
# Usage: cmake -DCXX=... -DINCLUDES="dir;dir" -DSTANDARD=-std=c++17
#          -DSTANDARDS_BELOW="-std=c++11;-std=c++14" -DWORK=dir -P HeaderStandard.cmake
file(MAKE_DIRECTORY ${WORK})
set(source ${WORK}/includes_configfile_edit.cpp)
file(WRITE ${source} "#include \"configfile/ConfigFileEdit.h\"\nint main() { return 0; }\n")
set(include_flags)
foreach(dir IN LISTS INCLUDES)
  list(APPEND include_flags -I${dir})
endforeach()
foreach(flag IN LISTS STANDARDS_BELOW)
  execute_process(COMMAND ${CXX} ${flag} -fsyntax-only ${include_flags} ${source}
    RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
  if(rc EQUAL 0)
    message(FATAL_ERROR "configfile/ConfigFileEdit.h compiled with ${flag}")
  endif()
  if(NOT out MATCHES "#error \"configfile/ConfigFileEdit.h needs C\\+\\+17")
    message(FATAL_ERROR "with ${flag}, no #error of configfile/ConfigFileEdit.h, but:\n${out}")
  endif()
  # The #error alone: nothing of what the header would declare is complained of after it.
  if(out MATCHES "optional|ConfigFileEdit[^.]|ReplaceConfigFile")
    message(FATAL_ERROR "with ${flag}, more errors than the #error:\n${out}")
  endif()
endforeach()
execute_process(COMMAND ${CXX} ${STANDARD} -fsyntax-only ${include_flags} ${source}
  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "configfile/ConfigFileEdit.h did not compile with ${STANDARD}:\n${out}")
endif()
