#include "cipher/ThreadKey.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "cipher/Des.h"
#include "cipher/KeyLookup.h"
#include "cipher/PasswordKey.h"

namespace cipher {
namespace {

// What the process's cache holds for `password`: the key a thread must be handed.
const WorkingKey* CachedKey(const std::string& password) {
  return PasswordKeys().Get(password).get();
}

// A thread that changes passwords gets each one's own key, never the one it used before;
// passwords that differ only in their length (a trailing zero byte) are not one password.
TEST(ThreadKey, EachPasswordGetsItsOwnKeyAsOftenAsTheThreadSwitches) {
  const std::string passwords[] = {"first", "second", "first", std::string("first\0", 6), ""};
  for (int round = 0; round < 2; ++round) {
    for (const std::string& password : passwords) {
      const auto key = ThreadKeyOf(password);
      ASSERT_NE(key->key(), nullptr);
      EXPECT_EQ(key->key(), CachedKey(password)) << password.size();
      EXPECT_EQ(ThreadWorkingKey(password).get(), key->key());
    }
  }
}

// Threads switching between two passwords at once each get the right key every time.
TEST(ThreadKey, ThreadsKeepTheirOwnLastPassword) {
  const std::string a = "password a", b = "password b";
  const WorkingKey* const keyA = CachedKey(a);
  const WorkingKey* const keyB = CachedKey(b);
  std::vector<std::thread> threads;
  std::vector<int> wrong(4, 0);
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 500; ++i) {
        const bool useA = (i + t) % 3 != 0;
        if (ThreadWorkingKey(useA ? a : b).get() != (useA ? keyA : keyB)) ++wrong[t];
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  for (int t = 0; t < 4; ++t) EXPECT_EQ(wrong[t], 0) << "thread " << t;
}

// Enciphers `text` in `context` under `key` as a name's encipherment is made: through what
// the key remembers, counting the calls of the cipher in `calls`.
std::string Enciphered(ThreadKey& key, AssociatedData context, const std::string& text,
                       int& calls) {
  std::string stored;
  const bool done = key.Encipher(context, text, stored, [&](std::string& plain) {
    ++calls;
    return CDes::EncryptBufferToHex(plain.data(), plain.size(), key, context, plain);
  });
  EXPECT_TRUE(done);
  return stored;
}

// The remembered stored texts belong to one key and one place: another key, context or text
// makes its own, and the components' bounds count; a text too long is enciphered every time.
TEST(ThreadKey, RemembersTextsByKeyContextAndText) {
  const auto first = ThreadKeyOf("remember a");
  int calls = 0;
  const std::string stored = Enciphered(*first, {"key", "s"}, "name", calls);
  EXPECT_EQ(Enciphered(*first, {"key", "s"}, "name", calls), stored);
  EXPECT_EQ(calls, 1) << "the second time is remembered";
  const struct {
    std::vector<std::string_view> context;
    const char* text;
  } others[] = {{{"key", "s"}, "Name"},
                {{"key", "sn"}, "ame"},
                {{"keys"}, "name"},
                {{"key", "s", ""}, "name"}};
  for (const auto& other : others) {
    calls = 0;
    EXPECT_NE(Enciphered(*first, other.context, other.text, calls), stored) << other.text;
    EXPECT_EQ(calls, 1) << other.text;
  }
  calls = 0;
  EXPECT_NE(Enciphered(*ThreadKeyOf("remember b"), {"key", "s"}, "name", calls), stored);
  EXPECT_EQ(calls, 1) << "another key remembers its own";
  const std::string longText(ThreadKey::kLongestText + 1, 'x');
  const auto second = ThreadKeyOf("remember b");
  calls = 0;
  Enciphered(*second, {}, longText, calls);
  Enciphered(*second, {}, longText, calls);
  EXPECT_EQ(calls, 2) << "a text too long to remember is not";
}

// The bound on remembered stored texts is what the stored format makes of the longest
// remembered text: such a text is remembered, one stored text longer would not be.
TEST(ThreadKey, TheLongestStoredTextIsThatOfTheLongestText) {
  const auto key = ThreadKeyOf("remember longest");
  const std::string longest(ThreadKey::kLongestText, 'x');
  std::string hex;
  ASSERT_TRUE(CDes::EncryptBufferToHex(longest.data(), longest.size(), *key, {}, hex));
  EXPECT_EQ(hex.size(), ThreadKey::kLongestStored);
  int calls = 0;
  Enciphered(*key, {}, longest, calls);
  Enciphered(*key, {}, longest, calls);
  EXPECT_EQ(calls, 1);
  // A cipher that made more would not be remembered.
  calls = 0;
  for (int i = 0; i < 2; ++i) {
    std::string stored;
    key->Encipher({}, "other", stored, [&](std::string& plain) {
      ++calls;
      plain.assign(ThreadKey::kLongestStored + 1, 'A');
      return true;
    });
  }
  EXPECT_EQ(calls, 2);
}

// Calls through the Starts a thread keeps give what the cipher gives with the whole context,
// and open only in it: Starts are told apart by direction and by each component and its
// bounds, also beyond kMostStarts of them and beyond kMostOpeners places of their own.
TEST(ThreadKey, KeptStartsGiveTheCiphersOwnBytes) {
  const auto key = ThreadKeyOf("starts");
  ASSERT_NE(key->key(), nullptr);
  std::vector<std::vector<std::string>> contexts = {
      {"value", "ab", "c"}, {"value", "a", "bc"}, {"key", "s"}, {"key", "s", ""}, {"section"}};
  for (std::size_t i = 0; i < 2 * std::max(ThreadKey::kMostStarts, ThreadKey::kMostOpeners); ++i) {
    contexts.push_back({"value", "section " + std::to_string(i), "k"});
  }
  const std::string text = "a name";
  const std::string plain = "\x02" + text;  // the format's version byte first
  for (int round = 0; round < 2; ++round) {
    for (std::size_t c = 0; c < contexts.size(); ++c) {
      const std::vector<std::string_view> views(contexts[c].begin(), contexts[c].end());
      SCOPED_TRACE(c);
      std::vector<unsigned char> sealed(Siv::kIvSize + plain.size());
      ASSERT_TRUE(key->key()->siv.Seal(views, reinterpret_cast<const unsigned char*>(plain.data()),
                                       plain.size(), sealed.data()));
      static constexpr char kDigits[] = "0123456789ABCDEF";
      std::string expected;
      for (const unsigned char byte : sealed) {
        expected += kDigits[byte >> 4];
        expected += kDigits[byte & 0x0F];
      }
      std::string hex;
      ASSERT_TRUE(CDes::EncryptBufferToHex(text.data(), text.size(), *key, views, hex));
      EXPECT_EQ(hex, expected);
      std::string out;
      EXPECT_TRUE(CDes::DecryptBufferFromHex(hex.c_str(), *key, views, out));
      EXPECT_EQ(out, text);
      const std::size_t other = (c + 1) % contexts.size();
      const std::vector<std::string_view> otherViews(contexts[other].begin(),
                                                     contexts[other].end());
      EXPECT_FALSE(CDes::DecryptBufferFromHex(hex.c_str(), *key, otherViews, out));
    }
  }
}

// The first kMostOpeners places opened keep a Start of their own, kept for as long as the
// ThreadKey; later ones, and places too long to keep, have none.
TEST(ThreadKey, KeepsOpenersForTheFirstPlacesOnly) {
  const auto key = ThreadKeyOf("openers");
  ASSERT_NE(key->key(), nullptr);
  std::vector<std::string> names;
  for (std::size_t i = 0; i < ThreadKey::kMostOpeners + 10; ++i) names.push_back(std::to_string(i));
  const auto opener = [&](std::string_view name) { return key->OpenerOf({"value", "s", name}); };
  std::vector<const Siv::Start*> kept;
  for (std::size_t i = 0; i < ThreadKey::kMostOpeners; ++i) {
    kept.push_back(opener(names[i]));
    ASSERT_NE(kept.back(), nullptr) << i;
  }
  for (std::size_t i = ThreadKey::kMostOpeners; i < names.size(); ++i) {
    EXPECT_EQ(opener(names[i]), nullptr) << i;
  }
  for (std::size_t i = 0; i < ThreadKey::kMostOpeners; ++i) EXPECT_EQ(opener(names[i]), kept[i]);
  EXPECT_EQ(ThreadKeyOf("openers long")->OpenerOf({std::string(ThreadKey::kLongestText, 'n')}),
            nullptr);
}

// Many texts remembered at once each give back their own stored text, never another's, as
// the memory grows; texts of one context that differ only where one ends and the other's
// component begins stay apart too.
TEST(ThreadKey, ManyRememberedTextsEachGiveTheirOwn) {
  const auto key = ThreadKeyOf("remember many");
  int calls = 0;
  const auto encipher = [&](const std::string& section, const std::string& name) {
    std::string stored;
    EXPECT_TRUE(key->Encipher({"key", section}, name, stored, [&](std::string& plain) {
      ++calls;
      plain = "stored " + std::to_string(plain.size()) + " " + section + "/" + plain;
      return true;
    }));
    return stored;
  };
  constexpr int kNames = 5000;  // well beyond the first table and arena, within the bound
  for (int round = 0; round < 2; ++round) {
    calls = 0;
    for (int i = 0; i < kNames; ++i) {
      const std::string section = "s" + std::to_string(i % 7);
      const std::string name = "name " + std::to_string(i);
      ASSERT_EQ(encipher(section, name),
                "stored " + std::to_string(name.size()) + " " + section + "/" + name)
          << i;
    }
    EXPECT_EQ(calls, round == 0 ? kNames : 0) << "round " << round;
  }
  EXPECT_EQ(encipher("s1", "0"), "stored 1 s1/0");
  EXPECT_EQ(encipher("s10", ""), "stored 0 s10/");
}

// A cipher that fails leaves no plain text in the stored text's string, short or long, and
// nothing remembered: the next call asks the cipher again.
TEST(ThreadKey, AFailedEncipherLeavesNothingBehind) {
  const auto key = ThreadKeyOf("remember failures");
  for (const std::string& text :
       {std::string("secret"), std::string(ThreadKey::kLongestText, 's')}) {
    int calls = 0;
    for (int i = 0; i < 2; ++i) {
      std::string stored = "earlier";
      EXPECT_FALSE(key->Encipher({"key", "s"}, text, stored, [&](std::string& plain) {
        ++calls;
        EXPECT_EQ(plain, text);
        return false;
      }));
      EXPECT_EQ(stored, "") << text.size();
    }
    EXPECT_EQ(calls, 2) << text.size();
  }
}

// A full memory forgets and starts again, and stays within its bound.
TEST(ThreadKey, ForgetsWhenFull) {
  const auto key = ThreadKeyOf("remember c");
  const std::string stored(200, 'h');
  int calls = 0;
  const auto remember = [&](const std::string& text) {
    std::string enciphered;
    key->Encipher({}, text, enciphered, [&](std::string& plain) {
      ++calls;
      plain = stored;
      return true;
    });
  };
  const int many = static_cast<int>(ThreadKey::kMostBytes / 200) + 10;
  for (int i = 0; i < many; ++i) remember("name " + std::to_string(i));
  calls = 0;
  remember("name " + std::to_string(many - 1));
  EXPECT_EQ(calls, 0) << "the last is remembered";
  remember("name 0");
  EXPECT_EQ(calls, 1) << "the first was forgotten";
}

// A thread's own storage is destroyed in an order it does not choose: an object of the
// thread's made before the key's storage is destroyed after it, and may still encipher.
// What it enciphers goes to `g_atThreadEnd`, not to a place its own member names:
// mingw-w64's emulated thread storage may free an object's bytes before its destructor runs.
std::string* g_atThreadEnd = nullptr;
struct UserOfTheThread {
  bool made = false;
  ~UserOfTheThread() {
    std::string hex;
    const std::string text = "at thread end";
    if (CDes::EncryptBufferToHex(text.data(), text.size(), "pw", 2, hex)) *g_atThreadEnd = hex;
  }
};
thread_local UserOfTheThread t_user;

TEST(ThreadKey, AThreadsObjectsEncipherAfterItsKeyStorageIsGone) {
  std::string atEnd;
  g_atThreadEnd = &atEnd;
  std::thread thread([&] {
    t_user.made = true;  // made first, so destroyed after the thread's key storage
    std::string hex;
    ASSERT_TRUE(CDes::EncryptBufferToHex("x", 1, "pw", 2, hex));
  });
  thread.join();
  std::string expected;
  const std::string text = "at thread end";
  ASSERT_TRUE(CDes::EncryptBufferToHex(text.data(), text.size(), "pw", 2, expected));
  EXPECT_EQ(atEnd, expected);
}

}  // namespace
}  // namespace cipher
