// CryptoCall: held around every call into the crypto library, so that fork() never finds a
// thread inside it. The library keeps locks of its own (its stores of algorithms, among
// others); a child that inherited one held by a thread of its parent, which the child does
// not have, would wait for it for good at its first cipher call. The fork step (ForkHooks.h)
// takes the gate alone, waiting for the calls in progress, and lets it go after the fork.
//
// Recursive for the thread that holds it; nothing is held on Windows, which has no fork().
#ifndef CONFIGFILE_CIPHER_CRYPTOCALL_H
#define CONFIGFILE_CIPHER_CRYPTOCALL_H

namespace cipher {

class CryptoCall {
 public:
  CryptoCall();
  ~CryptoCall();
  CryptoCall(const CryptoCall&) = delete;
  CryptoCall& operator=(const CryptoCall&) = delete;
};

#if !defined(_WIN32)
// The fork step's part: waits for every call in progress and keeps new ones out; then lets
// them in again, in the parent and in the child.
void LockCryptoForFork();
void UnlockCryptoInParent();
void UnlockCryptoInChild();
#endif

}  // namespace cipher

#endif  // CONFIGFILE_CIPHER_CRYPTOCALL_H
