// Wiping secrets: passwords, keys and plain text are overwritten before their memory is
// released, in a way that the compiler cannot leave out.
#ifndef CONFIGFILE_UTIL_WIPE_H
#define CONFIGFILE_UTIL_WIPE_H

#include <array>
#include <cstddef>
#include <string>
#include <vector>

namespace util {

// Overwrites the `size` bytes at `data` with zeros.
void WipeBytes(void* data, std::size_t size);

// Overwrites every byte that `text` owns (its whole capacity, so also what an earlier,
// longer content left there, and the inline buffer of a short string), then empties it.
void WipeString(std::string& text);

// Wipes each string of `texts` as WipeString does, then empties the list.
void WipeStrings(std::vector<std::string>& texts);

// Makes `text` hold `next` and wipes what it held before: where `next` is longer, assigning it
// would free the old buffer with its bytes still in it.
void ReplaceWiped(std::string& text, std::string&& next);

// Wipes the strings it names when it goes out of scope, on every way out of a function that
// holds plain text in them (its by-value parameters, which their caller frees).
template <std::size_t N>
class WipedOnExit {
 public:
  template <typename... Texts>
  explicit WipedOnExit(Texts&... texts) : texts_{&texts...} {}
  WipedOnExit(const WipedOnExit&) = delete;
  WipedOnExit& operator=(const WipedOnExit&) = delete;
  ~WipedOnExit() {
    for (std::string* text : texts_) WipeString(*text);
  }

 private:
  std::array<std::string*, N> texts_;
};
template <typename... Texts>
WipedOnExit(Texts&...) -> WipedOnExit<sizeof...(Texts)>;

}  // namespace util

#endif  // CONFIGFILE_UTIL_WIPE_H
