#include "cipher/ForkHooks.h"

#include "cipher/PasswordKey.h"

namespace cipher {

void LockForFork() { PasswordKeys().LockForFork(); }
void UnlockAfterFork() { PasswordKeys().UnlockAfterFork(); }

}  // namespace cipher
