# cmake -DINPUT=FILE -DOUTPUT=FILE.gz -P Gzip.cmake: compresses as Debian wants files under
# /usr/share/doc and /usr/share/man: at the best level, with no name and no time inside.
execute_process(COMMAND gzip -9 -n -c "${INPUT}" OUTPUT_FILE "${OUTPUT}" RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  file(REMOVE "${OUTPUT}")
  message(FATAL_ERROR "gzip ${INPUT}: ${result}")
endif()
