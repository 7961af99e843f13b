# The rule of the ABI check (cmake/CheckAbi.cmake) on a small library of its own: against the
# record of its first form, functions added pass; a moved virtual-table entry, a grown class
# and a removed function fail. Run by CTest as AbiCheckRule, with CXX, ABIDW, ABIDIFF, CHECK
# (cmake/CheckAbi.cmake) and WORK (a scratch directory) set.
file(REMOVE_RECURSE "${WORK}")
file(MAKE_DIRECTORY "${WORK}/include")

# The class's forms: the first, and one changed each way. @MEMBERS@ and @DEFINITIONS@ fill
# the header and the source.
set(first_members "virtual int First(); virtual int Second(); int m_value = 0;")
set(first_definitions "int Shape::First() { return 1; } int Shape::Second() { return 2; }")
set(added_members "virtual int First(); virtual int Second(); int Third() const; int m_value = 0;")
set(added_definitions "${first_definitions} int Shape::Third() const { return 3; }")
set(moved_members "virtual int Second(); virtual int First(); int m_value = 0;")
set(moved_definitions "${first_definitions}")
set(grown_members "virtual int First(); virtual int Second(); int m_value = 0; long m_more = 0;")
set(grown_definitions "${first_definitions}")
set(removed_members "virtual int First(); int m_value = 0;")
set(removed_definitions "int Shape::First() { return 1; }")

# The ABI tools leave scratch files of their own in the temporary directory: one under WORK
# serves.
file(REMOVE_RECURSE "${WORK}/tmp")
file(MAKE_DIRECTORY "${WORK}/tmp")
set(ENV{TMPDIR} "${WORK}/tmp")

function(build_form form)
  set(dir "${WORK}/${form}")
  file(MAKE_DIRECTORY "${dir}/include")
  file(WRITE "${dir}/include/Shape.h"
    "class __attribute__((visibility(\"default\"))) Shape {\n public:\n  virtual ~Shape();\n  "
    "${${form}_members}\n};\n")
  file(WRITE "${dir}/Shape.cpp"
    "#include \"Shape.h\"\nShape::~Shape() = default;\n${${form}_definitions}\n")
  execute_process(COMMAND ${CXX} -g -O2 -shared -fPIC -I${dir}/include -o ${dir}/libshape.so
      ${dir}/Shape.cpp
    RESULT_VARIABLE status ERROR_VARIABLE errors)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "cannot build the ${form} form: ${errors}")
  endif()
endfunction()

set(forms first added moved grown removed)
foreach(form IN LISTS forms)
  build_form(${form})
endforeach()
execute_process(COMMAND ${ABIDW} --no-corpus-path --no-comp-dir-path --short-locs
  --headers-dir ${WORK}/first/include
  --out-file ${WORK}/shape.abi ${WORK}/first/libshape.so COMMAND_ERROR_IS_FATAL ANY)

set(failures)
set(fails 0 0 1 1 1)
foreach(form expected IN ZIP_LISTS forms fails)
  execute_process(COMMAND ${CMAKE_COMMAND} -DABIDIFF=${ABIDIFF} -DBASELINE=${WORK}/shape.abi
      -DLIB=${WORK}/${form}/libshape.so -DHEADERS=${WORK}/${form}/include -P ${CHECK}
    RESULT_VARIABLE status OUTPUT_QUIET ERROR_QUIET)
  if(status EQUAL 0)
    set(failed 0)
  else()
    set(failed 1)
  endif()
  if(NOT failed EQUAL expected)
    list(APPEND failures "${form}: the check failed: ${failed}, expected: ${expected}")
  endif()
endforeach()
file(REMOVE_RECURSE "${WORK}")
if(failures)
  list(JOIN failures "\n" failures)
  message(FATAL_ERROR "the ABI check's rule does not hold:\n${failures}")
endif()
message(STATUS "ABI check: functions added pass; a moved virtual, a grown class, a removed function fail")
