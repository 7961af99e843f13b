# The Windows build: every DLL and program lands in one folder, where Windows looks for the
# DLLs that a program loads. The DLLs that the library loads are copied there and installed
# beside it: the compiler's runtime, which the library and its users share, and the DLLs
# behind the import libraries of the crypto library.
set(CMAKE_RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/bin)

set(runtime_dlls)
foreach(dll libstdc++-6.dll libgcc_s_seh-1.dll libwinpthread-1.dll)
  execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=${dll}
    OUTPUT_VARIABLE path OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(NOT IS_ABSOLUTE "${path}" OR NOT EXISTS "${path}")
    message(FATAL_ERROR "${CMAKE_CXX_COMPILER} knows no ${dll}")
  endif()
  list(APPEND runtime_dlls ${path})
endforeach()

# An import library names its DLL (dlltool --identify), which lies in bin/ beside its lib/.
get_target_property(crypto_libraries ${CONFIGFILE_CRYPTO_TARGET} IMPORTED_LOCATION)
get_target_property(crypto_dependencies ${CONFIGFILE_CRYPTO_TARGET} INTERFACE_LINK_LIBRARIES)
foreach(import_library IN LISTS crypto_libraries crypto_dependencies)
  if(NOT import_library MATCHES "\\.dll\\.a$")
    continue()
  endif()
  execute_process(COMMAND ${CMAKE_DLLTOOL} --identify ${import_library}
    OUTPUT_VARIABLE dll OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE rc)
  get_filename_component(lib_dir ${import_library} DIRECTORY)
  get_filename_component(path ${lib_dir}/../bin/${dll} ABSOLUTE)
  if(NOT rc EQUAL 0 OR NOT EXISTS "${path}")
    message(FATAL_ERROR "no DLL found for ${import_library} (${dll})")
  endif()
  list(APPEND runtime_dlls ${path})
endforeach()

file(COPY ${runtime_dlls} DESTINATION ${CMAKE_RUNTIME_OUTPUT_DIRECTORY})
install(FILES ${runtime_dlls} DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT runtime)
# `cmake --install --strip` strips what the project builds; these copies too (the C++
# runtime's DLL alone carries some 20 MB of debug information).
set(runtime_dll_names)
foreach(dll IN LISTS runtime_dlls)
  get_filename_component(name ${dll} NAME)
  list(APPEND runtime_dll_names ${name})
endforeach()
install(CODE "
  if(CMAKE_INSTALL_DO_STRIP)
    foreach(name ${runtime_dll_names})
      execute_process(COMMAND \"${CMAKE_STRIP}\" --strip-unneeded
        \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/\${name}\"
        COMMAND_ERROR_IS_FATAL ANY)
    endforeach()
  endif()" COMPONENT runtime)

# Whoever ships these DLLs ships their licences: each DLL's licence text, the copyright file
# of the Debian package that holds it, is installed beside it as <DLL>.copyright.txt (the
# GCC runtime's, with its library exception, mingw-w64's winpthread, libgcrypt's and
# libgpg-error's), and the full texts of the licences that those files name by their place
# on Debian, /usr/share/common-licenses/NAME, as licenses/NAME.txt.
set(licence_names)
foreach(dll IN LISTS runtime_dlls)
  file(REAL_PATH ${dll} real)
  execute_process(COMMAND dpkg-query --search ${real}
    OUTPUT_VARIABLE owner OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE rc)
  string(REGEX REPLACE "[:,].*" "" package "${owner}")
  set(copyright /usr/share/doc/${package}/copyright)
  if(NOT rc EQUAL 0 OR package STREQUAL "" OR NOT EXISTS ${copyright})
    message(FATAL_ERROR "no Debian package's copyright file found for ${real}, whose licence "
      "the installation carries")
  endif()
  get_filename_component(name ${dll} NAME)
  install(FILES ${copyright} DESTINATION ${CMAKE_INSTALL_BINDIR} RENAME ${name}.copyright.txt
    COMPONENT runtime)
  # A name ends before a full stop that ends a sentence: "GPL-3." names GPL-3.
  file(STRINGS ${copyright} lines REGEX "/usr/share/common-licenses/")
  string(REGEX MATCHALL "/usr/share/common-licenses/[A-Za-z0-9+_-]+(\\.[0-9]+)*" names "${lines}")
  foreach(licence IN LISTS names)
    string(REPLACE "/usr/share/common-licenses/" "" licence ${licence})
    list(APPEND licence_names ${licence})
  endforeach()
endforeach()
list(REMOVE_DUPLICATES licence_names)
foreach(licence IN LISTS licence_names)
  set(text /usr/share/common-licenses/${licence})
  if(NOT EXISTS ${text})
    message(FATAL_ERROR "${text}, which a runtime DLL's copyright file names, is missing")
  endif()
  file(REAL_PATH ${text} text)
  install(FILES ${text} DESTINATION ${CMAKE_INSTALL_BINDIR}/licenses RENAME ${licence}.txt
    COMPONENT runtime)
endforeach()
# The library's own licence stands beside it in the same way.
install(FILES ${PROJECT_SOURCE_DIR}/LICENSE DESTINATION ${CMAKE_INSTALL_BINDIR}
  RENAME libconfigfile.dll.copyright.txt COMPONENT runtime)
