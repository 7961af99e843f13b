#ifdef _WIN32
#define _CRT_RAND_S  // rand_s, before the first include of <stdlib.h>
#include <stdlib.h>
#else
#include <fcntl.h>
#include <sys/random.h>
#include <unistd.h>

#include <cerrno>
#endif

#include <chrono>
#include <cstdint>
#include <cstring>

#include "util/NameHash.h"
#include "util/ProfileText.h"

namespace util {

namespace {

constexpr std::uint64_t Rotate(std::uint64_t x, int bits) {
  return (x << bits) | (x >> (64 - bits));
}

// SipHash reads its words little-endian, whatever the machine.
std::uint64_t LoadWord(const char* p) {
  std::uint64_t word;
  std::memcpy(&word, p, 8);
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
  word = __builtin_bswap64(word);
#endif
  return word;
}

// The last `n` (below 8) bytes, as the low bytes of a word.
std::uint64_t LoadTail(const char* p, std::size_t n) {
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
  std::uint64_t word = 0;
  for (std::size_t i = 0; i < n; ++i)
    word |= std::uint64_t{static_cast<unsigned char>(p[i])} << (8 * i);
  return word;
#else
  return LoadPartialWord(p, n);
#endif
}

struct SipState {
  std::uint64_t v0, v1, v2, v3;

  explicit SipState(const SipKey& key)
      : v0(key.k0 ^ 0x736f6d6570736575u),
        v1(key.k1 ^ 0x646f72616e646f6du),
        v2(key.k0 ^ 0x6c7967656e657261u),
        v3(key.k1 ^ 0x7465646279746573u) {}

  void Round() {
    v0 += v1;
    v1 = Rotate(v1, 13);
    v1 ^= v0;
    v0 = Rotate(v0, 32);
    v2 += v3;
    v3 = Rotate(v3, 16);
    v3 ^= v2;
    v0 += v3;
    v3 = Rotate(v3, 21);
    v3 ^= v0;
    v2 += v1;
    v1 = Rotate(v1, 17);
    v1 ^= v2;
    v2 = Rotate(v2, 32);
  }
};

// SipHash-c-d of `bytes`, each message word passed through `fold` first (the last one before
// the length joins it): one loop for the plain hash and the folded one.
template <int C, int D, typename Fold>
std::uint64_t SipHashOf(const SipKey& key, std::string_view bytes, Fold fold) {
  SipState s(key);
  const auto compress = [&s](std::uint64_t m) {
    s.v3 ^= m;
    for (int i = 0; i < C; ++i) s.Round();
    s.v0 ^= m;
  };
  const char* const data = bytes.data();
  const std::size_t size = bytes.size();
  std::size_t at = 0;
  for (; at + 8 <= size; at += 8) compress(fold(LoadWord(data + at)));
  compress(fold(LoadTail(data + at, size - at)) | std::uint64_t{size} << 56);
  s.v2 ^= 0xff;
  for (int i = 0; i < D; ++i) s.Round();
  return s.v0 ^ s.v1 ^ s.v2 ^ s.v3;
}

// Should the system's source fail (no /dev in a chroot, a filter on the call), the clock and
// where this process's stack and code were placed: no key of a strong source, but one that a
// file made ahead of time cannot know.
SipKey FallbackKey() {
  const auto ticks = static_cast<std::uint64_t>(
      std::chrono::high_resolution_clock::now().time_since_epoch().count());
  int local = 0;
  const SipKey mixer{reinterpret_cast<std::uintptr_t>(&local),
                     reinterpret_cast<std::uintptr_t>(&FallbackKey)};
  char seed[8];
  std::memcpy(seed, &ticks, 8);
  const std::string_view text(seed, sizeof seed);
  return {
      SipHashOf<2, 4>(mixer, text, [](std::uint64_t w) { return w; }),
      SipHashOf<2, 4>(SipKey{mixer.k1, mixer.k0 ^ ticks}, text, [](std::uint64_t w) { return w; })};
}

bool FillRandom(unsigned char* out, std::size_t size) {
#ifdef _WIN32
  for (std::size_t at = 0; at < size; at += sizeof(unsigned int)) {
    unsigned int word;
    if (rand_s(&word) != 0) return false;
    std::memcpy(out + at, &word, sizeof word);
  }
  return true;
#else
  std::size_t got = 0;
  // Without waiting for the pool at boot: /dev/urandom does not wait either.
  while (got < size) {
    const ssize_t n = ::getrandom(out + got, size - got, GRND_NONBLOCK);
    if (n > 0) {
      got += static_cast<std::size_t>(n);
    } else if (n < 0 && errno != EINTR) {
      break;
    }
  }
  if (got == size) return true;
  const int fd = ::open("/dev/urandom", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  while (got < size) {
    const ssize_t n = ::read(fd, out + got, size - got);
    if (n > 0) {
      got += static_cast<std::size_t>(n);
    } else if (n == 0 || errno != EINTR) {
      break;
    }
  }
  ::close(fd);
  return got == size;
#endif
}

}  // namespace

SipKey RandomSipKey() {
  unsigned char bytes[16];
  static_assert(sizeof bytes % sizeof(unsigned int) == 0);
  if (!FillRandom(bytes, sizeof bytes)) return FallbackKey();
  SipKey key;
  std::memcpy(&key.k0, bytes, 8);
  std::memcpy(&key.k1, bytes + 8, 8);
  return key;
}

template <int C, int D>
std::uint64_t SipHash(const SipKey& key, std::string_view bytes) {
  return SipHashOf<C, D>(key, bytes, [](std::uint64_t word) { return word; });
}
template std::uint64_t SipHash<1, 3>(const SipKey& key, std::string_view bytes);
template std::uint64_t SipHash<2, 4>(const SipKey& key, std::string_view bytes);

// Folded a word at a time, as NamesEqual compares: zero bytes past a short name's end stay
// zero, so that the last word folds as a whole one does.
std::uint64_t FoldedNameHash(const SipKey& key, std::string_view name) {
  return SipHashOf<1, 3>(key, name, FoldCaseOfWord);
}

// A static of the function: initialised once, thread-safely, on first use; after that a load
// and a test of its guard.
const SipKey& NameHashKey() {
  static const SipKey key = RandomSipKey();
  return key;
}

std::uint32_t NameHash(std::string_view name) {
  const std::uint64_t hash = FoldedNameHash(NameHashKey(), name);
  return static_cast<std::uint32_t>(hash ^ (hash >> 32));
}

}  // namespace util
