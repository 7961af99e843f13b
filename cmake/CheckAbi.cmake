# The test AbiCompatibility (cmake/Abi.cmake): abidiff of the recorded ABI (BASELINE) against
# the built library (LIB), public types from HEADERS. Functions and variables added are left
# out of the comparison (--no-added-syms): they break no program built against the record.
# Any other difference fails. abidiff's exit status is a bit set (1 an error, 2 a usage
# error, 4 an ABI change, 8 a change it knows to be incompatible), and 8 alone is not enough:
# abidiff gives a moved virtual-table entry of a class in this library, or a data member
# added to it, as 4 only, while either breaks programs built against the record.
if(NOT ABIDIFF)
  message(FATAL_ERROR "abidiff not found: install the package abigail-tools")
endif()
if(NOT EXISTS "${BASELINE}")
  message(FATAL_ERROR "no ABI record ${BASELINE}: see README, \"ABI\"")
endif()
# abidiff leaves scratch files of its own in the temporary directory: a directory of this
# check's own serves, removed after it.
string(RANDOM LENGTH 12 scratch)
set(scratch "${CMAKE_CURRENT_BINARY_DIR}/abidiff-scratch-${scratch}")
file(MAKE_DIRECTORY "${scratch}")
set(ENV{TMPDIR} "${scratch}")
execute_process(COMMAND ${ABIDIFF} --no-added-syms --headers-dir2 ${HEADERS} ${BASELINE} ${LIB}
  RESULT_VARIABLE status OUTPUT_VARIABLE report ERROR_VARIABLE errors)
file(REMOVE_RECURSE "${scratch}")
if(NOT status MATCHES "^[0-9]+$")
  message(FATAL_ERROR "abidiff did not run: ${status}\n${errors}")
endif()
if(NOT status EQUAL 0)
  message(FATAL_ERROR "the library's ABI breaks programs built against ${BASELINE} "
    "(abidiff exit status ${status}):\n${report}${errors}")
endif()
message(STATUS "ABI compatible with ${BASELINE}\n${report}")
