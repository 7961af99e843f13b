# Starts WRITERS processes of WRITER (run through EMULATOR, if any) on FILE at once, each
# writing COUNT keys of its own, then checks that the file holds them all.
file(REMOVE "${FILE}")
set(commands)
set(names)
foreach(i RANGE 1 ${WRITERS})
  # One pipeline: CMake starts its commands together; none reads its input.
  list(APPEND commands COMMAND ${EMULATOR} "${WRITER}" write "${FILE}" writer${i} ${COUNT})
  list(APPEND names writer${i})
endforeach()
execute_process(${commands} RESULTS_VARIABLE results)
execute_process(COMMAND ${EMULATOR} "${WRITER}" check "${FILE}" ${COUNT} ${names}
  RESULT_VARIABLE checked)
file(REMOVE "${FILE}")
foreach(result IN LISTS results)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "a writer failed (${results})")
  endif()
endforeach()
if(NOT checked EQUAL 0)
  message(FATAL_ERROR "the file lost writes (${checked})")
endif()
