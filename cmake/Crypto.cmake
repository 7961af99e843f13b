# The crypto library behind the cipher, one per build: OpenSSL's libcrypto, or libgcrypt
# where OpenSSL is not at hand (Debian packages no OpenSSL for mingw-w64). Both give the
# same format byte for byte. Sets CONFIGFILE_CRYPTO_TARGET (what to link) and
# CONFIGFILE_CRYPTO_SOURCES (the backend's sources, relative to the top directory).
if(WIN32)
  set(default_crypto gcrypt)
else()
  set(default_crypto openssl)
endif()
set(CONFIGFILE_CRYPTO ${default_crypto} CACHE STRING
  "Crypto library behind the cipher: openssl or gcrypt")
set_property(CACHE CONFIGFILE_CRYPTO PROPERTY STRINGS openssl gcrypt)

if(CONFIGFILE_CRYPTO STREQUAL "openssl")
  find_package(OpenSSL 3.0 REQUIRED COMPONENTS Crypto)
  set(CONFIGFILE_CRYPTO_TARGET OpenSSL::Crypto)
  set(CONFIGFILE_CRYPTO_SOURCES cipher/backend/OpenSsl.cpp)
elseif(CONFIGFILE_CRYPTO STREQUAL "gcrypt")
  list(APPEND CMAKE_MODULE_PATH ${CMAKE_CURRENT_LIST_DIR})
  find_package(Gcrypt 1.10 REQUIRED)
  set(CONFIGFILE_CRYPTO_TARGET Gcrypt::Gcrypt)
  if(WIN32)
    # On Windows the backend draws its random bytes from the system's generator.
    set_property(TARGET Gcrypt::Gcrypt APPEND PROPERTY INTERFACE_LINK_LIBRARIES bcrypt)
  endif()
  set(CONFIGFILE_CRYPTO_SOURCES cipher/backend/Gcrypt.cpp)
else()
  message(FATAL_ERROR "CONFIGFILE_CRYPTO is '${CONFIGFILE_CRYPTO}': openssl or gcrypt")
endif()
message(STATUS "Cipher backend: ${CONFIGFILE_CRYPTO}")
