# Finds libgcrypt (and libgpg-error, which it rests on); gives the imported target
# Gcrypt::Gcrypt and Gcrypt_VERSION. Searches CMAKE_FIND_ROOT_PATH when cross-compiling
# (Debian's libgcrypt-mingw-w64-dev lives under /usr/x86_64-w64-mingw32).
find_path(Gcrypt_INCLUDE_DIR gcrypt.h)
find_library(Gcrypt_LIBRARY NAMES gcrypt libgcrypt)
find_library(GpgError_LIBRARY NAMES gpg-error libgpg-error)

if(Gcrypt_INCLUDE_DIR)
  file(STRINGS "${Gcrypt_INCLUDE_DIR}/gcrypt.h" version_line
    REGEX "^#define GCRYPT_VERSION \"[0-9]+\\.[0-9]+\\.[0-9]+")
  string(REGEX REPLACE "^.*\"([0-9]+\\.[0-9]+\\.[0-9]+).*$" "\\1" Gcrypt_VERSION "${version_line}")
endif()

include(FindPackageHandleStandardArgs)
find_package_handle_standard_args(Gcrypt
  REQUIRED_VARS Gcrypt_LIBRARY GpgError_LIBRARY Gcrypt_INCLUDE_DIR
  VERSION_VAR Gcrypt_VERSION)

if(Gcrypt_FOUND AND NOT TARGET Gcrypt::Gcrypt)
  add_library(Gcrypt::Gcrypt UNKNOWN IMPORTED)
  set_target_properties(Gcrypt::Gcrypt PROPERTIES
    IMPORTED_LOCATION "${Gcrypt_LIBRARY}"
    INTERFACE_INCLUDE_DIRECTORIES "${Gcrypt_INCLUDE_DIR}"
    INTERFACE_LINK_LIBRARIES "${GpgError_LIBRARY}")
endif()
mark_as_advanced(Gcrypt_INCLUDE_DIR Gcrypt_LIBRARY GpgError_LIBRARY)
