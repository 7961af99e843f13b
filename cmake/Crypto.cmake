# The crypto libraries behind the cipher, chosen per build; every choice gives the same format
# byte for byte, which the known-answer tests pin.
# - CONFIGFILE_SIV: whose AES-SIV enciphers names and values. libgcrypt by default: its SIV
#   deciphers a short text from a reset handle about ten times faster than OpenSSL 3's from a
#   copied context (build/bench/siv_bench times both in one run); openssl is the option.
# - CONFIGFILE_CRYPTO: whose scrypt, HMAC and random bytes. OpenSSL's libcrypto on Linux:
#   libgcrypt ends the process when an allocation of its HMAC fails, where OpenSSL's fails
#   the call. libgcrypt where OpenSSL is not at hand (Debian packages no OpenSSL for
#   mingw-w64): the Windows build's.
# Sets CONFIGFILE_CRYPTO_TARGET (what to link: one target or two) and
# CONFIGFILE_CRYPTO_SOURCES (the backends' sources, relative to the top directory).
if(WIN32)
  set(default_crypto gcrypt)
else()
  set(default_crypto openssl)
endif()
set(CONFIGFILE_CRYPTO ${default_crypto} CACHE STRING
  "Crypto library of the cipher's scrypt, HMAC and random bytes: openssl or gcrypt")
set_property(CACHE CONFIGFILE_CRYPTO PROPERTY STRINGS openssl gcrypt)
set(CONFIGFILE_SIV gcrypt CACHE STRING "Crypto library of the cipher's AES-SIV: gcrypt or openssl")
set_property(CACHE CONFIGFILE_SIV PROPERTY STRINGS gcrypt openssl)

set(CONFIGFILE_CRYPTO_TARGET)
set(CONFIGFILE_CRYPTO_SOURCES)
foreach(part CRYPTO SIV)
  set(library ${CONFIGFILE_${part}})
  if(part STREQUAL "SIV")
    set(suffix Siv)
  else()
    set(suffix "")
  endif()
  if(library STREQUAL "openssl")
    find_package(OpenSSL 3.0 REQUIRED COMPONENTS Crypto)
    list(APPEND CONFIGFILE_CRYPTO_TARGET OpenSSL::Crypto)
    list(APPEND CONFIGFILE_CRYPTO_SOURCES cipher/backend/OpenSsl${suffix}.cpp)
  elseif(library STREQUAL "gcrypt")
    list(APPEND CMAKE_MODULE_PATH ${CMAKE_CURRENT_LIST_DIR})
    find_package(Gcrypt 1.10 REQUIRED)
    list(APPEND CONFIGFILE_CRYPTO_TARGET Gcrypt::Gcrypt)
    list(APPEND CONFIGFILE_CRYPTO_SOURCES cipher/backend/Gcrypt${suffix}.cpp)
  else()
    message(FATAL_ERROR "CONFIGFILE_${part} is '${library}': openssl or gcrypt")
  endif()
endforeach()
list(REMOVE_DUPLICATES CONFIGFILE_CRYPTO_TARGET)
if(WIN32)
  # On Windows the backend draws its random bytes from the system's generator.
  set_property(TARGET Gcrypt::Gcrypt APPEND PROPERTY INTERFACE_LINK_LIBRARIES bcrypt)
endif()
message(STATUS "Cipher backend: ${CONFIGFILE_CRYPTO}, its AES-SIV from ${CONFIGFILE_SIV}")
