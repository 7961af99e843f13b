/*
 * Wipes a string's whole buffer, then empties it.
 */
#include "cipher/Wipe.h"

namespace cipher {

void WipeString(std::string& text) {
  // Reaches leftovers past the end without reallocating.
  text.resize(text.capacity());
  WipeBytes(text.data(), text.size());
  text.clear();
}

}  // namespace cipher
