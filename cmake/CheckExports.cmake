# Fails unless every symbol the shared library LIB exports belongs to CConfigFile,
# CCryptConfigFile or the default-password setting (their vtables and type info included),
# to the batch of edits CConfigFileBatch, is the whole-file replacement ReplaceConfigFile
# (POSIX systems only), is one of the two functions of the thread's last outcome or a function
# of the C interface, and unless each name added after the first release is exported.
# An ELF library is read with nm; a DLL's export table with OBJDUMP (objdump -p), its names
# demangled with c++filt.
if(LIB MATCHES "\\.dll$")
  execute_process(COMMAND "${OBJDUMP}" -p "${LIB}" COMMAND c++filt
    OUTPUT_VARIABLE out RESULTS_VARIABLE rc)
  if(NOT rc STREQUAL "0;0")
    message(FATAL_ERROR "objdump -p | c++filt failed on ${LIB}")
  endif()
  # The names follow "[Ordinal/Name Pointer] Table", one "[ N] name" line each.
  string(FIND "${out}" "[Ordinal/Name Pointer] Table" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "no symbols exported from ${LIB}")
  endif()
  string(SUBSTRING "${out}" ${at} -1 out)
  string(REGEX MATCHALL "\n[ \t]*\\[ *[0-9]+\\] [^\n]+" entries "${out}")
  set(symbols "")
  foreach(entry IN LISTS entries)
    string(REGEX REPLACE "^\n[ \t]*\\[ *[0-9]+\\] " "" name "${entry}")
    string(APPEND symbols "${name}\n")
  endforeach()
else()
  execute_process(COMMAND nm -DC --defined-only "${LIB}" OUTPUT_VARIABLE out RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "nm failed on ${LIB}")
  endif()
  set(symbols "")
  string(REPLACE "\n" ";" lines "${out}")
  foreach(line IN LISTS lines)
    if(line STREQUAL "" OR line MATCHES "^[0-9a-f]+ A ")
      continue()  # the version node itself
    endif()
    string(REGEX REPLACE "^[0-9a-f]+ [A-Za-z] " "" symbol "${line}")
    string(REGEX REPLACE "@@?[A-Za-z0-9_.]+$" "" symbol "${symbol}")
    string(APPEND symbols "${symbol}\n")
  endforeach()
endif()

string(REPLACE "\n" ";" symbols "${symbols}")
set(allowed "^(vtable for |typeinfo for |typeinfo name for )?(CConfigFile|CCryptConfigFile)(::|$)|^g_strDefaultPassword\\[abi:cxx11\\]\\(\\)$|^g_strDefaultPassword\\(\\)$|^ReplaceConfigFile\\(std::")
# The names added after the first release, each of which must be there, as a pattern.
set(added "^CConfigFileBatch::" "^CConfigFile::ReadBool\\(" "^CConfigFile::WriteBool\\("
  "^CConfigFile::ReadInteger64\\(" "^CConfigFile::WriteInteger64\\(" "^CConfigFile::ReadDouble\\("
  "^CConfigFile::WriteDouble\\(" "^CConfigFile::ChangeStamp\\(" "^CConfigFile::WaitForChange\\("
  "^ConfigFileLastError\\(\\)$" "^ConfigFileLastErrorText(\\[abi:cxx11\\])?\\(\\)$")
foreach(name cf_open cf_close cf_free cf_read_string cf_write_string cf_read_int cf_write_int
    cf_read_bool cf_write_bool cf_read_int64 cf_write_int64 cf_read_double cf_write_double
    cf_delete_key cf_erase_section cf_update_file cf_value_exists cf_section_exists
    cf_read_section cf_read_sections cf_read_section_values cf_last_error cf_last_error_text)
  list(APPEND added "^${name}$")
endforeach()
list(JOIN added "|" added_any)
string(APPEND allowed "|${added_any}")
set(count 0)
foreach(symbol IN LISTS symbols)
  if(symbol STREQUAL "")
    continue()
  endif()
  if(NOT symbol MATCHES "${allowed}")
    message(SEND_ERROR "unexpected export: ${symbol}")
  endif()
  math(EXPR count "${count} + 1")
endforeach()
if(count EQUAL 0)
  message(FATAL_ERROR "no symbols exported from ${LIB}")
endif()
foreach(pattern IN LISTS added)
  set(found FALSE)
  foreach(symbol IN LISTS symbols)
    if(symbol MATCHES "${pattern}")
      set(found TRUE)
    endif()
  endforeach()
  if(NOT found)
    message(SEND_ERROR "not exported: ${pattern}")
  endif()
endforeach()
message(STATUS "${count} symbols exported, all of CConfigFile, CCryptConfigFile, CConfigFileBatch, g_strDefaultPassword, ReplaceConfigFile, the last outcome and the C interface")
