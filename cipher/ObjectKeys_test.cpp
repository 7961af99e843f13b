#include "cipher/ObjectKeys.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "cipher/KeyLookup.h"
#include "cipher/PasswordKey.h"

namespace cipher {
namespace {

// What the process's cache holds for `password`: the key an object must be handed.
const WorkingKey* CachedKey(const std::string& password) {
  return PasswordKeys().Get(password).get();
}

// An object's kept key: the process's key of its password, found by the thread as ThreadKeyOf
// finds it (with what the thread remembered under it); another password, or another object
// at the address of one let go, gets its own; two objects keep theirs side by side.
TEST(ObjectKeys, AnObjectKeepsTheKeyOfItsPasswordUntilItChanges) {
  int first = 0, second = 0;
  const auto key = ThreadKeyOfObject(&first, "object a");
  EXPECT_EQ(key->key(), CachedKey("object a"));
#if !defined(_WIN32)  // The Windows build keeps no ThreadKey per thread.
  EXPECT_EQ(ThreadKeyOfObject(&first, "object a"), key);
  EXPECT_EQ(ThreadKeyOf("object a"), key) << "one ThreadKey for the thread and the key";
#endif
  EXPECT_EQ(ThreadKeyOfObject(&first, "object b")->key(), CachedKey("object b"));
  EXPECT_EQ(ThreadKeyOfObject(&first, std::string("object b\0", 9))->key(),
            CachedKey(std::string("object b\0", 9)));
  EXPECT_EQ(ThreadKeyOfObject(&second, "object a")->key(), CachedKey("object a"));
  EXPECT_EQ(ThreadKeyOfObject(&first, "object b")->key(), CachedKey("object b"));
  ReleaseObjectKey(&first);
  // A new object at the same address, under the password that the one let go had last.
  EXPECT_EQ(ThreadKeyOfObject(&first, "object b")->key(), CachedKey("object b"));
  ReleaseObjectKey(&first);
  EXPECT_EQ(ThreadKeyOfObject(&first, "object a")->key(), CachedKey("object a"));
  ReleaseObjectKey(&first);
  ReleaseObjectKey(&second);
  ReleaseObjectKey(&second);  // nothing kept: nothing to do
}

// A thread's hint of the key it found last is good only while no kept key was let go or
// replaced: after the object's key is let go, or replaced by another thread's change of its
// password, the thread looks the object up again instead of using what was let go. (A use of
// a key let go reads freed memory, which the sanitizer build reports.)
TEST(ObjectKeys, AKeyLetGoIsNotFoundThroughAThreadsHint) {
  int object = 0;
  for (int i = 0; i < 2; ++i) ThreadKeyOfObject(&object, "hinted");
  ReleaseObjectKey(&object);
  EXPECT_EQ(ThreadKeyOfObject(&object, "hinted")->key(), CachedKey("hinted"));
  std::thread([&] { ThreadKeyOfObject(&object, "changed"); }).join();
  EXPECT_EQ(ThreadKeyOfObject(&object, "hinted")->key(), CachedKey("hinted"));
  ReleaseObjectKey(&object);
}

// Threads that use one object at once from its first call on, while other objects come and
// go, each get its key every time.
TEST(ObjectKeys, ThreadsShareAnObjectsKey) {
  int object = 0;
  const std::string password = "object of many";
  const WorkingKey* const expected = CachedKey(password);
  const WorkingKey* const other = CachedKey("passing object");
  std::vector<std::thread> threads;
  std::vector<int> wrong(8, 0);
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      int passing = 0;
      for (int i = 0; i < 200; ++i) {
        if (ThreadKeyOfObject(&object, password)->key() != expected) ++wrong[t];
        if (i % 10 == 0) {
          if (ThreadKeyOfObject(&passing, "passing object")->key() != other) ++wrong[t];
          ReleaseObjectKey(&passing);
        }
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  for (int t = 0; t < 8; ++t) EXPECT_EQ(wrong[t], 0) << "thread " << t;
  ReleaseObjectKey(&object);
}

}  // namespace
}  // namespace cipher
