#include "cipher/ForkHooks.h"

#include "cipher/CryptoCall.h"
#include "cipher/PasswordKey.h"

namespace cipher {

// The key cache first: a derivation holds its slot while it calls the crypto library.
void LockForFork() {
  PasswordKeys().LockForFork();
  LockCryptoForFork();
}

void UnlockInParent() {
  UnlockCryptoInParent();
  PasswordKeys().UnlockAfterFork();
}

void UnlockInChild() {
  UnlockCryptoInChild();
  PasswordKeys().UnlockAfterFork();
}

}  // namespace cipher
