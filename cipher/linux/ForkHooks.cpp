#include "cipher/ForkHooks.h"

#include "cipher/CryptoCall.h"
#include "cipher/KeyCache.h"
#include "cipher/ObjectKeys.h"
#include "cipher/PasswordKey.h"

namespace cipher {

// The key cache first: a derivation holds its slot while it calls the crypto library. The
// objects' kept keys next: letting one go may release a key, which calls the library.
void LockForFork() {
  PasswordKeys().LockForFork();
  LockObjectKeysForFork();
  LockCryptoForFork();
}

void UnlockInParent() {
  UnlockCryptoInParent();
  UnlockObjectKeysInParent();
  PasswordKeys().UnlockAfterFork();
}

void UnlockInChild() {
  UnlockCryptoInChild();
  UnlockObjectKeysInChild();
  PasswordKeys().UnlockAfterFork();
}

}  // namespace cipher
