#include "cipher/KeyCache.h"

#include <gtest/gtest.h>

#if !defined(_WIN32)
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace cipher {
namespace {

using Bytes = std::array<unsigned char, WorkingKey::kSize>;

// A cheap stand-in for scrypt: the password's bytes, then its length in the last byte.
Bytes FakeKeyOf(std::string_view password) {
  Bytes bytes{};
  std::copy_n(password.begin(), std::min(password.size(), bytes.size() - 1), bytes.begin());
  bytes.back() = static_cast<unsigned char>(password.size());
  return bytes;
}

bool FakeDerive(std::string_view password, WorkingKey& key) {
  key.bytes = FakeKeyOf(password);
  return true;
}

// Slow enough that threads asking together all arrive while the first one derives.
bool SlowDerive(std::string_view password, WorkingKey& key) {
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  return FakeDerive(password, key);
}

std::atomic<int> g_failuresLeft{0};

bool FlakyDerive(std::string_view password, WorkingKey& key) {
  if (g_failuresLeft.fetch_sub(1) > 0) return false;
  return FakeDerive(password, key);
}

TEST(KeyCache, DerivesEachPasswordOnce) {
  KeyCache cache(8, FakeDerive);
  for (int round = 0; round < 3; ++round) {
    for (const char* password : {"alpha", "beta"}) {
      const auto key = cache.Get(password);
      ASSERT_TRUE(key);
      EXPECT_EQ(key->bytes, FakeKeyOf(password));
    }
  }
  EXPECT_EQ(cache.Derivations(), 2u);
  EXPECT_EQ(cache.Size(), 2u);
}

TEST(KeyCache, PasswordsDifferingOnlyInZeroBytesAreDistinct) {
  KeyCache cache(8, FakeDerive);
  const std::string passwords[] = {"", std::string(1, '\0'), std::string(2, '\0'), "a",
                                   std::string("a\0", 2)};
  for (const std::string& password : passwords) {
    const auto key = cache.Get(password);
    ASSERT_TRUE(key);
    EXPECT_EQ(key->bytes, FakeKeyOf(password));
  }
  EXPECT_EQ(cache.Derivations(), 5u);
  EXPECT_EQ(cache.Size(), 5u);
}

// What the cache keeps of a password must not be a plain hash of it: SHA-256 of a password
// longer than 64 bytes is itself a password that derives the same key (HMAC hashes long
// keys), and any plain hash can be checked against guessed passwords.
TEST(KeyCache, FindsPasswordsByAKeyedDigestNotAPlainHash) {
  const std::string longPassword(100, 'p');
  Digest digest{}, again{}, other{};
  ASSERT_TRUE(DigestOf("password", digest));
  ASSERT_TRUE(DigestOf("password", again));
  ASSERT_TRUE(DigestOf(longPassword, other));
  EXPECT_EQ(digest, again);
  EXPECT_NE(digest, other);
  const auto sha256Of = [](const char* hex) {
    Digest bytes{};
    for (std::size_t i = 0; i < bytes.size(); ++i) {
      bytes[i] = static_cast<unsigned char>(std::stoi(std::string(hex + 2 * i, 2), nullptr, 16));
    }
    return bytes;
  };
  EXPECT_NE(digest, sha256Of("5E884898DA28047151D0E56F8DC6292773603D0D6AABBDD62A11EF721D1542D8"))
      << "SHA-256 of \"password\"";
  EXPECT_NE(other, sha256Of("ABD3B172ACC3C31E07E73599FEE36843F0E3F7C1ABE023E3225F9A46161A28D4"))
      << "SHA-256 of 100 times \"p\"";
}

TEST(KeyCache, EvictsTheLeastRecentlyUsed) {
  KeyCache cache(3, FakeDerive);
  for (const char* password : {"a", "b", "c", "a", "d"}) cache.Get(password);
  EXPECT_EQ(cache.Size(), 3u);
  EXPECT_EQ(cache.Derivations(), 4u);

  for (const char* password : {"a", "c", "d"}) cache.Get(password);
  EXPECT_EQ(cache.Derivations(), 4u) << "a, c and d should have stayed";
  cache.Get("b");
  EXPECT_EQ(cache.Derivations(), 5u) << "b should have been evicted";
  EXPECT_EQ(cache.Size(), 3u);
}

TEST(KeyCache, KeyHeldByCallerOutlivesEviction) {
  KeyCache cache(1, FakeDerive);
  const auto held = cache.Get("first");
  ASSERT_TRUE(held);
  cache.Get("second");
  EXPECT_EQ(cache.Size(), 1u);
  EXPECT_EQ(held->bytes, FakeKeyOf("first"));
  const auto again = cache.Get("first");
  EXPECT_EQ(cache.Derivations(), 3u) << "an evicted key should be derived anew";
  EXPECT_EQ(held->bytes, FakeKeyOf("first"));
  EXPECT_EQ(again->bytes, FakeKeyOf("first"));
}

TEST(KeyCache, EvictedKeyIsReleasedWithItsLastHolder) {
  KeyCache cache(1, FakeDerive);
  auto held = cache.Get("first");
  const std::weak_ptr<const WorkingKey> watch = held;
  cache.Get("second");
  EXPECT_FALSE(watch.expired()) << "a held key must survive eviction";
  held.reset();
  EXPECT_TRUE(watch.expired()) << "the evicted key should go with its last holder";

  const std::weak_ptr<const WorkingKey> cached = cache.Get("second");
  EXPECT_FALSE(cached.expired()) << "the cache should hold its own keys";
}

TEST(KeyCache, FailedDerivationIsRetried) {
  KeyCache cache(4, FlakyDerive);
  g_failuresLeft = 1;
  EXPECT_FALSE(cache.Get("pw"));
  const auto key = cache.Get("pw");
  ASSERT_TRUE(key);
  EXPECT_EQ(key->bytes, FakeKeyOf("pw"));
  EXPECT_EQ(cache.Derivations(), 2u);
}

// Starts `count` threads running `body(index)` as close to together as it can, and joins them.
template <class Body>
void RunTogether(int count, Body body) {
  std::atomic<bool> go{false};
  std::vector<std::thread> threads;
  for (int i = 0; i < count; ++i) {
    threads.emplace_back([&, i] {
      while (!go) std::this_thread::yield();
      body(i);
    });
  }
  go = true;
  for (std::thread& thread : threads) thread.join();
}

TEST(KeyCacheConcurrency, ThreadsAskingForANewPasswordShareOneDerivation) {
  KeyCache cache(4, SlowDerive);
  std::vector<Bytes> keys(16);
  RunTogether(16, [&](int i) {
    if (const auto key = cache.Get("shared")) keys[i] = key->bytes;
  });
  EXPECT_EQ(cache.Derivations(), 1u);
  for (const Bytes& key : keys) EXPECT_EQ(key, FakeKeyOf("shared"));
}

TEST(KeyCacheConcurrency, ManyPasswordsUnderEviction) {
  KeyCache cache(4, FakeDerive);
  std::vector<std::string> passwords;
  for (int i = 0; i < 10; ++i) passwords.push_back("password " + std::to_string(i));
  std::atomic<int> wrong{0};
  RunTogether(8, [&](int i) {
    for (int round = 0; round < 300; ++round) {
      const std::string& password = passwords[(i + round) % passwords.size()];
      const auto key = cache.Get(password);
      if (!key || key->bytes != FakeKeyOf(password)) ++wrong;
    }
  });
  EXPECT_EQ(wrong, 0);
  EXPECT_EQ(cache.Size(), 4u);
}

#if !defined(_WIN32)
// The process's digest key is drawn by the fork step at the latest, in a process that has
// not used it yet (a death test runs in a fresh process): had the child drawn its own, as it
// does when the fork comes before the first use, it could also have been forked while
// another thread was drawing it, and have waited for that thread for ever.
TEST(KeyCacheForkDeathTest, TheDigestKeyIsReadyBeforeTheFork) {
  ::testing::FLAGS_gtest_death_test_style = "threadsafe";
  EXPECT_EXIT(
      {
        KeyCache cache(4, FakeDerive);
        int fds[2];
        if (pipe(fds) != 0) std::_Exit(2);
        cache.LockForFork();
        const pid_t pid = fork();
        cache.UnlockAfterFork();
        Digest digest{};
        if (!DigestOf("password", digest)) std::_Exit(3);
        if (pid == 0) {
          std::_Exit(write(fds[1], digest.data(), digest.size()) ==
                             static_cast<ssize_t>(digest.size())
                         ? 0
                         : 4);
        }
        Digest childs{};
        const bool got =
            ::read(fds[0], childs.data(), childs.size()) == static_cast<ssize_t>(childs.size());
        int status = 0;
        waitpid(pid, &status, 0);
        std::_Exit(got && childs == digest ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

// Forks with several passwords held, used in changing orders in between: the fork step
// locks their slots in one order whatever the order of use (ThreadSanitizer, which runs
// this suite, reports a lock-order inversion otherwise), and each fork's child has a
// working cache.
TEST(KeyCacheConcurrency, ForksWithSeveralPasswordsHeld) {
  KeyCache cache(4, FakeDerive);
  const std::vector<std::string> passwords = {"one", "two", "three", "four"};
  for (int round = 0; round < 8; ++round) {
    for (std::size_t i = 0; i < passwords.size(); ++i) {
      const std::string& password = passwords[(round % 2 == 0 ? i : passwords.size() - 1 - i)];
      ASSERT_TRUE(cache.Get(password));
    }
    cache.LockForFork();
    const pid_t pid = fork();
    cache.UnlockAfterFork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      const auto key = cache.Get(passwords[round % passwords.size()]);
      std::_Exit(key && key->bytes == FakeKeyOf(passwords[round % passwords.size()]) ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "round " << round;
  }
  EXPECT_EQ(cache.Derivations(), passwords.size());
}
#endif

}  // namespace
}  // namespace cipher
