// FunctionRef: a callable passed down a call and not kept, without what std::function costs
// on every call (a copy of the callable, a manager, a check for emptiness): one pointer to
// the callable and one to a function that calls it.
#ifndef CONFIGFILE_UTIL_FUNCTIONREF_H
#define CONFIGFILE_UTIL_FUNCTIONREF_H

#include <memory>
#include <type_traits>
#include <utility>

namespace util {

template <typename Signature>
class FunctionRef;

// Refers to a callable that must outlive it: take it as a parameter, never keep it.
template <typename R, typename... Args>
class FunctionRef<R(Args...)> {
 public:
  template <typename F, typename = std::enable_if_t<!std::is_same_v<std::decay_t<F>, FunctionRef> &&
                                                    std::is_invocable_r_v<R, F&, Args...>>>
  FunctionRef(F&& f) noexcept  // NOLINT: converts as std::function does
      : callable_(const_cast<void*>(static_cast<const void*>(std::addressof(f)))),
        call_([](void* callable, Args... args) -> R {
          return (*static_cast<std::remove_reference_t<F>*>(callable))(std::forward<Args>(args)...);
        }) {}

  R operator()(Args... args) const { return call_(callable_, std::forward<Args>(args)...); }

 private:
  void* callable_;
  R (*call_)(void*, Args...);
};

}  // namespace util

#endif  // CONFIGFILE_UTIL_FUNCTIONREF_H
