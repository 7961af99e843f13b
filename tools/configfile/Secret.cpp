/*
 * Zeroes password bytes in place, and wipes the source string after a secret moves out of it.
 */
#include "tools/configfile/Secret.h"

#include <utility>

void WipeBytes(void* data, std::size_t size) {
  volatile unsigned char* p = static_cast<volatile unsigned char*>(data);
  while (size-- > 0) *p++ = 0;
}

void WipeString(std::string& text) {
  // Resizing to the capacity does not reallocate, and brings leftover bytes past the old end under
  // the wipe.
  text.resize(text.capacity());
  WipeBytes(text.data(), text.size());
  text.clear();
}

Secret::Secret(std::string&& text) : text_(std::move(text)) { WipeString(text); }

Secret::Secret(Secret&& other) noexcept : text_(std::move(other.text_)) { WipeString(other.text_); }

Secret& Secret::operator=(Secret&& other) noexcept {
  if (this != &other) {
    // The move may free this buffer, so it is wiped first.
    WipeString(text_);
    text_ = std::move(other.text_);
    WipeString(other.text_);
  }
  return *this;
}

Secret::~Secret() { WipeString(text_); }
