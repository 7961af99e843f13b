// NoDestructor<T>: a T constructed in place and never destroyed, for process-wide objects
// that must stay usable while the process exits (static objects of the program may use
// them from their destructors, in any order).
#ifndef CONFIGFILE_UTIL_NODESTRUCTOR_H
#define CONFIGFILE_UTIL_NODESTRUCTOR_H

#include <new>
#include <utility>

namespace util {

template <class T>
class NoDestructor {
 public:
  template <class... Args>
  explicit NoDestructor(Args&&... args) {
    ::new (static_cast<void*>(storage_)) T(std::forward<Args>(args)...);
  }
  NoDestructor(const NoDestructor&) = delete;
  NoDestructor& operator=(const NoDestructor&) = delete;

  T& operator*() { return *std::launder(reinterpret_cast<T*>(storage_)); }
  T* operator->() { return &**this; }

 private:
  alignas(T) unsigned char storage_[sizeof(T)];
};

}  // namespace util

#endif  // CONFIGFILE_UTIL_NODESTRUCTOR_H
