// Replaces the global operator new of the test program that includes this header, so that
// allocations fail on demand. Include it in exactly one source file of a program.
#ifndef CONFIGFILE_TESTS_SUPPORT_FAILINGALLOCATION_H
#define CONFIGFILE_TESTS_SUPPORT_FAILINGALLOCATION_H

#include <cstdlib>
#include <new>

namespace failing_allocation {

// Allocations this thread may still make before one throws std::bad_alloc; negative: none
// fails. Other threads' allocations never fail.
inline thread_local long t_allocationsLeft = -1;

}  // namespace failing_allocation

// Out of line, as the operator delete below: inlined where a `new` expression or a `delete`
// is, the malloc() and free() inside read to the compiler as pairs mismatched with the
// expression (-Wmismatched-new-delete), which they are not.
[[gnu::noinline]] void* operator new(std::size_t n) {
  if (failing_allocation::t_allocationsLeft >= 0 && failing_allocation::t_allocationsLeft-- == 0) {
    throw std::bad_alloc();
  }
  if (void* p = std::malloc(n != 0 ? n : 1)) return p;
  throw std::bad_alloc();
}
[[gnu::noinline]] void operator delete(void* p) noexcept { std::free(p); }
[[gnu::noinline]] void operator delete(void* p, std::size_t) noexcept { std::free(p); }

#endif  // CONFIGFILE_TESTS_SUPPORT_FAILINGALLOCATION_H
