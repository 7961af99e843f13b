# Run by CPack after it has built the Debian packages (CPACK_POST_BUILD_SCRIPTS): gives the
# library's package what CPack's Debian generator cannot say itself.
# - No postinst and postrm: CPack writes ldconfig calls into them for any shared library
#   under /usr/lib, which the package's ldconfig trigger (cmake/debian/triggers) does for it.
# - Multi-Arch: same: the library sits in the multiarch directory, so the packages of
#   several architectures install side by side.
# - shlibs: programs built against it need the version that introduced its interface
#   (CPACK_CONFIGFILE_ABI_VERSION), not the exact version they were built with.
foreach(deb IN LISTS CPACK_PACKAGE_FILES)
  get_filename_component(name "${deb}" NAME)
  if(NOT name MATCHES "^${CPACK_DEBIAN_RUNTIME_PACKAGE_NAME}_.*\\.deb$")
    continue()
  endif()
  set(tree "${CPACK_TOPLEVEL_DIRECTORY}/finish-${CPACK_DEBIAN_RUNTIME_PACKAGE_NAME}")
  file(REMOVE_RECURSE "${tree}")
  execute_process(COMMAND dpkg-deb --raw-extract "${deb}" "${tree}" COMMAND_ERROR_IS_FATAL ANY)
  file(REMOVE "${tree}/DEBIAN/postinst" "${tree}/DEBIAN/postrm")
  file(READ "${tree}/DEBIAN/control" control)
  string(REGEX REPLACE "(^|\n)(Architecture: [^\n]*\n)" "\\1\\2Multi-Arch: same\n" control "${control}")
  if(NOT control MATCHES "\nMulti-Arch: same\n")
    message(FATAL_ERROR "no Architecture field in ${deb}")
  endif()
  file(WRITE "${tree}/DEBIAN/control" "${control}")
  file(WRITE "${tree}/DEBIAN/shlibs"
    "libconfigfile 1 ${CPACK_DEBIAN_RUNTIME_PACKAGE_NAME} (>= ${CPACK_CONFIGFILE_ABI_VERSION})\n")
  execute_process(COMMAND dpkg-deb --root-owner-group -Zgzip --build "${tree}" "${deb}"
    OUTPUT_QUIET COMMAND_ERROR_IS_FATAL ANY)
  file(REMOVE_RECURSE "${tree}")
endforeach()
