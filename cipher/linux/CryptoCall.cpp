#include "cipher/CryptoCall.h"

#include "util/ThreadAnnotations.h"
#include "util/linux/SharedMutex.h"

namespace cipher {

namespace {

// Constant-initialised and never destroyed: calls made while the process exits still take
// it. Phase-fair: calls that never pause cannot keep a fork waiting, nor a fork the calls.
util::SharedMutex g_gate;
// How many CryptoCalls the calling thread holds: only the first takes the gate, since a
// reader taking it again while a fork waits would wait behind the fork for good.
thread_local int t_depth = 0;

}  // namespace

// Taken at the first depth only, which the analysis cannot follow.
CryptoCall::CryptoCall() NO_THREAD_SAFETY_ANALYSIS {
  if (t_depth++ == 0) g_gate.lock_shared();
}

CryptoCall::~CryptoCall() NO_THREAD_SAFETY_ANALYSIS {
  if (--t_depth == 0) g_gate.unlock_shared();
}

// Held from one fork handler to the next.
void LockCryptoForFork() ACQUIRE(g_gate) { g_gate.lock(); }
void UnlockCryptoInParent() RELEASE(g_gate) { g_gate.unlock(); }
void UnlockCryptoInChild() RELEASE(g_gate) { g_gate.ResetInChild(); }

}  // namespace cipher
