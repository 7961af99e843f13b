#include "cipher/Wipe.h"

#include <openssl/crypto.h>

namespace cipher {

void WipeBytes(void* data, std::size_t size) { OPENSSL_cleanse(data, size); }

void WipeString(std::string& text) {
  text.resize(text.capacity());
  WipeBytes(text.data(), text.size());
  text.clear();
}

}  // namespace cipher
