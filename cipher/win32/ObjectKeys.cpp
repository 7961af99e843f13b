// Windows: nothing is kept per object; every call finds its key as ThreadKeyOf does.
#include "cipher/ObjectKeys.h"

#include "cipher/KeyLookup.h"

namespace cipher {

std::shared_ptr<ThreadKey> ThreadKeyOfObject(const void*, const std::string& password) {
  return ThreadKeyOf(password);
}

void ReleaseObjectKey(const void*) {}

}  // namespace cipher
