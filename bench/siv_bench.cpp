// The AES-256-SIV of both crypto libraries that the cipher can rest on, in one run, each
// driven as its backend drives it (cipher/backend/): OpenSSL 3, whose SIV does one text per
// context, from a copy of a keyed context with the associated data taken in; libgcrypt, from
// a keyed handle reset. One decipherment of a 20-byte text under three components of
// associated data (a value's place), each call paired with the other library's right after
// it; both must give back the text that one of them sealed, and refuse a tampered tag.
#include <benchmark/benchmark.h>
#include <gcrypt.h>
#include <openssl/evp.h>

#include <array>
#include <chrono>
#include <cstring>
#include <string_view>

#include "bench/Paired.h"

namespace {

constexpr std::size_t kIv = 16;
constexpr std::array<std::string_view, 3> kPlace = {"v", "section0", "key1234"};
const unsigned char kKey[64] = "sixty-four bytes of key for the benchmark of both SIVs, 0123456";
constexpr std::string_view kText = "twenty bytes of text";

struct OpenSsl {
  EVP_CIPHER* siv = EVP_CIPHER_fetch(nullptr, "AES-256-SIV", nullptr);
  EVP_CIPHER_CTX* prepared[2] = {EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_new()};
  EVP_CIPHER_CTX* work = EVP_CIPHER_CTX_new();

  OpenSsl() {
    for (int seal = 0; seal < 2; ++seal) {
      if (EVP_CipherInit_ex2(prepared[seal], siv, kKey, nullptr, seal, nullptr) != 1) std::abort();
    }
  }
  ~OpenSsl() {
    for (EVP_CIPHER_CTX* ctx : {prepared[0], prepared[1], work}) EVP_CIPHER_CTX_free(ctx);
    EVP_CIPHER_free(siv);
  }
  bool Begin(int seal) {
    if (EVP_CIPHER_CTX_copy(work, prepared[seal]) != 1) return false;
    for (std::string_view c : kPlace) {
      int n = 0;
      if (EVP_CipherUpdate(work, nullptr, &n, reinterpret_cast<const unsigned char*>(c.data()),
                           static_cast<int>(c.size())) != 1) {
        return false;
      }
    }
    return true;
  }
  bool Seal(const unsigned char* plain, int size, unsigned char* sealed) {
    int n = 0, end = 0;
    return Begin(1) && EVP_EncryptUpdate(work, sealed + kIv, &n, plain, size) == 1 &&
           EVP_EncryptFinal_ex(work, sealed + kIv + n, &end) == 1 &&
           EVP_CIPHER_CTX_ctrl(work, EVP_CTRL_AEAD_GET_TAG, kIv, sealed) == 1;
  }
  bool Open(const unsigned char* sealed, int size, unsigned char* plain) {
    int n = 0, end = 0;
    return Begin(0) &&
           EVP_CIPHER_CTX_ctrl(work, EVP_CTRL_AEAD_SET_TAG, kIv,
                               const_cast<unsigned char*>(sealed)) == 1 &&
           EVP_DecryptUpdate(work, plain, &n, sealed + kIv, size - static_cast<int>(kIv)) == 1 &&
           EVP_DecryptFinal_ex(work, plain + n, &end) == 1;
  }
};

struct Gcrypt {
  gcry_cipher_hd_t handle = nullptr;

  Gcrypt() {
    if (gcry_check_version(GCRYPT_VERSION) == nullptr ||
        gcry_cipher_open(&handle, GCRY_CIPHER_AES256, GCRY_CIPHER_MODE_SIV, 0) != 0 ||
        gcry_cipher_setkey(handle, kKey, sizeof kKey) != 0) {
      std::abort();
    }
  }
  ~Gcrypt() { gcry_cipher_close(handle); }
  bool Begin() {
    if (gcry_cipher_reset(handle) != 0) return false;
    for (std::string_view c : kPlace) {
      if (gcry_cipher_authenticate(handle, c.data(), c.size()) != 0) return false;
    }
    return true;
  }
  bool Open(const unsigned char* sealed, std::size_t size, unsigned char* plain) {
    return Begin() && gcry_cipher_set_decryption_tag(handle, sealed, kIv) == 0 &&
           gcry_cipher_decrypt(handle, plain, size - kIv, sealed + kIv, size - kIv) == 0;
  }
};

void BM_SivOpen(benchmark::State& state) {
  OpenSsl openssl;
  Gcrypt gcrypt;
  unsigned char sealed[kIv + kText.size()];
  if (!openssl.Seal(reinterpret_cast<const unsigned char*>(kText.data()),
                    static_cast<int>(kText.size()), sealed)) {
    std::abort();
  }
  unsigned char a[kText.size()], b[kText.size()];
  bool right = true;
  bench::Paired(
      state, "openssl", [&](int) { right &= gcrypt.Open(sealed, sizeof sealed, a); },
      [&](int) { right &= openssl.Open(sealed, static_cast<int>(sizeof sealed), b); });
  right &= std::memcmp(a, kText.data(), kText.size()) == 0 &&
           std::memcmp(b, kText.data(), kText.size()) == 0;
  sealed[0] ^= 1;  // a tampered tag: both refuse it
  right &= !gcrypt.Open(sealed, sizeof sealed, a) &&
           !openssl.Open(sealed, static_cast<int>(sizeof sealed), b);
  if (!right) state.SkipWithError("the two libraries disagree");
  // gcrypt's time per call is the iteration's; x_openssl is gcrypt's time over OpenSSL's.
}
BENCHMARK(BM_SivOpen)->UseManualTime();

}  // namespace

BENCHMARK_MAIN();
