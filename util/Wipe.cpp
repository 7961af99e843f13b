#include "util/Wipe.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <string.h>
#endif

namespace util {

// The system's own wiping call, which the compiler may not leave out as a dead store.
void WipeBytes(void* data, std::size_t size) {
#ifdef _WIN32
  SecureZeroMemory(data, size);
#else
  explicit_bzero(data, size);
#endif
}

void WipeString(std::string& text) {
  text.resize(text.capacity());
  WipeBytes(text.data(), text.size());
  text.clear();
}

void WipeStrings(std::vector<std::string>& texts) {
  for (std::string& text : texts) WipeString(text);
  texts.clear();
}

void ReplaceWiped(std::string& text, std::string&& next) {
  WipeString(text);
  text.swap(next);
}

}  // namespace util
