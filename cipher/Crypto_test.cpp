// The crypto backend of this build against known answers: the RFCs' own vectors, and the
// rest computed once with the independent implementation (des_crosscheck.py
// --known-answers), so that both backends are held to the same bytes.
#include "cipher/Crypto.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

namespace cipher {
namespace {

using namespace std::string_literals;

std::string Hex(const unsigned char* bytes, std::size_t size) {
  static const char kDigits[] = "0123456789ABCDEF";
  std::string hex;
  for (std::size_t i = 0; i < size; ++i) {
    hex += kDigits[bytes[i] >> 4];
    hex += kDigits[bytes[i] & 0x0F];
  }
  return hex;
}

struct SivVector {
  std::vector<std::string> ad;
  std::string sealed;
};

// Under the key 00 01 .. 3F, of the text 01 "text": an empty component counts, and the
// order and the bounds of the components count.
// clang-format off
const SivVector kSivVectors[] = {
    {{}, "407A0167D574DBC1C54D29FDECCDF73CCE6ABFD906"},
    {{""s}, "F4E5ACDFCDA08D98CBE8DE9E140F26D53B03BD09FD"},
    {{""s, ""s}, "712060C3334C3C5E7D44883E418C20673C0069C779"},
    {{"a"s}, "F36103F034F1DC1FFE3D0CCFE7894799AE21BCE38D"},
    {{""s, "a"s}, "AE8FB81B9A92F25BFA6CD6AE2944C8138033A219CF"},
    {{"a"s, ""s}, "FCE6C589AD3B4651CB1AFA575343D7C6F85D465FC6"},
    {{"ab"s}, "4BDBD588C75D6AE3FDDDE38FF9B489CB5EEE054A73"},
    {{"a"s, "b"s}, "BDD47FD54767C23B90A7D57F2097B29325D6A84685"},
};
// clang-format on

std::vector<std::string_view> Views(const std::vector<std::string>& components) {
  return std::vector<std::string_view>(components.begin(), components.end());
}

class SivTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::array<unsigned char, Siv::kKeySize> key;
    for (std::size_t i = 0; i < key.size(); ++i) key[i] = static_cast<unsigned char>(i);
    ASSERT_TRUE(siv_.SetKey(key.data()));
  }

  Siv siv_;
  const std::string plain_ = "\x01text";
  const unsigned char* Plain() const {
    return reinterpret_cast<const unsigned char*>(plain_.data());
  }
};

TEST_F(SivTest, SealsLikeTheIndependentImplementation) {
  for (const SivVector& v : kSivVectors) {
    SCOPED_TRACE(v.sealed);
    std::vector<unsigned char> sealed(Siv::kIvSize + plain_.size());
    ASSERT_TRUE(siv_.Seal(Views(v.ad), Plain(), plain_.size(), sealed.data()));
    EXPECT_EQ(Hex(sealed.data(), sealed.size()), v.sealed);
  }
}

TEST_F(SivTest, OpensOnlyWithTheSameAssociatedData) {
  for (const SivVector& sealedWith : kSivVectors) {
    std::vector<unsigned char> sealed(Siv::kIvSize + plain_.size());
    ASSERT_TRUE(siv_.Seal(Views(sealedWith.ad), Plain(), plain_.size(), sealed.data()));
    for (const SivVector& openedWith : kSivVectors) {
      SCOPED_TRACE(sealedWith.sealed + " opened as " + openedWith.sealed);
      std::string plain(plain_.size(), '?');
      const bool opened = siv_.Open(Views(openedWith.ad), sealed.data(), sealed.size(),
                                    reinterpret_cast<unsigned char*>(plain.data()));
      if (&openedWith == &sealedWith) {
        EXPECT_TRUE(opened);
        EXPECT_EQ(plain, plain_);
      } else {
        EXPECT_FALSE(opened);
        EXPECT_EQ(plain, std::string(plain_.size(), '\0')) << "nothing of the text may be left";
      }
    }
  }
}

TEST_F(SivTest, RefusesAlteredText) {
  std::vector<unsigned char> sealed(Siv::kIvSize + plain_.size());
  ASSERT_TRUE(siv_.Seal({"a"}, Plain(), plain_.size(), sealed.data()));
  for (std::size_t i = 0; i < sealed.size(); ++i) {
    std::vector<unsigned char> altered = sealed;
    altered[i] ^= 0x01;
    std::string plain(plain_.size(), '?');
    EXPECT_FALSE(siv_.Open({"a"}, altered.data(), altered.size(),
                           reinterpret_cast<unsigned char*>(plain.data())))
        << "byte " << i;
  }
}

// The contexts a call leaves behind serve later calls: whatever the calls before it did
// (a text refused, another context, another direction), each gives its known answer, also
// on many threads at once.
TEST_F(SivTest, EachCallStartsAfreshWhateverTheCallsBeforeIt) {
  const auto check = [this](const SivVector& v) {
    std::vector<unsigned char> sealed(Siv::kIvSize + plain_.size());
    if (!siv_.Seal(Views(v.ad), Plain(), plain_.size(), sealed.data()) ||
        Hex(sealed.data(), sealed.size()) != v.sealed) {
      return false;
    }
    std::vector<unsigned char> altered = sealed;
    altered.back() ^= 0x01;
    std::string plain(plain_.size(), '?');
    auto* const out = reinterpret_cast<unsigned char*>(plain.data());
    return !siv_.Open(Views(v.ad), altered.data(), altered.size(), out) &&
           siv_.Open(Views(v.ad), sealed.data(), sealed.size(), out) && plain == plain_;
  };
  for (int round = 0; round < 3; ++round) {
    for (const SivVector& v : kSivVectors) EXPECT_TRUE(check(v)) << v.sealed;
  }
  std::vector<std::thread> threads;
  std::atomic<int> failures{0};
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 200; ++i) {
        if (!check(kSivVectors[(t + i) % std::size(kSivVectors)])) ++failures;
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(failures.load(), 0);
}

// A Start serves every call whose associated data begins with what it took in: each gives
// the bytes that the call with the whole of it gives, call after call from one Start (other
// texts and the rest of other contexts between, a text refused), in its own direction only.
TEST_F(SivTest, AStartGivesTheBytesOfTheWholeAssociatedData) {
  const std::string other = "\x01another text, longer than one block";
  const auto* const otherBytes = reinterpret_cast<const unsigned char*>(other.data());
  for (const SivVector& v : kSivVectors) {
    const std::vector<std::string_view> views = Views(v.ad);
    const AssociatedData whole(views);
    std::vector<unsigned char> otherExpected(Siv::kIvSize + other.size());
    ASSERT_TRUE(siv_.Seal(whole, otherBytes, other.size(), otherExpected.data()));
    for (std::size_t split = 0; split <= views.size(); ++split) {
      SCOPED_TRACE(v.sealed + " begun after " + std::to_string(split));
      Siv::Start sealer, opener;
      ASSERT_TRUE(siv_.Begin(whole.Head(split), true, sealer));
      ASSERT_TRUE(siv_.Begin(whole.Head(split), false, opener));
      for (int round = 0; round < 2; ++round) {
        std::vector<unsigned char> sealed(Siv::kIvSize + plain_.size());
        ASSERT_TRUE(siv_.Seal(sealer, whole.Tail(split), Plain(), plain_.size(), sealed.data()));
        EXPECT_EQ(Hex(sealed.data(), sealed.size()), v.sealed);
        std::vector<unsigned char> otherSealed(otherExpected.size());
        ASSERT_TRUE(
            siv_.Seal(sealer, whole.Tail(split), otherBytes, other.size(), otherSealed.data()));
        EXPECT_EQ(otherSealed, otherExpected);

        std::string plain(plain_.size(), '?');
        auto* const out = reinterpret_cast<unsigned char*>(plain.data());
        std::vector<unsigned char> altered = sealed;
        altered.back() ^= 0x01;
        EXPECT_FALSE(siv_.Open(opener, whole.Tail(split), altered.data(), altered.size(), out));
        EXPECT_TRUE(siv_.Open(opener, whole.Tail(split), sealed.data(), sealed.size(), out));
        EXPECT_EQ(plain, plain_);
        EXPECT_FALSE(siv_.Open(sealer, whole.Tail(split), sealed.data(), sealed.size(), out));
        EXPECT_FALSE(siv_.Seal(opener, whole.Tail(split), Plain(), plain_.size(), sealed.data()));
      }
    }
  }
  // One Start, the rests of three contexts in turn.
  Siv::Start afterA;
  ASSERT_TRUE(siv_.Begin({"a"}, true, afterA));
  for (int round = 0; round < 2; ++round) {
    for (const SivVector& v : kSivVectors) {
      if (v.ad.empty() || v.ad.front() != "a") continue;
      const std::vector<std::string_view> views = Views(v.ad);
      std::vector<unsigned char> sealed(Siv::kIvSize + plain_.size());
      ASSERT_TRUE(
          siv_.Seal(afterA, AssociatedData(views).Tail(1), Plain(), plain_.size(), sealed.data()));
      EXPECT_EQ(Hex(sealed.data(), sealed.size()), v.sealed);
    }
  }
}

TEST(Scrypt, GivesTheKnownAnswers) {
  struct Vector {
    std::string password, salt;
    std::uint64_t n;
    std::uint32_t p;
    std::string key;
  };
  const Vector vectors[] = {
      // RFC 7914, section 12.
      {"password", "NaCl", 1024, 16,
       "FDBABE1C9D3472007856E7190D01E9FE7C6AD7CBC8237830E77376634B373162"
       "2EAF30D92E22A3886FF109279D9830DAC727AFB94A83EE6D8360CBDFA2CC0640"},
      // The empty password, as the default password usually is.
      {"", "", 16, 1,
       "E2B1883717D879F495CB7D86AA1EB8697E724978E8FC819881B007FBBA2CF86B"
       "FB90A4F560643A55DF2464CFC75DDD4FA6E88C3A669A3BFD1078E647ADFB56AE"},
  };
  for (const Vector& v : vectors) {
    SCOPED_TRACE(v.password);
    std::array<unsigned char, 64> key{};
    ASSERT_TRUE(Scrypt(v.password, v.salt, v.n, 8, v.p, key.data(), key.size()));
    EXPECT_EQ(Hex(key.data(), key.size()), v.key);
  }
}

TEST(HmacSha256, GivesTheKnownAnswers) {
  // RFC 4231, test cases 1, 2 and 6 (a key longer than the hash's block size).
  const struct {
    std::string key, message, mac;
  } vectors[] = {
      {std::string(20, '\x0b'), "Hi There",
       "B0344C61D8DB38535CA8AFCEAF0BF12B881DC200C9833DA726E9376C2E32CFF7"},
      {"Jefe", "what do ya want for nothing?",
       "5BDCC146BF60754E6A042426089575C75A003F089D2739839DEC58B964EC3843"},
      {std::string(131, '\xaa'), "Test Using Larger Than Block-Size Key - Hash Key First",
       "60E431591EE0B67F0D8A26AACBF5B77F8E0BC6213728C5140546040F0EE37F54"},
  };
  for (const auto& v : vectors) {
    std::array<unsigned char, kHmacSha256Size> mac{};
    ASSERT_TRUE(HmacSha256(v.key, v.message, mac.data()));
    EXPECT_EQ(Hex(mac.data(), mac.size()), v.mac) << v.message;
  }
}

// A key set up once signs message after message as the one-shot call does: each starts
// anew, the empty message too.
TEST(HmacSha256Key, SignsEachMessageAsTheOneShotCallDoes) {
  for (const std::string& key : {std::string("Jefe"), std::string(), std::string(131, '\xaa')}) {
    HmacSha256Key mac;
    ASSERT_TRUE(mac.SetKey(key));
    for (const std::string& message :
         {std::string("what do ya want for nothing?"), std::string(), std::string(1000, 'm'),
          std::string("what do ya want for nothing?")}) {
      std::array<unsigned char, kHmacSha256Size> once{}, kept{};
      ASSERT_TRUE(HmacSha256(key, message, once.data()));
      ASSERT_TRUE(mac.Sign(message, kept.data()));
      EXPECT_EQ(Hex(kept.data(), kept.size()), Hex(once.data(), once.size()))
          << key.size() << "/" << message.size();
    }
  }
  HmacSha256Key unset;
  std::array<unsigned char, kHmacSha256Size> out{};
  EXPECT_FALSE(unset.Sign("m", out.data()));
}

TEST(RandomBytes, DrawsDifferentBytesEachTime) {
  std::array<unsigned char, 32> first{}, second{};
  ASSERT_TRUE(RandomBytes(first.data(), first.size()));
  ASSERT_TRUE(RandomBytes(second.data(), second.size()));
  EXPECT_NE(first, second);
  EXPECT_NE(first, decltype(first){});
}

}  // namespace
}  // namespace cipher
