// AlignedBytes: a string of bytes whose heap storage starts on a 64-byte boundary, for what
// the kernel copies a file into. Some CPUs copy from the kernel into a buffer that starts a
// few bytes past a page boundary several times slower than into an aligned one, and a large
// std::string from glibc's malloc starts 16 bytes past one.
#ifndef CONFIGFILE_UTIL_ALIGNEDBYTES_H
#define CONFIGFILE_UTIL_ALIGNEDBYTES_H

#include <cstddef>
#include <memory>
#include <new>
#include <string>

namespace util {

// The alignment of AlignedBytes' storage: a cache line, which is what the copy needs.
inline constexpr std::size_t kByteAlignment = 64;

// std::allocator's contract, each block aligned to `Alignment` bytes; throws std::bad_alloc.
template <typename T, std::size_t Alignment = kByteAlignment>
struct AlignedAllocator {
  static_assert(Alignment >= alignof(T) && (Alignment & (Alignment - 1)) == 0);
  using value_type = T;
  template <typename U>
  struct rebind {
    using other = AlignedAllocator<U, Alignment>;
  };

  AlignedAllocator() = default;
  template <typename U>
  AlignedAllocator(const AlignedAllocator<U, Alignment>&) noexcept {}

  T* allocate(std::size_t n) {
    if (n > static_cast<std::size_t>(-1) / sizeof(T)) throw std::bad_alloc();
    return static_cast<T*>(::operator new(n * sizeof(T), std::align_val_t(Alignment)));
  }
  void deallocate(T* p, std::size_t) noexcept { ::operator delete(p, std::align_val_t(Alignment)); }
  template <typename U>
  bool operator==(const AlignedAllocator<U, Alignment>&) const noexcept {
    return true;
  }
  template <typename U>
  bool operator!=(const AlignedAllocator<U, Alignment>&) const noexcept {
    return false;
  }
};

// A file's bytes: a std::string in all but its storage's alignment (a short one, kept inside
// the object, is not aligned; the kernel's copy of so few bytes costs the same anywhere).
using AlignedBytes = std::basic_string<char, std::char_traits<char>, AlignedAllocator<char>>;

// A fixed buffer of `size` bytes, aligned as AlignedBytes is, uninitialised.
struct AlignedDelete {
  void operator()(char* p) const noexcept {
    ::operator delete[](p, std::align_val_t(kByteAlignment));
  }
};
inline std::unique_ptr<char[], AlignedDelete> AlignedBuffer(std::size_t size) {
  return std::unique_ptr<char[], AlignedDelete>(
      static_cast<char*>(::operator new[](size, std::align_val_t(kByteAlignment))));
}

}  // namespace util

#endif  // CONFIGFILE_UTIL_ALIGNEDBYTES_H
