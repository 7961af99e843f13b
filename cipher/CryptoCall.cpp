#include "cipher/CryptoCall.h"

#if !defined(_WIN32)
#include <pthread.h>

#include "util/posix/SharedMutex.h"
#endif

namespace cipher {

#if defined(_WIN32)

CryptoCall::CryptoCall() = default;
CryptoCall::~CryptoCall() = default;

#else

namespace {

// Constant-initialised and never destroyed: calls made while the process exits still take
// it. Writers first, so that a fork is not kept waiting by calls that never pause.
pthread_rwlock_t g_gate = PTHREAD_RWLOCK_WRITER_NONRECURSIVE_INITIALIZER_NP;
// How many CryptoCalls the calling thread holds: only the first takes the gate, since a
// writer-preferring lock taken again by its reader while a fork waits would never be had.
thread_local int t_depth = 0;

}  // namespace

CryptoCall::CryptoCall() {
  if (t_depth++ == 0) ::pthread_rwlock_rdlock(&g_gate);
}

CryptoCall::~CryptoCall() {
  if (--t_depth == 0) ::pthread_rwlock_unlock(&g_gate);
}

void LockCryptoForFork() { ::pthread_rwlock_wrlock(&g_gate); }
void UnlockCryptoInParent() { ::pthread_rwlock_unlock(&g_gate); }
void UnlockCryptoInChild() { util::ResetWriteLockedInChild(g_gate); }

#endif

}  // namespace cipher
