#include "tools/configfile/Secret.h"

#include <utility>

#include "util/Wipe.h"

Secret::Secret(std::string&& text) : text_(std::move(text)) { util::WipeString(text); }

Secret::Secret(Secret&& other) noexcept : text_(std::move(other.text_)) {
  util::WipeString(other.text_);
}

Secret& Secret::operator=(Secret&& other) noexcept {
  if (this != &other) {
    util::WipeString(text_);
    text_ = std::move(other.text_);
    util::WipeString(other.text_);
  }
  return *this;
}

Secret::~Secret() { util::WipeString(text_); }
