# Writes FILE with EXCHANGE (run through EMULATOR, if any), then checks it with the same.
file(REMOVE "${FILE}")
foreach(mode write check)
  execute_process(COMMAND ${EMULATOR} "${EXCHANGE}" ${mode} "${FILE}" RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "crypt_exchange ${mode} failed (${rc})")
  endif()
endforeach()
file(REMOVE "${FILE}")
