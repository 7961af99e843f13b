// Clang's thread-safety attributes, for its -Wthread-safety analysis (CONFIGFILE_THREAD_SAFETY
// in cmake/Warnings.cmake): which lock guards which data, which functions need it held, and
// which acquire or release it. They expand to nothing for other compilers.
//
// libstdc++'s std::mutex, std::lock_guard and std::shared_lock carry none: annotated code uses
// util::Mutex, util::SharedMutex and the guards of util/Mutex.h instead.
#ifndef CONFIGFILE_UTIL_THREADANNOTATIONS_H
#define CONFIGFILE_UTIL_THREADANNOTATIONS_H

#if defined(__clang__)
#define CONFIGFILE_THREAD_ANNOTATION(x) __attribute__((x))
#else
#define CONFIGFILE_THREAD_ANNOTATION(x)
#endif

#define CAPABILITY(x) CONFIGFILE_THREAD_ANNOTATION(capability(x))
#define SCOPED_CAPABILITY CONFIGFILE_THREAD_ANNOTATION(scoped_lockable)
#define GUARDED_BY(x) CONFIGFILE_THREAD_ANNOTATION(guarded_by(x))
#define PT_GUARDED_BY(x) CONFIGFILE_THREAD_ANNOTATION(pt_guarded_by(x))
#define ACQUIRED_BEFORE(...) CONFIGFILE_THREAD_ANNOTATION(acquired_before(__VA_ARGS__))
#define ACQUIRED_AFTER(...) CONFIGFILE_THREAD_ANNOTATION(acquired_after(__VA_ARGS__))
#define REQUIRES(...) CONFIGFILE_THREAD_ANNOTATION(requires_capability(__VA_ARGS__))
#define REQUIRES_SHARED(...) CONFIGFILE_THREAD_ANNOTATION(requires_shared_capability(__VA_ARGS__))
#define ACQUIRE(...) CONFIGFILE_THREAD_ANNOTATION(acquire_capability(__VA_ARGS__))
#define ACQUIRE_SHARED(...) CONFIGFILE_THREAD_ANNOTATION(acquire_shared_capability(__VA_ARGS__))
#define RELEASE(...) CONFIGFILE_THREAD_ANNOTATION(release_capability(__VA_ARGS__))
#define RELEASE_SHARED(...) CONFIGFILE_THREAD_ANNOTATION(release_shared_capability(__VA_ARGS__))
// Releases the capability in whichever mode it is held.
#define RELEASE_GENERIC(...) CONFIGFILE_THREAD_ANNOTATION(release_generic_capability(__VA_ARGS__))
#define TRY_ACQUIRE(...) CONFIGFILE_THREAD_ANNOTATION(try_acquire_capability(__VA_ARGS__))
#define TRY_ACQUIRE_SHARED(...) \
  CONFIGFILE_THREAD_ANNOTATION(try_acquire_shared_capability(__VA_ARGS__))
#define EXCLUDES(...) CONFIGFILE_THREAD_ANNOTATION(locks_excluded(__VA_ARGS__))
#define ASSERT_CAPABILITY(x) CONFIGFILE_THREAD_ANNOTATION(assert_capability(x))
#define RETURN_CAPABILITY(x) CONFIGFILE_THREAD_ANNOTATION(lock_returned(x))
#define NO_THREAD_SAFETY_ANALYSIS CONFIGFILE_THREAD_ANNOTATION(no_thread_safety_analysis)

#endif  // CONFIGFILE_UTIL_THREADANNOTATIONS_H
