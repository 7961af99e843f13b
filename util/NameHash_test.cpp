// The hash of names: SipHash as its authors publish it, folded so that it agrees with
// NamesEqual, and keyed per process so that a file cannot bring names that all collide.
#include "util/NameHash.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "util/ProfileText.h"

namespace util {
namespace {

// The key 00 01 .. 0f of the published vectors.
constexpr SipKey kVectorKey{0x0706050403020100u, 0x0f0e0d0c0b0a0908u};

// SipHash-2-4 under kVectorKey of the messages 00, 00 01, ... of 0 to 63 bytes, from the
// reference implementation's vectors (its bytes read little-endian).
constexpr std::uint64_t kSipHash24Vectors[64] = {
    0x726fdb47dd0e0e31u, 0x74f839c593dc67fdu, 0x0d6c8009d9a94f5au, 0x85676696d7fb7e2du,
    0xcf2794e0277187b7u, 0x18765564cd99a68du, 0xcbc9466e58fee3ceu, 0xab0200f58b01d137u,
    0x93f5f5799a932462u, 0x9e0082df0ba9e4b0u, 0x7a5dbbc594ddb9f3u, 0xf4b32f46226bada7u,
    0x751e8fbc860ee5fbu, 0x14ea5627c0843d90u, 0xf723ca908e7af2eeu, 0xa129ca6149be45e5u,
    0x3f2acc7f57c29bdbu, 0x699ae9f52cbe4794u, 0x4bc1b3f0968dd39cu, 0xbb6dc91da77961bdu,
    0xbed65cf21aa2ee98u, 0xd0f2cbb02e3b67c7u, 0x93536795e3a33e88u, 0xa80c038ccd5ccec8u,
    0xb8ad50c6f649af94u, 0xbce192de8a85b8eau, 0x17d835b85bbb15f3u, 0x2f2e6163076bcfadu,
    0xde4daaaca71dc9a5u, 0xa6a2506687956571u, 0xad87a3535c49ef28u, 0x32d892fad841c342u,
    0x7127512f72f27cceu, 0xa7f32346f95978e3u, 0x12e0b01abb051238u, 0x15e034d40fa197aeu,
    0x314dffbe0815a3b4u, 0x027990f029623981u, 0xcadcd4e59ef40c4du, 0x9abfd8766a33735cu,
    0x0e3ea96b5304a7d0u, 0xad0c42d6fc585992u, 0x187306c89bc215a9u, 0xd4a60abcf3792b95u,
    0xf935451de4f21df2u, 0xa9538f0419755787u, 0xdb9acddff56ca510u, 0xd06c98cd5c0975ebu,
    0xe612a3cb9ecba951u, 0xc766e62cfcadaf96u, 0xee64435a9752fe72u, 0xa192d576b245165au,
    0x0a8787bf8ecb74b2u, 0x81b3e73d20b49b6fu, 0x7fa8220ba3b2eceau, 0x245731c13ca42499u,
    0xb78dbfaf3a8d83bdu, 0xea1ad565322a1a0bu, 0x60e61c23a3795013u, 0x6606d7e446282b93u,
    0x6ca4ecb15c5f91e1u, 0x9f626da15c9625f3u, 0xe51b38608ef25f57u, 0x958a324ceb064572u,
};

TEST(NameHash, SipHash24GivesThePublishedVectors) {
  std::string message;
  for (std::size_t length = 0; length < std::size(kSipHash24Vectors); ++length) {
    EXPECT_EQ((SipHash<2, 4>(kVectorKey, message)), kSipHash24Vectors[length]) << length;
    message += static_cast<char>(length);
  }
}

std::string Folded(std::string name) {
  for (char& c : name) c = c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c;
  return name;
}

// The folded hash is SipHash-1-3 of the name with its capitals made small, byte for byte as
// the plain hash reads it: of every length around the word boundaries, of any bytes.
TEST(NameHash, TheFoldedHashIsSipHash13OfTheFoldedName) {
  std::mt19937 random(7);
  for (std::size_t length = 0; length <= 40; ++length) {
    for (int round = 0; round < 50; ++round) {
      std::string name(length, '\0');
      for (char& c : name) {
        // Letters and their neighbours half the time, else any byte.
        c = static_cast<char>(random() % 2 ? '@' + random() % 60 : random() % 256);
      }
      SCOPED_TRACE(name);
      EXPECT_EQ(FoldedNameHash(kVectorKey, name), (SipHash<1, 3>(kVectorKey, Folded(name))));
      EXPECT_EQ(FoldedNameHash(kVectorKey, name), FoldedNameHash(kVectorKey, Folded(name)));
    }
  }
  EXPECT_NE((SipHash<1, 3>(kVectorKey, "key")), (SipHash<2, 4>(kVectorKey, "key")));
}

TEST(NameHash, OneNameHashesApartUnderOtherKeys) {
  const SipKey other{kVectorKey.k0 ^ 1, kVectorKey.k1};
  const SipKey third{kVectorKey.k0, kVectorKey.k1 ^ (std::uint64_t{1} << 63)};
  for (const char* name : {"", "a", "key", "section1", "a name longer than one word"}) {
    EXPECT_NE(FoldedNameHash(kVectorKey, name), FoldedNameHash(other, name)) << name;
    EXPECT_NE(FoldedNameHash(kVectorKey, name), FoldedNameHash(third, name)) << name;
  }
}

// NameHash is the folded hash under the process's key, which the system's source gave: two
// draws of it differ.
TEST(NameHash, NameHashIsTheFoldedHashUnderTheProcessKey) {
  const SipKey& key = NameHashKey();
  EXPECT_EQ(&key, &NameHashKey());
  for (const char* name : {"", "a", "Key", "section1", "a name longer than one word"}) {
    const std::uint64_t folded = FoldedNameHash(key, name);
    EXPECT_EQ(NameHash(name), static_cast<std::uint32_t>(folded ^ (folded >> 32))) << name;
  }
  const SipKey a = RandomSipKey(), b = RandomSipKey();
  EXPECT_FALSE(a.k0 == b.k0 && a.k1 == b.k1);
  EXPECT_FALSE(key.k0 == 0 && key.k1 == 0);
}

// Names of 15 words that differ in the top bit of byte 7 of an even number of words: a hash
// that multiplies word by word after an exclusive or gives them all one value.
std::vector<std::string> CraftedFamily(std::size_t count) {
  std::mt19937 random(11);
  std::string base(120, 'a');
  for (char& c : base) c = static_cast<char>('a' + random() % 26);
  std::vector<std::string> names;
  for (unsigned words = 0; names.size() < count; ++words) {
    if (__builtin_popcount(words) % 2 != 0) continue;
    std::string name = base;
    for (int w = 0; w < 15; ++w) {
      if ((words >> w) & 1) name[8 * w + 7] = static_cast<char>(name[8 * w + 7] | 0x80);
    }
    names.push_back(std::move(name));
  }
  return names;
}

TEST(NameHash, NamesCraftedToCollideDoNotCollide) {
  const std::vector<std::string> names = CraftedFamily(256);
  std::set<std::uint64_t> folded;
  std::set<std::uint32_t> hashes;
  for (const std::string& name : names) {
    folded.insert(FoldedNameHash(kVectorKey, name));
    hashes.insert(NameHash(name));
  }
  EXPECT_EQ(folded.size(), names.size());
  // In 32 bits under a key of chance, two of 32,640 pairs may collide by chance (at odds of
  // some 1 in 10^11), never most of them.
  EXPECT_GE(hashes.size(), names.size() - 2);
}

}  // namespace
}  // namespace util
