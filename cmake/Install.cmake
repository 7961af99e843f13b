# Installation and packages. Three components, each a Debian package of its own:
# - runtime (libconfigfile1): the shared library and its soname link;
# - development (libconfigfile-dev): the headers, the .so link, the CMake package and the
#   pkg-config file;
# - tool (configfile): the command-line tool, its man page and its bash completion.
# Each package carries its copyright file and changelog under share/doc/<package>.
include(CMakePackageConfigHelpers)

install(TARGETS configfile EXPORT ConfigFileTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT runtime NAMELINK_COMPONENT development
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT runtime
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT development
  FILE_SET HEADERS DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} COMPONENT development)

set(CONFIGFILE_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/ConfigFile)
install(EXPORT ConfigFileTargets NAMESPACE ConfigFile:: DESTINATION ${CONFIGFILE_CMAKE_DIR}
  COMPONENT development)
configure_package_config_file(cmake/ConfigFileConfig.cmake.in
  ${PROJECT_BINARY_DIR}/ConfigFileConfig.cmake INSTALL_DESTINATION ${CONFIGFILE_CMAKE_DIR})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/ConfigFileConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/ConfigFileConfig.cmake
  ${PROJECT_BINARY_DIR}/ConfigFileConfigVersion.cmake
  DESTINATION ${CONFIGFILE_CMAKE_DIR} COMPONENT development)

# The pkg-config file names the prefix it is installed under, as an absolute, normal path:
# it is written at installation (`cmake --install --prefix`, a package's /usr), by a script
# made here.
configure_file(cmake/InstallPkgConfig.cmake.in ${PROJECT_BINARY_DIR}/InstallPkgConfig.cmake @ONLY)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
  ${PROJECT_SOURCE_DIR}/cmake/configfile.pc.in)
install(SCRIPT ${PROJECT_BINARY_DIR}/InstallPkgConfig.cmake COMPONENT development)

# The Windows build has the library alone: no tool, no Debian packages.
if(WIN32)
  return()
endif()

install(TARGETS configfile_tool RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT tool)
# lintian counts a library fortified only by the checked calls it knows, of which this one
# makes none (the override says why).
install(FILES cmake/debian/libconfigfile1.lintian-overrides
  DESTINATION ${CMAKE_INSTALL_DATADIR}/lintian/overrides RENAME libconfigfile1 COMPONENT runtime)
# Under /usr the library is where the dynamic linker looks, and a package must not carry a
# search path of its own; elsewhere the tool finds the library beside it (its RUNPATH).
install(CODE "
  if(CMAKE_INSTALL_PREFIX STREQUAL \"/usr\")
    file(RPATH_REMOVE FILE \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/$<TARGET_FILE_NAME:configfile_tool>\")
  endif()" COMPONENT tool)
set(CONFIGFILE_COMPLETION ${PROJECT_SOURCE_DIR}/tools/configfile/configfile.bash-completion)
if(EXISTS ${CONFIGFILE_COMPLETION})
  install(FILES ${CONFIGFILE_COMPLETION} RENAME configfile
    DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions COMPONENT tool)
endif()

set(CONFIGFILE_PACKAGE_CONTACT "configfile developers <configfile@example.org>" CACHE STRING
  "Maintainer of the Debian packages, as \"Name <address>\"")
set(CONFIGFILE_PACKAGES libconfigfile1 libconfigfile-dev configfile)
set(CONFIGFILE_PACKAGE_COMPONENTS runtime development tool)

# The packages' changelog: the entries of cmake/debian/changelog.in down from this version's,
# which must be there (a release's entry is written with its CHANGELOG.md section, and may
# come before the version is raised to it).
set(changelog_in ${PROJECT_SOURCE_DIR}/cmake/debian/changelog.in)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${changelog_in})
file(READ ${changelog_in} rest)
set(changelog "")
while(NOT rest STREQUAL "")
  if(NOT rest MATCHES "^configfile \\(([^)\n]+)\\)")
    message(FATAL_ERROR "${changelog_in}: an entry must start with \"configfile (VERSION)\"")
  endif()
  set(version ${CMAKE_MATCH_1})
  string(FIND "${rest}" "\nconfigfile (" next)
  if(next EQUAL -1)
    set(entry "${rest}")
    set(rest "")
  else()
    math(EXPR next "${next} + 1")
    string(SUBSTRING "${rest}" 0 ${next} entry)
    string(SUBSTRING "${rest}" ${next} -1 rest)
  endif()
  if(changelog STREQUAL "" AND version VERSION_EQUAL PROJECT_VERSION)
    set(changelog "${entry}")
  elseif(NOT changelog STREQUAL "")
    string(APPEND changelog "${entry}")
  endif()
endwhile()
if(changelog STREQUAL "")
  message(FATAL_ERROR "${changelog_in} has no entry for version ${PROJECT_VERSION}")
endif()
string(REGEX REPLACE "\n+$" "\n" changelog "${changelog}")
file(CONFIGURE OUTPUT ${PROJECT_BINARY_DIR}/package/changelog CONTENT "${changelog}" @ONLY)

# Man page and changelogs go in gzipped, as Debian has them.
set(gzipped)
foreach(file IN ITEMS tools/configfile/configfile.1 package/changelog)
  get_filename_component(name ${file} NAME)
  if(file MATCHES "^package/")
    set(input ${PROJECT_BINARY_DIR}/${file})
  else()
    set(input ${PROJECT_SOURCE_DIR}/${file})
  endif()
  add_custom_command(OUTPUT ${PROJECT_BINARY_DIR}/package/${name}.gz
    COMMAND ${CMAKE_COMMAND} -DINPUT=${input} -DOUTPUT=${PROJECT_BINARY_DIR}/package/${name}.gz
      -P ${PROJECT_SOURCE_DIR}/cmake/Gzip.cmake
    DEPENDS ${input} ${PROJECT_SOURCE_DIR}/cmake/Gzip.cmake VERBATIM)
  list(APPEND gzipped ${PROJECT_BINARY_DIR}/package/${name}.gz)
endforeach()
add_custom_target(configfile_gzipped ALL DEPENDS ${gzipped})
install(FILES ${PROJECT_BINARY_DIR}/package/configfile.1.gz
  DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT tool)
foreach(package component IN ZIP_LISTS CONFIGFILE_PACKAGES CONFIGFILE_PACKAGE_COMPONENTS)
  install(FILES cmake/debian/copyright ${PROJECT_BINARY_DIR}/package/changelog.gz
    DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/${package} COMPONENT ${component})
endforeach()

set(CPACK_PACKAGE_NAME configfile)
set(CPACK_PACKAGE_VENDOR "configfile developers")
set(CPACK_PACKAGE_CONTACT "${CONFIGFILE_PACKAGE_CONTACT}")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
# Empty: each package's synopsis is the first line of its component's description.
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "")
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_COMPONENTS_ALL ${CONFIGFILE_PACKAGE_COMPONENTS})
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
# The tool's dependency on the library comes from the component's, with the exact version;
# dpkg-shlibdeps finds the library for it in the build tree.
set(CPACK_DEBIAN_ENABLE_COMPONENT_DEPENDS ON)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${PROJECT_BINARY_DIR}/${CMAKE_INSTALL_LIBDIR})
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)

set(CPACK_COMPONENT_RUNTIME_DESCRIPTION "access to plain and encrypted INI profile files - library
The configfile library gives the modules of an application serialised, typed,
thread-safe access to configuration files in the sectioned profile (INI)
format: the class CConfigFile for plain files, and CCryptConfigFile for files
whose every name and value is enciphered under a password.")
set(CPACK_DEBIAN_RUNTIME_PACKAGE_NAME libconfigfile1)
set(CPACK_DEBIAN_RUNTIME_PACKAGE_SECTION libs)
set(CPACK_DEBIAN_RUNTIME_PACKAGE_CONTROL_EXTRA ${PROJECT_SOURCE_DIR}/cmake/debian/triggers)
# The version that introduced the library's interface: its shlibs ask for it or later. A
# release that adds to the interface raises it to its own version; one that breaks it bumps
# the soname (README, "ABI").
set(CPACK_CONFIGFILE_ABI_VERSION 1.1.0)
# The ldconfig calls out, Multi-Arch and shlibs in (FinishPackages.cmake).
set(CPACK_POST_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/cmake/debian/FinishPackages.cmake)

set(CPACK_COMPONENT_DEVELOPMENT_DESCRIPTION "access to plain and encrypted INI profile files - development files
The headers of the configfile library, its CMake package
(find_package(ConfigFile)) and its pkg-config file, for building programs
against libconfigfile1.")
set(CPACK_COMPONENT_DEVELOPMENT_DEPENDS runtime)
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_NAME libconfigfile-dev)
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_SECTION libdevel)

set(CPACK_COMPONENT_TOOL_DESCRIPTION "command-line tool for plain and encrypted INI profile files
configfile reads, writes, lists, checks and converts the profile files of the
configfile library, plain and encrypted, for administrators and scripts.")
set(CPACK_COMPONENT_TOOL_DEPENDS runtime)
set(CPACK_DEBIAN_TOOL_PACKAGE_NAME configfile)
set(CPACK_DEBIAN_TOOL_PACKAGE_SECTION utils)

include(CPack)
