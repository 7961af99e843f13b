// StampMargin: how old a file's change time must be before it vouches for the file, that is,
// before any later change must give the file another one. Both stores' caches ask it: the
// POSIX store's of its own bytes, the Windows store's of the copies that the system keeps.
#ifndef CONFIGFILE_UTIL_STAMPMARGIN_H
#define CONFIGFILE_UTIL_STAMPMARGIN_H

#include <cstdint>

namespace util {

// The margin for a change time of `changedNs` nanoseconds since an epoch of whole seconds:
// a few ticks of a coarse file-system clock, and two seconds when the change time has whole
// seconds only (a file system without sub-second times). The change time tells the clock's
// grain; the modification time is whatever a writer set.
constexpr std::int64_t StampMarginNs(std::int64_t changedNs) {
  constexpr std::int64_t kNs = 1000000000;
  return changedNs % kNs == 0 ? 2 * kNs : kNs / 20;
}

}  // namespace util

#endif  // CONFIGFILE_UTIL_STAMPMARGIN_H
