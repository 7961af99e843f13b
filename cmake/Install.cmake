# Installation: the library, its public headers, a CMake package, a pkg-config file, and a
# Debian package through CPack.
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

# The pkg-config file finds the prefix from its own place, so that it holds wherever the
# files end up: `cmake --install --prefix`, or a package installed under /usr.
string(REGEX REPLACE "[^/]+" ".." CONFIGFILE_PC_TO_PREFIX "${CMAKE_INSTALL_LIBDIR}/pkgconfig")
configure_file(cmake/configfile.pc.in ${PROJECT_BINARY_DIR}/configfile.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/configfile.pc
  DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig COMPONENT development)

set(CPACK_PACKAGE_NAME configfile)
set(CPACK_PACKAGE_VENDOR "configfile developers")
set(CPACK_PACKAGE_CONTACT "configfile developers <configfile@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${PROJECT_DESCRIPTION}")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_GENERATOR DEB)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION libs)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
include(CPack)
