// Wiping secrets: passwords, keys and plain text are overwritten before their memory is
// released, in a way that the compiler cannot leave out.
#ifndef CONFIGFILE_UTIL_WIPE_H
#define CONFIGFILE_UTIL_WIPE_H

#include <cstddef>
#include <string>

namespace util {

// Overwrites the `size` bytes at `data` with zeros.
void WipeBytes(void* data, std::size_t size);

// Overwrites every byte that `text` owns (its whole capacity, so also what an earlier,
// longer content left there, and the inline buffer of a short string), then empties it.
void WipeString(std::string& text);

}  // namespace util

#endif  // CONFIGFILE_UTIL_WIPE_H
