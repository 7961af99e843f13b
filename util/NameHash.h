// NameHash: the hash of the names that a file brings, for the tables that find them. Keyed
// per process with a key drawn from the system's random source, so that a file cannot be
// made of names that all land on one slot of a table: SipHash-1-3 of the name, its ASCII
// case folded, under that key.
#ifndef CONFIGFILE_UTIL_NAMEHASH_H
#define CONFIGFILE_UTIL_NAMEHASH_H

#include <cstdint>
#include <string_view>

namespace util {

// A SipHash key, its 16 bytes read as two little-endian words.
struct SipKey {
  std::uint64_t k0 = 0;
  std::uint64_t k1 = 0;
};

// SipHash-c-d of `bytes` under `key`, the 64-bit output, as its authors define it. Built for
// 1-3, which names are hashed with, and 2-4, of which the published test vectors are.
template <int C, int D>
std::uint64_t SipHash(const SipKey& key, std::string_view bytes);

// SipHash-1-3 of `name` with its ASCII capitals made small: names that NamesEqual
// (ProfileText.h) matches hash alike.
std::uint64_t FoldedNameHash(const SipKey& key, std::string_view name);

// A key from the system's random source (getrandom or /dev/urandom, rand_s on Windows).
SipKey RandomSipKey();
// This process's key: RandomSipKey drawn once, on first use.
const SipKey& NameHashKey();

// FoldedNameHash under this process's key, in 32 bits.
std::uint32_t NameHash(std::string_view name);

}  // namespace util

#endif  // CONFIGFILE_UTIL_NAMEHASH_H
