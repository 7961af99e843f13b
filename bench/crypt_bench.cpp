// The cipher behind CDes: one encipher and one decipher of a 20-byte text under a key that
// the cache already holds, and one derivation of a working key (scrypt) as a new password
// costs it.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>

#include "cipher/Des.h"
#include "cipher/KeyCache.h"
#include "cipher/PasswordKey.h"

namespace {

const std::string kPassword = "benchmark password";
const std::string kText = "twenty bytes of text";

unsigned int KeyLength() { return static_cast<unsigned int>(kPassword.size()); }

std::string Enciphered() {
  std::string hex;
  if (!CDes::EncryptBufferToHex(kText.data(), kText.size(), kPassword.data(), KeyLength(), hex)) {
    std::abort();
  }
  return hex;
}

void BM_EncipherWarm(benchmark::State& state) {
  Enciphered();  // Warms the key cache.
  std::string hex;
  for (auto _ : state) {
    CDes::EncryptBufferToHex(kText.data(), kText.size(), kPassword.data(), KeyLength(), hex);
    benchmark::DoNotOptimize(hex.data());
  }
}
BENCHMARK(BM_EncipherWarm);

void BM_DecipherWarm(benchmark::State& state) {
  const std::string hex = Enciphered();
  std::string text;
  for (auto _ : state) {
    CDes::DecryptBufferFromHex(hex.c_str(), kPassword.data(), KeyLength(), text);
    benchmark::DoNotOptimize(text.data());
  }
  if (text != kText) state.SkipWithError("did not decipher");
}
BENCHMARK(BM_DecipherWarm);

void BM_DeriveCold(benchmark::State& state) {
  cipher::WorkingKey key;
  for (auto _ : state) {
    if (!cipher::DerivePasswordKey(kPassword, key)) state.SkipWithError("scrypt failed");
    benchmark::DoNotOptimize(key.bytes.data());
  }
}
BENCHMARK(BM_DeriveCold)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
