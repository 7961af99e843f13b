// CDes: the cipher behind encrypted profile files. Each text is enciphered by itself,
// deterministically, under a key given as bytes of any length (the empty key included);
// the result is hexadecimal text that a profile file can hold as a name or a value.
//
// Despite the historical name, the cipher is AES-256-SIV (RFC 5297) under a key derived
// from the password bytes with scrypt; see Des.cpp and the README for the exact format.
// A text can be bound to a context (associated data: a list of byte strings, such as the
// names of the place where the text stands): it then deciphers only with that same context.
// The derivation costs about a tenth of a second and 32 MiB, once per key per process: the
// derived keys of the 16 keys used last stay cached. Keys of up to 64 bytes that differ only
// by trailing zero bytes derive the same working key (as under any HMAC-based derivation).
// All operations may be called from any thread at once, and in each the input may be the
// content of the very string that receives the result.
#ifndef CONFIGFILE_CIPHER_DES_H
#define CONFIGFILE_CIPHER_DES_H

#include <string>

#include "cipher/Crypto.h"
#include "cipher/ThreadKey.h"

class CDes {
 public:
  // Replaces `strHex` with the uppercase hexadecimal text of the encipherment of the
  // `nLength` bytes at `pBuffer` (zero bytes included) under the `nKeyLength` key bytes at
  // `pKey`, bound to `context` (each component counts by itself, an empty one too). The same
  // bytes under the same key and context give the same text in every process. Returns true;
  // false (and leaves `strHex` empty) only when the crypto library fails or the text has
  // INT_MAX bytes or more.
  static bool EncryptBufferToHex(const char* pBuffer, unsigned long nLength, const char* pKey,
                                 unsigned int nKeyLength, cipher::AssociatedData context,
                                 std::string& strHex);
  // The same with no context: such a text deciphers only with no context.
  static bool EncryptBufferToHex(const char* pBuffer, unsigned long nLength, const char* pKey,
                                 unsigned int nKeyLength, std::string& strHex);

  // Replaces `strOut` with the bytes whose encipherment under the key and `context` is the
  // zero-terminated hexadecimal text `pHex` (either case of letters). Returns false, and
  // leaves `strOut` empty, for text that no encipherment under this key and context gave
  // (not hexadecimal, too short, altered, enciphered under another key, in another context
  // or in another format version) and for a null `pHex`: bytes that fail authentication
  // never reach the caller.
  static bool DecryptBufferFromHex(const char* pHex, const char* pKey, unsigned int nKeyLength,
                                   cipher::AssociatedData context, std::string& strOut);
  // The same with no context.
  static bool DecryptBufferFromHex(const char* pHex, const char* pKey, unsigned int nKeyLength,
                                   std::string& strOut);

  // The same two under the calling thread's key already at hand (cipher::ThreadKeyOf and
  // the like), for callers that make several calls under one key: where the crypto library
  // can keep them (Siv::StartsSaveWork), the context's components but its last are taken in
  // once per thread and kept (ThreadKey::StartAfter). A key that could not be had fails as a
  // failing crypto library does.
  static bool EncryptBufferToHex(const char* pBuffer, unsigned long nLength, cipher::ThreadKey& key,
                                 cipher::AssociatedData context, std::string& strHex);
  static bool DecryptBufferFromHex(const char* pHex, cipher::ThreadKey& key,
                                   cipher::AssociatedData context, std::string& strOut);
};

#endif  // CONFIGFILE_CIPHER_DES_H
