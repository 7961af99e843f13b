// What an encrypted file's calls leave in the memory they give back: no block of it holds a
// plain name or value when it is freed, neither the library's own copies nor the by-value
// parameters, which the caller frees after the call. The operators new and delete are
// replaced in this executable alone, to look into each block as it is freed.
#include <gtest/gtest.h>
#include <malloc.h>

#include <atomic>
#include <cstdlib>
#include <functional>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "cryptconfigfile/CryptConfigFile.h"
#include "tests/support/TestFiles.h"
#include "util/Wipe.h"

namespace {

// In every plain text of the test, never in a cipher text (it is no hex).
constexpr std::string_view kMarker = "Plain-text-marker-never-in-hex";

std::atomic<bool> g_watching{false};
std::atomic<int> g_plainFrees{0};

std::size_t UsableSize(void* block) {
#ifdef _WIN32
  return _msize(block);
#else
  return malloc_usable_size(block);
#endif
}

void Inspect(void* block) {
  if (block == nullptr || !g_watching.load(std::memory_order_relaxed)) return;
  const std::string_view bytes(static_cast<const char*>(block), UsableSize(block));
  if (bytes.find(kMarker) != std::string_view::npos) g_plainFrees.fetch_add(1);
}

}  // namespace

void* operator new(std::size_t size) {
  if (void* block = std::malloc(size > 0 ? size : 1)) return block;
  throw std::bad_alloc();
}
void* operator new[](std::size_t size) { return ::operator new(size); }
void operator delete(void* block) noexcept {
  Inspect(block);
  std::free(block);
}
void operator delete[](void* block) noexcept { ::operator delete(block); }
void operator delete(void* block, std::size_t) noexcept { ::operator delete(block); }
void operator delete[](void* block, std::size_t) noexcept { ::operator delete(block); }

namespace {

TEST(CryptConfigFileFreedMemoryTest, NoCallFreesMemoryThatHoldsPlainText) {
  const test_files::TempDir dir;
  ASSERT_TRUE(dir.ok());
  // Longer than a string holds in itself: each copy is a block of its own.
  const std::string section = "section " + std::string(kMarker);
  const std::string key = "key " + std::string(kMarker);
  const std::string value = "value " + std::string(kMarker);
  const std::string other = "other " + std::string(kMarker);
  CCryptConfigFile file(dir.Path("secret.ini"), "password");
  ASSERT_EQ(file.WriteString(section, key, value), 0);

  std::string text;  // what a call hands back, the caller's own: wiped by the test
  std::vector<std::string> list;
  const struct {
    const char* call;
    std::function<void()> run;
  } calls[] = {
      {"WriteString", [&] { file.WriteString(section, other, value); }},
      {"WriteString of a new section", [&] { file.WriteString(other, key, value); }},
      {"WriteInteger", [&] { file.WriteInteger(section, other, 7); }},
      {"ReadString", [&] { file.ReadString(section, key, "", text); }},
      {"ReadString of a missing key", [&] { file.ReadString(section, "missing", value, text); }},
      {"ReadString of many names, more than the thread remembers at first",
       [&] {
         for (int i = 0; i < 200; ++i) file.ReadString(section, key + std::to_string(i), "", text);
       }},
      {"ReadInteger", [&] { file.ReadInteger(section, other, 0); }},
      {"ReadSection", [&] { file.ReadSection(section, list); }},
      {"ReadSections", [&] { file.ReadSections(list); }},
      {"ReadSectionValues", [&] { file.ReadSectionValues(section, list); }},
      {"ValueExists", [&] { file.ValueExists(section, key); }},
      {"SectionExists", [&] { file.SectionExists(section); }},
      {"EncipherValue",
       [&] {
         text = value;
         file.EncipherValue(section, key, text);
       }},
      {"DeleteKey", [&] { file.DeleteKey(section, other); }},
      {"EraseSection", [&] { file.EraseSection(other); }},
  };
  for (const auto& c : calls) {
    SCOPED_TRACE(c.call);
    g_plainFrees = 0;
    g_watching = true;
    c.run();
    util::WipeString(text);
    util::WipeStrings(list);
    g_watching = false;
    EXPECT_EQ(g_plainFrees.load(), 0);
  }
  std::string read;
  EXPECT_EQ(file.ReadString(section, key, "", read), 0);
  EXPECT_EQ(read, value);
}

}  // namespace
