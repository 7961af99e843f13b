# The ABI check (README, "ABI"): cmake/abi/libconfigfile.so.<soversion>.abi records the
# interface of the soname's first release (abidw, of the package abigail-tools); the test
# AbiCompatibility compares the built library against it with abidiff and fails on a change
# that breaks programs built against that release: a removed or changed function, a moved
# entry of a class's virtual table, a changed layout. Functions added are compatible.
# The target abi_baseline writes the record anew, for a deliberate soname bump.
if(WIN32 OR NOT BUILD_TESTING)
  return()
endif()

find_program(CONFIGFILE_ABIDW abidw)
find_program(CONFIGFILE_ABIDIFF abidiff)
set(CONFIGFILE_ABI_BASELINE ${PROJECT_SOURCE_DIR}/cmake/abi/libconfigfile.so.${PROJECT_VERSION_MAJOR}.abi)
# Types, not only symbols: the library's objects carry debug information (stripped from the
# package, as Debian strips its libraries).
foreach(target configfile_objects configfile_util)
  target_compile_options(${target} PRIVATE -g)
endforeach()
# Only the types of the public headers count.
set(CONFIGFILE_ABI_HEADERS ${PROJECT_SOURCE_DIR}/include)

add_test(NAME AbiCompatibility
  COMMAND ${CMAKE_COMMAND} -DABIDIFF=${CONFIGFILE_ABIDIFF} -DBASELINE=${CONFIGFILE_ABI_BASELINE}
    -DLIB=$<TARGET_FILE:configfile> -DHEADERS=${CONFIGFILE_ABI_HEADERS}
    -P ${PROJECT_SOURCE_DIR}/cmake/CheckAbi.cmake)

add_custom_target(abi_baseline
  COMMAND ${CONFIGFILE_ABIDW} --no-corpus-path --no-comp-dir-path --short-locs
    --headers-dir ${CONFIGFILE_ABI_HEADERS}
    --out-file ${CONFIGFILE_ABI_BASELINE} $<TARGET_FILE:configfile>
  DEPENDS configfile
  COMMENT "Recording the ABI of $<TARGET_FILE_NAME:configfile> in ${CONFIGFILE_ABI_BASELINE}"
  VERBATIM)

# The check's rule itself, on a small library of its own.
add_test(NAME AbiCheckRule
  COMMAND ${CMAKE_COMMAND} -DCXX=${CMAKE_CXX_COMPILER} -DABIDW=${CONFIGFILE_ABIDW}
    -DABIDIFF=${CONFIGFILE_ABIDIFF} -DCHECK=${PROJECT_SOURCE_DIR}/cmake/CheckAbi.cmake
    -DWORK=${PROJECT_BINARY_DIR}/abi-check-rule -P ${PROJECT_SOURCE_DIR}/tests/AbiCheckRule.cmake)
