/*
 * Exercises the cipher through its public calls: round trips, refusals, contexts, work in place,
 * key caching and use from several threads. Small helpers wrap the calls and hand them strings
 * that already hold stale text, so each check also shows that the result replaces or empties the
 * old content. The expected values here are properties such as length, equality and refusal, not
 * fixed hex. The tests share one process-wide cache of derived keys, so those that count
 * derivations compare the counter before and after rather than with an absolute number.
 */
#include "cipher/Des.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cctype>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "cipher/PasswordKey.h"

namespace {

using namespace std::string_literals;
using namespace std::string_view_literals;

// Every distinct key costs one scrypt, so the tests share these few.
const std::string kPassword = "correct horse";

// A key of 1000 bytes that starts with a zero byte and has more inside, since the values run from
// 0 to 250 and begin again at i = 251. Code that stopped at a zero byte would take it for the
// empty key.
std::string LongKey() {
  std::string key;
  for (int i = 0; i < 1000; ++i) key += static_cast<char>(i % 251);
  return key;
}

// The first two keys derive the same working key, as they differ only by a trailing zero byte.
// Tests that need different results must therefore not compare those two.
const std::vector<std::string>& Keys() {
  static const std::vector<std::string> keys = {""s, "\0"s, LongKey()};
  return keys;
}

std::string AllByteValues(std::size_t size) {
  std::string text;
  for (std::size_t i = 0; i < size; ++i) text += static_cast<char>(i % 256);
  return text;
}

// The lengths 15, 16 and 17 lie around the AES block of 16 bytes; with the version byte in front
// they become 16, 17 and 18. The 3000 bytes exceed the 256 that the cipher's buffers hold inline,
// so they take the heap path. The others carry zero bytes and bytes that are not ASCII.
const std::vector<std::string>& Texts() {
  static const std::vector<std::string> texts = {
      ""s,
      "x"s,
      "fifteen bytes.."s,
      "sixteen bytes..."s,
      "seventeen bytes.."s,
      "a\0b\0\0"s,
      "\0"s,
      "Gr\xC3\xBC\xC3\x9F"
      "e, \xE4\xB8\x96\xE7\x95\x8C"s,
      "\xFF\xFE\x80\x7F"s,
      AllByteValues(3000),
  };
  return texts;
}

unsigned int Length(const std::string& key) { return static_cast<unsigned int>(key.size()); }

// The hex text of `text` under `key`, received into a string that held something else.
std::string Encipher(const std::string& text, const std::string& key) {
  std::string hex = "stale content";
  EXPECT_TRUE(CDes::EncryptBufferToHex(text.data(), text.size(), key.data(), Length(key), hex));
  return hex;
}

struct Deciphered {
  bool ok;
  std::string text;
};

Deciphered Decipher(const std::string& hex, const std::string& key) {
  // `ok` and `text` both start with values that the call has to overwrite.
  Deciphered result{false, "stale content"};
  result.ok = CDes::DecryptBufferFromHex(hex.c_str(), key.data(), Length(key), result.text);
  return result;
}

// A refusal has two parts, the false result and the emptied string, and callers may rely on
// either.
void ExpectRejected(const std::string& hex, const std::string& key) {
  const Deciphered result = Decipher(hex, key);
  EXPECT_FALSE(result.ok) << hex;
  EXPECT_EQ(result.text, "") << hex;
}

bool IsUpperHex(const std::string& text) {
  for (char c : text) {
    if (!std::isdigit(static_cast<unsigned char>(c)) && (c < 'A' || c > 'F')) return false;
  }
  return true;
}

std::string Lowercase(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

TEST(Des, RoundTripsEveryTextUnderEveryKey) {
  for (std::size_t k = 0; k < Keys().size(); ++k) {
    const std::string& key = Keys()[k];
    for (const std::string& text : Texts()) {
      SCOPED_TRACE("key #" + std::to_string(k) + ", text of " + std::to_string(text.size()) +
                   " bytes");
      const std::string hex = Encipher(text, key);
      // 17 is the 16-byte synthetic IV and the version byte, so "x" gives 2 x 18 = 36 digits.
      EXPECT_EQ(hex.size(), 2 * (17 + text.size()));
      EXPECT_TRUE(IsUpperHex(hex)) << hex;
      EXPECT_EQ(Encipher(text, key), hex) << "not deterministic";
      const Deciphered back = Decipher(hex, key);
      EXPECT_TRUE(back.ok);
      EXPECT_EQ(back.text, text);
    }
  }
}

TEST(Des, EmptyTextGivesThirtyFourDigits) { EXPECT_EQ(Encipher("", kPassword).size(), 34u); }

TEST(Des, KeyAndTextBothChangeTheHex) {
  const std::string hex = Encipher("name", kPassword);
  EXPECT_NE(Encipher("name", Keys()[0]), hex);
  EXPECT_NE(Encipher("name", LongKey()), hex);
  EXPECT_NE(Encipher("Name", kPassword), hex);
  // The suffix keeps the zero byte, so this text has 5 bytes against 4 and must not be cut at the
  // zero.
  EXPECT_NE(Encipher("name\0"s, kPassword), hex);
}

TEST(Des, DecipherAcceptsEitherCase) {
  const std::string text = "value with\0zero"s;
  const std::string hex = Encipher(text, kPassword);
  std::string mixed = hex;
  // Lowers only the first digit of each pair, so that one byte can mix both cases, as in "aB".
  for (std::size_t i = 0; i < mixed.size(); i += 2) {
    mixed[i] = static_cast<char>(std::tolower(static_cast<unsigned char>(mixed[i])));
  }
  for (const std::string& variant : {Lowercase(hex), mixed}) {
    const Deciphered back = Decipher(variant, kPassword);
    EXPECT_TRUE(back.ok) << variant;
    EXPECT_EQ(back.text, text);
  }
}

TEST(Des, RejectsTextThatIsNotHexOrTooShort) {
  const std::string hex = Encipher("twenty bytes of text", kPassword);
  // The 20-byte text gives 74 digits. Cases that replace one character keep that even length and
  // so pass the length check, which leaves the refusal to the digit table. The IV alone is 16
  // bytes and fails because at least 17 are needed.
  const std::string cases[] = {
      "",
      hex.substr(1),                                // odd length
      hex + " ",                                    // odd length
      hex.substr(0, 32),                            // the IV alone
      hex.substr(0, 2),                             // one byte
      "G" + hex.substr(1),                          // not a hex digit
      hex.substr(0, 40) + " " + hex.substr(41),     // a blank inside
      hex.substr(0, 40) + "\xC3" + hex.substr(41),  // a non-ASCII byte inside
      "0x" + hex,                                   // a prefix
  };
  for (const std::string& bad : cases) ExpectRejected(bad, kPassword);

  // Called directly, since the helper takes a string and can never pass a null pointer.
  std::string out = "stale content";
  EXPECT_FALSE(CDes::DecryptBufferFromHex(nullptr, kPassword.data(), Length(kPassword), out));
  EXPECT_EQ(out, "");
}

TEST(Des, RejectsAlteredText) {
  const std::string hex = Encipher("twenty bytes of text", kPassword);
  for (std::size_t i = 0; i < hex.size(); ++i) {
    std::string altered = hex;
    // The new digit is always valid hex and always differs from the old one, so each refusal comes
    // from authentication or the version check, not from the hex parser. The loop covers the IV
    // and the cipher text alike.
    altered[i] = altered[i] == '0' ? '1' : '0';
    ExpectRejected(altered, kPassword);
  }
  ExpectRejected(hex.substr(0, hex.size() - 2), kPassword);  // one byte short
  ExpectRejected(hex + "00", kPassword);                     // one byte more
  // Moves the IV behind the cipher text: same length, same digits, wrong order.
  ExpectRejected(hex.substr(32) + hex.substr(0, 32), kPassword);
}

TEST(Des, RejectsTextEncipheredUnderAnotherKey) {
  ExpectRejected(Encipher("twenty bytes of text", kPassword), LongKey());
  ExpectRejected(Encipher("", LongKey()), kPassword);
}

TEST(Des, DeciphersOnlyInTheContextItWasEncipheredIn) {
  using Context = std::vector<std::string_view>;
  // Some of these would be equal if the components were simply joined: "s", "k" and "sk", "" spell
  // the same bytes. Others differ only by an empty component or a trailing zero byte.
  const Context contexts[] = {{},
                              {""},
                              {"", ""},
                              {"value", "s", "k"},
                              {"value", "sk", ""},
                              {"value", "s", "k\0"sv},
                              {"key", "s"}};
  const std::string text = "twenty bytes of text";
  for (const Context& sealedIn : contexts) {
    std::string hex;
    ASSERT_TRUE(CDes::EncryptBufferToHex(text.data(), text.size(), kPassword.data(),
                                         Length(kPassword), sealedIn, hex));
    for (const Context& openedIn : contexts) {
      std::string out = "stale content";
      const bool ok = CDes::DecryptBufferFromHex(hex.c_str(), kPassword.data(), Length(kPassword),
                                                 openedIn, out);
      // Compares addresses, so only the 7 pairs of an entry with itself out of 49 may succeed.
      // Both loops must go by reference for this to hold.
      EXPECT_EQ(ok, &openedIn == &sealedIn) << hex;
      EXPECT_EQ(out, ok ? text : "");
    }
  }
}

TEST(Des, WorksInPlace) {
  for (const std::string& text : {"short"s, AllByteValues(3000)}) {
    SCOPED_TRACE(text.size());
    const std::string hex = Encipher(text, kPassword);

    std::string s = text;
    // `s` is both source and target: the text has to be copied out before the string is resized
    // for the hex.
    ASSERT_TRUE(
        CDes::EncryptBufferToHex(s.data(), s.size(), kPassword.data(), Length(kPassword), s));
    EXPECT_EQ(s, hex);
    ASSERT_TRUE(CDes::DecryptBufferFromHex(s.c_str(), kPassword.data(), Length(kPassword), s));
    EXPECT_EQ(s, text);

    s = hex;
    // Alters the middle digit. For the short text, with 44 digits, that lies in the IV; for the
    // long one it lies in the cipher text.
    s[s.size() / 2] = s[s.size() / 2] == 'A' ? 'B' : 'A';
    EXPECT_FALSE(CDes::DecryptBufferFromHex(s.c_str(), kPassword.data(), Length(kPassword), s));
    EXPECT_EQ(s, "");
  }
}

TEST(Des, DerivesTheKeyOncePerPassword) {
  const std::string password = "derived once";
  // Puts the key into the cache before the counter is read, so the 20 rounds below should add
  // nothing.
  Encipher("warm", password);
  const auto derivations = cipher::PasswordKeys().Derivations();
  for (int i = 0; i < 20; ++i) {
    Decipher(Encipher("text " + std::to_string(i), password), password);
  }
  EXPECT_EQ(cipher::PasswordKeys().Derivations(), derivations);
}

TEST(DesConcurrency, ThreadsWithSeveralKeysAgree) {
  const std::vector<std::string> keys = {"thread key 1", "thread key 2", "thread key 3"};
  const std::vector<std::string> texts = {"", "section", "a\0b"s, AllByteValues(300)};
  constexpr int kThreads = 8;
  const auto derivationsBefore = cipher::PasswordKeys().Derivations();

  // Sized before the threads start. Each thread touches only its own element, so no lock is
  // needed.
  std::vector<std::vector<std::string>> seen(kThreads);
  std::atomic<int> failures{0};
  // Holds the threads back until all exist, so that their first uses of the keys overlap.
  std::atomic<bool> go{false};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      while (!go) std::this_thread::yield();
      for (int round = 0; round < 20; ++round) {
        for (std::size_t k = 0; k < keys.size(); ++k) {
          // Each thread starts at another key: thread 0 with the first, thread 1 with the second,
          // thread 3 with the first again.
          const std::string& key = keys[(k + t) % keys.size()];
          for (const std::string& text : texts) {
            std::string s = text;
            const bool sealed =
                CDes::EncryptBufferToHex(s.data(), s.size(), key.data(), Length(key), s);
            // One round is enough to compare threads: 3 keys x 4 texts = 12 entries. It must come
            // before the deciphering, which replaces the hex in `s`.
            if (round == 0) seen[t].push_back(key + '|' + s);
            if (!sealed || !CDes::DecryptBufferFromHex(s.c_str(), key.data(), Length(key), s) ||
                s != text) {
              ++failures;
            }
          }
        }
      }
      // The threads met the keys in different orders, so the lists are comparable only once
      // sorted.
      std::sort(seen[t].begin(), seen[t].end());
    });
  }
  go = true;
  for (std::thread& thread : threads) thread.join();

  EXPECT_EQ(failures, 0);
  for (int t = 1; t < kThreads; ++t) EXPECT_EQ(seen[t], seen[0]) << "thread " << t;
  // An upper bound, since keys already cached, as when the test is repeated in one process, need
  // no derivation. More than 3 would mean that threads derived the same key twice.
  EXPECT_LE(cipher::PasswordKeys().Derivations() - derivationsBefore, keys.size());
}

}  // namespace
