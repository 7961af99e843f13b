// The index kept up to date edit by edit must equal one built afresh from the new bytes.
#include "store/posix/ProfileIndex.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "store/posix/ProfileSplice.h"

namespace {

using store::ProfileIndex;
using store::Splice;

// Few names, so that repeats are common, some differing only in case. The empty one also asks for
// section 0, which has no header.
const char* const kNames[] = {"", "a", "A", "b", "sp ace", "key", "KEY", "x"};
const char* const kBreaks[] = {"\n", "\r\n", "\r"};

// Makes up to 11 lines with one kind of break per file. The last line lacks its break about half
// the time, which makes insertions at the end of the file add one first.
std::string RandomFile(std::mt19937& random) {
  std::string bytes = random() % 4 == 0 ? "\xEF\xBB\xBF" : "";
  const int lines = static_cast<int>(random() % 12);
  const char* eol = kBreaks[random() % 3];
  for (int i = 0; i < lines; ++i) {
    const char* name = kNames[random() % std::size(kNames)];
    switch (random() % 6) {
      case 0:
        bytes += std::string("[") + name + "]";
        break;
      case 1:
        bytes += "; comment";
        break;
      case 2:
        bytes += "  ";
        break;
      case 3:
        bytes += name;
        break;  // no "="
      default:
        bytes += std::string("  ") + name + " = v" + std::to_string(i);
        break;
    }
    if (i + 1 < lines || random() % 2) bytes += eol;
  }
  return bytes;
}

// Compares the stored offsets and names, then the lookups as well: those go through the sorted
// orders, so a stale order shows up here even when every section and entry is right. A failed
// ASSERT leaves only this function.
void ExpectSameIndex(const ProfileIndex& kept, const std::string& bytes,
                     const std::string& context) {
  const ProfileIndex fresh(bytes);
  ASSERT_EQ(kept.sections().size(), fresh.sections().size()) << context;
  for (std::size_t i = 0; i < fresh.sections().size(); ++i) {
    const auto& k = kept.sections()[i];
    const auto& f = fresh.sections()[i];
    EXPECT_EQ(k.head, f.head) << context;
    EXPECT_EQ(k.body, f.body) << context;
    EXPECT_EQ(k.end, f.end) << context;
    EXPECT_EQ(k.hash, f.hash) << context;
    ASSERT_EQ(k.entryCount, f.entryCount) << context;
    for (std::size_t e = 0; e < f.entryCount; ++e) {
      EXPECT_EQ(kept.EntryLine(bytes, k, e), fresh.EntryLine(bytes, f, e)) << context;
      EXPECT_EQ(kept.EntryName(bytes, k, e), fresh.EntryName(bytes, f, e)) << context;
      EXPECT_EQ(kept.IsListed(k, e), fresh.IsListed(f, e)) << context;
    }
  }
  for (const char* section : kNames) {
    const auto ks = kept.FindSection(bytes, section);
    ASSERT_EQ(ks, fresh.FindSection(bytes, section)) << context;
    if (!ks) continue;
    for (const char* key : kNames) {
      EXPECT_EQ(kept.FindEntry(bytes, *ks, key), fresh.FindEntry(bytes, *ks, key)) << context;
    }
  }
}

TEST(ProfileIndexTest, SpliceBySpliceEqualsAFreshIndex) {
  // The fixed seed gives the same generator sequence in each run, so a failure can be repeated.
  std::mt19937 random(2024);
  for (int file = 0; file < 300; ++file) {
    std::string bytes = RandomFile(random);
    ProfileIndex index(bytes);
    for (int edit = 0; edit < 8; ++edit) {
      const char* section = kNames[random() % std::size(kNames)];
      const char* key = kNames[random() % std::size(kNames)];
      std::optional<Splice> splice;
      switch (random() % 4) {
        case 0:
          splice = store::PlanRemoveKey(bytes, index, section, key);
          break;
        case 1:
          splice = store::PlanRemoveSection(bytes, index, section);
          break;
        // Two of the four cases land here, so about half the edits set a value; " spaced " has
        // blanks at both ends that must survive encoding.
        default:
          splice =
              store::PlanSetValue(bytes, index, section, key, random() % 3 ? "new" : " spaced ");
          break;
      }
      // Nothing to change, such as a key to remove that is not there; bytes and index still agree.
      if (!splice) continue;
      const std::string context =
          "file " + std::to_string(file) + " edit " + std::to_string(edit) + " before: " + bytes;
      // Prepare expects the bytes after the edit, so they are replaced first. The same index is
      // carried through all eight edits, so a small error would show in later rounds too.
      bytes = store::ApplySplice(bytes, *splice);
      index.Apply(index.Prepare(bytes, *splice));
      ExpectSameIndex(index, bytes, context + " after: " + bytes);
      // An ASSERT in the helper does not end the test by itself, and further edits on a wrong
      // index would only add noise.
      if (::testing::Test::HasFatalFailure()) return;
    }
  }
}

}  // namespace
