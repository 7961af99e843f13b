// Windows: no fork, so a cipher call takes no gate.
#include "cipher/CryptoCall.h"

namespace cipher {

CryptoCall::CryptoCall() = default;
CryptoCall::~CryptoCall() = default;

}  // namespace cipher
