// The index kept up to date edit by edit must equal one built afresh from the new bytes, and
// its hash tables must find what a walk of the sections and entries in file order finds
// first: the first of repeated names, through colliding hashes and tables rebuilt as
// sections grow and shrink.
#include "store/linux/ProfileIndex.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <map>
#include <random>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "store/linux/ProfileSplice.h"
#include "tests/support/FormatPieces.h"
#include "util/ProfileReader.h"
#include "util/ProfileText.h"

namespace {

using store::IndexedBytes;
using store::ProfileIndex;
using store::Splice;

const char* const kNames[] = {"", "a", "A", "b", "sp ace", "key", "KEY", "x"};
const char* const kBreaks[] = {"\n", "\r\n", "\r"};

std::string RandomFile(std::mt19937& random) {
  std::string bytes = random() % 4 == 0 ? "\xEF\xBB\xBF" : "";
  const int lines = static_cast<int>(random() % 12);
  const char* eol = kBreaks[random() % 3];
  for (int i = 0; i < lines; ++i) {
    const char* name = kNames[random() % std::size(kNames)];
    switch (random() % 6) {
      case 0:
        // Now and then a name further into its header than the index notes a place for.
        bytes += std::string(random() % 8 == 0 ? 300 : 0, ' ') + "[" + name + "]";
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

std::string Folded(std::string_view name) {
  std::string folded(name);
  for (char& c : folded) c = c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c;
  return folded;
}

// Every name in `names` is found by the index, as section and as key of every section,
// where a walk of the sections and of each one's entries in file order finds it first; the
// lines before the first header are the section "" only where no "[]" block is.
void ExpectLookupsAsScanned(const ProfileIndex& index, std::string_view bytes,
                            const std::vector<std::string>& names, const std::string& context) {
  const IndexedBytes file(bytes, index);
  std::map<std::string, std::size_t> firstSections;
  for (std::size_t i = 1; i < index.sections().size(); ++i) {
    firstSections.emplace(Folded(file.SectionName(i)), i);
  }
  firstSections.emplace("", 0);
  for (const std::string& name : names) {
    const auto it = firstSections.find(Folded(name));
    ASSERT_EQ(file.FindSection(name),
              it == firstSections.end() ? std::nullopt : std::optional<std::size_t>(it->second))
        << context << " section " << name;
  }
  for (std::size_t i = 0; i < index.sections().size(); ++i) {
    const IndexedBytes::SectionEntries s = file.Entries(i);
    std::map<std::string, std::uint32_t> firstLines;
    for (std::size_t e = 0; e < s.size(); ++e) {
      firstLines.emplace(Folded(file.EntryName(s, e)), file.EntryLine(s, e));
    }
    for (const std::string& key : names) {
      const auto it = firstLines.find(Folded(key));
      ASSERT_EQ(file.FindEntry(i, key),
                it == firstLines.end() ? std::nullopt : std::optional<std::uint32_t>(it->second))
          << context << " section " << i << " key " << key;
    }
  }
}

void ExpectSameIndex(const ProfileIndex& kept, const std::string& bytes,
                     const std::string& context) {
  const ProfileIndex fresh(bytes);
  const IndexedBytes keptIn(bytes, kept), freshIn(bytes, fresh);
  ASSERT_EQ(kept.sections().size(), fresh.sections().size()) << context;
  for (std::size_t i = 0; i < fresh.sections().size(); ++i) {
    const auto& k = kept.sections()[i];
    const auto& f = fresh.sections()[i];
    EXPECT_EQ(k.head, f.head) << context;
    EXPECT_EQ(keptIn.Body(i), freshIn.Body(i)) << context;
    EXPECT_EQ(k.end, f.end) << context;
    EXPECT_EQ(k.hash, f.hash) << context;
    if (i > 0) {
      EXPECT_EQ(keptIn.SectionName(i), util::ParseLineAt(bytes, k.head).name) << context;
    }
    const IndexedBytes::SectionEntries ke = keptIn.Entries(i), fe = freshIn.Entries(i);
    ASSERT_EQ(ke.size(), fe.size()) << context;
    EXPECT_EQ(keptIn.NamesDistinct(ke), freshIn.NamesDistinct(fe)) << context;
    // A table is made of its names in file order: kept up to date, it is the one made afresh.
    EXPECT_EQ(keptIn.EntryProbes(i), freshIn.EntryProbes(i)) << context;
    EXPECT_EQ(keptIn.MayHoldZeroBytes(ke), freshIn.MayHoldZeroBytes(fe)) << context;
    for (std::size_t e = 0; e < fe.size(); ++e) {
      EXPECT_EQ(keptIn.EntryLine(ke, e), freshIn.EntryLine(fe, e)) << context;
      EXPECT_EQ(keptIn.EntryName(ke, e), freshIn.EntryName(fe, e)) << context;
      EXPECT_EQ(keptIn.IsListed(ke, e), freshIn.IsListed(fe, e)) << context;
    }
  }
  EXPECT_EQ(kept.SectionProbes(), fresh.SectionProbes()) << context;
  ExpectLookupsAsScanned(kept, bytes, {std::begin(kNames), std::end(kNames)}, context);
  for (const char* section : kNames) {
    const auto ks = keptIn.FindSection(section);
    ASSERT_EQ(ks, freshIn.FindSection(section)) << context;
    if (!ks) continue;
    for (const char* key : kNames) {
      EXPECT_EQ(keptIn.FindEntry(*ks, key), freshIn.FindEntry(*ks, key)) << context;
    }
  }
}

// How many of its sections an index has read when it is changed: none (as one made of a
// file that nothing has read since), some, or all of them.
enum class Reading { kNone, kSome, kAll };
constexpr Reading kReadings[] = {Reading::kNone, Reading::kSome, Reading::kAll};

// An index of `bytes` as the cache hands one to a change: a copy of one whose lookups have
// read the sections `reading` says (some: every other one, from a random first).
ProfileIndex IndexAfterReading(const std::string& bytes, Reading reading, unsigned first = 0) {
  const ProfileIndex read(bytes);
  const IndexedBytes file(bytes, read);
  for (std::size_t i = 0; i < read.sections().size(); ++i) {
    if (reading == Reading::kAll || (reading == Reading::kSome && (i + first) % 2 == 0)) {
      file.Entries(i);
    }
  }
  return ProfileIndex(read);
}

TEST(ProfileIndexTest, SpliceBySpliceEqualsAFreshIndex) {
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
          splice = store::PlanRemoveKey(IndexedBytes(bytes, index), section, key);
          break;
        case 1:
          splice = store::PlanRemoveSection(IndexedBytes(bytes, index), section);
          break;
        default:
          splice = store::PlanSetValue(IndexedBytes(bytes, index), section, key,
                                       random() % 3 ? "new" : " spaced ");
          break;
      }
      if (!splice) continue;
      const std::string context =
          "file " + std::to_string(file) + " edit " + std::to_string(edit) + " before: " + bytes;
      bytes = store::ApplySplice(bytes, *splice);
      index.Apply(index.Prepare(bytes, *splice));
      ExpectSameIndex(index, bytes, context + " after: " + bytes);
      if (::testing::Test::HasFatalFailure()) return;
    }
  }
}

// Distinct names of equal NameHash under this process's key, found by a search among some
// hundred thousand names as 32 bits allow: their probe chains start at one slot in every table.
std::vector<std::pair<std::string, std::string>> CollidingNames(std::size_t pairs) {
  const auto name = [](std::uint32_t i) { return "n" + std::to_string(i); };
  std::unordered_map<std::uint32_t, std::uint32_t> seen;  // hash: the number of its name
  seen.reserve(std::size_t{1} << 19);
  std::vector<std::pair<std::string, std::string>> found;
  for (std::uint32_t i = 0; found.size() < pairs; ++i) {
    const auto [it, added] = seen.emplace(util::NameHash(name(i)), i);
    if (!added) found.emplace_back(name(it->second), name(i));
  }
  return found;
}

TEST(ProfileIndexTest, FindsTheFirstOfEachNameThroughCollidingProbeChains) {
  const auto colliding = CollidingNames(6);
  std::vector<std::string> names;
  std::string bytes = "top=0\n[s]\n";
  // Each name twice, the second time in other case; each colliding pair in either order;
  // then many names more, so that chains run into each other and wrap around the table.
  for (const auto& [a, b] : colliding) {
    for (const std::string& name : {a, b, b, a})
      bytes += name + "=" + std::to_string(bytes.size()) + "\n";
    names.insert(names.end(), {a, b});
  }
  for (int i = 0; i < 3000; ++i) {
    const std::string name = "key" + std::to_string(i * 7919 % 3001);
    bytes += name + "=first\n";
    names.push_back(name);
    if (i % 3 == 0) {
      std::string upper = name;
      std::transform(upper.begin(), upper.end(), upper.begin(), ::toupper);
      bytes += upper + "=later\n";
    }
  }
  bytes += "[S]\nkey1=in a repeated section\n[]\ntop=repeated\n";
  for (int i = 0; i < 500; ++i) names.push_back("absent" + std::to_string(i));
  names.insert(names.end(), {"", "s", "S", "top"});

  const ProfileIndex index(bytes);
  ExpectLookupsAsScanned(index, bytes, names, "fresh");
  // The walk finds what the bytes say: the first of each, not a later one.
  const std::string_view view = bytes;
  EXPECT_EQ(IndexedBytes(bytes, index).FindSection("S"), 1u);
  EXPECT_EQ(IndexedBytes(bytes, index).FindSection(""),
            3u);  // "[]", not the lines before the first header
  for (const auto& [a, b] : colliding) {
    const std::string first = a + "=";
    EXPECT_EQ(IndexedBytes(bytes, index).FindEntry(1, a), view.find("\n" + first) + 1) << a;
    EXPECT_EQ(IndexedBytes(bytes, index).FindEntry(1, b), view.find("\n" + b + "=") + 1) << b;
  }
  EXPECT_EQ(IndexedBytes(bytes, index).FindEntry(1, "KEY0"), view.find("\nkey0=first") + 1);
  EXPECT_FALSE(IndexedBytes(bytes, index).FindEntry(1, "absent1"));
}

std::string Upper(std::string name) {
  std::transform(name.begin(), name.end(), name.begin(), ::toupper);
  return name;
}

// Names that repeat, in one case or several, stand in a table once: a file of one name many
// times over makes no probe chain of it, as a section, as a key, and after a write. The first
// of a name is found; a listing's check of a name that only a later line spells so finds it.
TEST(ProfileIndexTest, ANameRepeatedManyTimesStandsInItsTableOnce) {
  constexpr int kRepeats = 16384;
  const auto times = [](int n, const std::string& odd, const std::string& even) {
    std::string bytes;
    for (int i = 0; i < n; ++i) bytes += i % 2 ? odd : even;
    return bytes;
  };
  const struct {
    const char* name;
    std::string bytes;
    const char* listed;    // a key that some line lists as spelt
    const char* unlisted;  // one that a line names, but none lists so spelt
  } cases[] = {
      {"one key repeated", "[s]\n" + times(kRepeats, "a=1\n", "a = 2\n"), "a", "A"},
      // The first of the name has no "=": only later lines list it.
      {"one key in two cases", "[s]\nK\n" + times(kRepeats, "k=1\n", "k=2\n"), "k", "K"},
      {"one section repeated", times(kRepeats, "[S]\nk=1\n", "[s]\nk=2\n"), "k", "K"},
      {"a key and a section repeated",
       "[s]\n" + times(kRepeats, "k=1\n", "k=2\n") + times(kRepeats, "[S]\nk=1\n", "[s]\n"), "k",
       "K"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string bytes = c.bytes;
    ProfileIndex index(bytes);
    const auto check = [&](const std::string& context) {
      SCOPED_TRACE(context);
      const IndexedBytes file(bytes, index);
      // A few names, each a slot or two from where its probe starts.
      EXPECT_LE(index.SectionProbes(), 8u);
      EXPECT_LE(file.EntryProbes(1), 8u);
      ASSERT_EQ(file.FindSection("S"), 1u);
      EXPECT_FALSE(file.NamesDistinct(file.Entries(1)));
      // In whichever case asked for, the name is found at its first line.
      EXPECT_EQ(file.FindEntry(1, Upper(c.listed)), file.Body(1));
      EXPECT_TRUE(file.ListsName(1, c.listed));
      EXPECT_FALSE(file.ListsName(1, c.unlisted));
    };
    check("fresh");
    // A key added, and a section: the tables are made again, of the names once each.
    for (const char* section : {"s", "new"}) {
      const std::optional<Splice> splice =
          store::PlanSetValue(IndexedBytes(bytes, index), section, "added", "1");
      ASSERT_TRUE(splice);
      bytes = store::ApplySplice(bytes, *splice);
      index.Apply(index.Prepare(bytes, *splice));
    }
    ASSERT_EQ(IndexedBytes(bytes, index).FindSection("new"), index.sections().size() - 1);
    ASSERT_TRUE(IndexedBytes(bytes, index).FindEntry(1, "added"));
    check("after writes");
    ExpectSameIndex(index, bytes, c.name);
  }
}

// Names that an unkeyed hash took for one (the top bit of byte 7 of an even number of their
// words set) spread over the tables as any names do: their lookups pass a few slots each.
TEST(ProfileIndexTest, NamesCraftedToCollideSpreadOverTheTables) {
  std::mt19937 random(5);
  std::string base(120, 'a');
  for (char& c : base) c = static_cast<char>('a' + random() % 26);
  std::vector<std::string> names;
  for (unsigned words = 0; names.size() < 16384; ++words) {
    if (__builtin_popcount(words) % 2 != 0) continue;
    std::string name = base;
    for (int w = 0; w < 15; ++w) {
      if ((words >> w) & 1) name[8 * w + 7] = static_cast<char>(name[8 * w + 7] | 0x80);
    }
    names.push_back(std::move(name));
  }
  constexpr std::size_t kSections = 2048;
  std::string bytes = "[s]\n";
  for (const std::string& name : names) bytes += name + "=1\n";
  for (std::size_t i = 0; i < kSections; ++i) bytes += "[" + names[i] + "]\n";
  const ProfileIndex index(bytes);
  // Linear probing at 4/5 load passes some 3 slots a name on average; one chain of them all
  // would pass half the names for each.
  EXPECT_LE(IndexedBytes(bytes, index).EntryProbes(1), 8 * names.size());
  EXPECT_LE(index.SectionProbes(), 8 * (kSections + 2));
  for (std::size_t i = 0; i < names.size(); i += 97) {
    EXPECT_EQ(IndexedBytes(bytes, index).FirstNamed(1, names[i]), i);
    if (i < kSections) {
      EXPECT_EQ(IndexedBytes(bytes, index).FindSection(names[i]), i + 2);
    }
  }
}

// A splice that puts a name, or a section, before the first of its name, then takes it out:
// the index finds the new first, then the old one again.
// Both in a section of a few entries, looked through, and in one of many, with a table.
TEST(ProfileIndexTest, AnEarlierRepeatOfANameIsFoundFirstOnceSplicedInAndNotOnceTakenOut) {
  for (const int more : {0, 40}) {
    std::string original = "[a]\nx=1\n[s]\nk=1\nother=2\nk=3\n";
    for (int i = 0; i < more; ++i) original += "more" + std::to_string(i) + "=" + "\n";
    const std::size_t section = original.find("[s]");
    const std::size_t body = original.find("k=1");
    const struct {
      const char* name;
      Splice splice;
      const char* section;
      const char* key;
      std::size_t foundSection;
      std::size_t foundAt;  // the line found for the key, in the spliced bytes
    } cases[] = {
        {"a repeat of a key before its first", {body, 0, "K=0\n", 2, 3}, "s", "k", 2, body},
        {"a repeat of a key in other case", {body, 0, "  K =0\n", 2, 3}, "s", "K", 2, body},
        {"a repeat of a section before its first",
         {section, 0, "[S]\nk=new\n", 2, 3},
         "s",
         "k",
         2,
         body},
        {"a section named like a later one, from the section before",
         {section, 0, "[S]\nk=new\n", 1, 2},
         "s",
         "k",
         2,
         body},
    };
    std::vector<std::string> names = {"", "a", "s", "S", "k", "K", "x", "other"};
    for (const auto& c : cases) {
      ProfileIndex index(original);
      const std::string bytes = store::ApplySplice(original, c.splice);
      index.Apply(index.Prepare(bytes, c.splice));
      ExpectSameIndex(index, bytes, c.name);
      const auto found = IndexedBytes(bytes, index).FindSection(c.section);
      ASSERT_EQ(found, c.foundSection) << c.name;
      EXPECT_EQ(IndexedBytes(bytes, index).FindEntry(*found, c.key), c.foundAt) << c.name;
      // Taken out again: the old first is found, as in the original bytes.
      const Splice back{c.splice.offset, c.splice.inserted.size(), "", c.splice.firstSection,
                        c.splice.lastSection + (index.sections().size() - 3)};
      const std::string restored = store::ApplySplice(bytes, back);
      ASSERT_EQ(restored, original) << c.name;
      index.Apply(index.Prepare(restored, back));
      ExpectSameIndex(index, restored, c.name + std::string(", taken out"));
      EXPECT_EQ(IndexedBytes(restored, index).FindEntry(2, c.key), original.find("k=1")) << c.name;
    }
  }
}

// Another program's change, anywhere and of any kind (lines broken or joined, headers made
// or unmade, a break turned from CR into CRLF at the change's edge), brings the index of the
// sections it reaches up to date: it then equals a fresh index of the new bytes.
TEST(ProfileIndexTest, AForeignChangeReReadsTheSectionsItReachesAsAFreshIndexWould) {
  std::mt19937 random(7);
  const std::vector<std::string> pieces =
      test_pieces::FormatPieces({"\r\n", "k", "K", "s", "x=1", "\n[s]"});
  int incremental = 0;
  for (int round = 0; round < 3000; ++round) {
    std::string old;
    for (int i = 0; i < 4; ++i) old += RandomFile(random) + "\n[s" + std::to_string(i) + "]\n";
    old += RandomFile(random);
    std::string now = old;
    // One change, or up to three apart: in one section, or in sections far from each other.
    for (unsigned edits = 1 + random() % 3; edits > 0; --edits) {
      const std::size_t at = random() % (now.size() + 1);
      const std::size_t removed = std::min<std::size_t>(random() % 6, now.size() - at);
      std::string inserted;
      for (unsigned n = random() % 4; n > 0; --n) inserted += pieces[random() % pieces.size()];
      now.replace(at, removed, inserted);
    }
    SCOPED_TRACE(testing::Message() << "round " << round);
    ProfileIndex index = IndexAfterReading(old, kReadings[round % 3], random());
    if (old == now || !index.TakeChange(old, now)) continue;
    ++incremental;
    ExpectSameIndex(index, now, "changed");
    if (HasFatalFailure()) return;
  }
  EXPECT_GT(incremental, 1000) << "most changes re-read only some sections";
}

// Changes far apart, at the first value and at the last, re-read only their sections, where
// the one stretch from the first to the last would reach all of them (and the file is
// indexed afresh); so do changes that take a header away or add one between the two.
TEST(ProfileIndexTest, ChangesFarApartReReadOnlyTheirSections) {
  std::string old = "top=1\n";
  for (int i = 0; i < 50; ++i) old += "[s" + std::to_string(i) + "]\nk=v\nj=w\n";
  old += "[last]\nk=2\n";
  const auto changed = [&](std::initializer_list<std::pair<std::string, std::string>> edits) {
    std::string now = old;
    for (const auto& [from, to] : edits) now.replace(now.find(from), from.size(), to);
    return now;
  };
  const std::string cases[] = {
      changed({{"top=1", "top=one"}, {"k=2", "k=2 and more"}}),
      changed({{"top=1", "top="}, {"[s10]\nk=v", "[s10]\nk=changed\nnew=1"}, {"k=2", "k=22"}}),
      changed({{"top=1", "top=1\n[added]\nx=1"}, {"[s40]\n", ""}, {"[last]", "[LAST]"}}),
  };
  for (const std::string& now : cases) {
    for (const Reading reading : kReadings) {
      SCOPED_TRACE(testing::Message() << now << " reading " << static_cast<int>(reading));
      ProfileIndex index = IndexAfterReading(old, reading);
      ASSERT_TRUE(index.TakeChange(old, now));
      ExpectSameIndex(index, now, "changed far apart");
    }
  }
}

// A change inside one value only moves the index; in a section of a table, whether the
// section holds a zero byte is kept as a fresh index has it (listings cut names and values
// at one only where there may be one).
TEST(ProfileIndexTest, AValuesZeroByteIsKeptAsAFreshIndexHasIt) {
  std::string plain = "[s]\n";
  for (int i = 0; i < 20; ++i) plain += "k" + std::to_string(i) + "=abc\n";
  const auto with = [&](std::initializer_list<std::pair<std::string, std::string>> edits) {
    std::string now = plain;
    for (const auto& [from, to] : edits) now.replace(now.find(from), from.size(), to);
    return now;
  };
  const std::string zero(1, '\0');
  const std::string one = with({{"k5=abc", "k5=a" + zero + "c"}});
  const std::string two = with({{"k5=abc", "k5=a" + zero + "c"}, {"k9=abc", "k9=" + zero}});
  const std::pair<std::string, std::string> changes[] = {
      {plain, one},                                // a zero byte comes
      {one, plain},                                // and goes
      {two, with({{"k9=abc", "k9=" + zero}})},     // one of two goes
      {one, with({{"k5=abc", "k5=abc" + zero}})},  // one moves within its value
  };
  for (const auto& [old, now] : changes) {
    for (const Reading reading : kReadings) {
      SCOPED_TRACE(testing::PrintToString(old) + " into " + testing::PrintToString(now));
      ProfileIndex index = IndexAfterReading(old, reading);
      ASSERT_TRUE(index.TakeChange(old, now));
      ExpectSameIndex(index, now, "a value's zero byte");
    }
  }
}

// The same over the bytes that matter most to a reader, in files and changes of any shape:
// the last header's closing bracket taken away or put back (its line has no break), zero
// bytes, byte order marks inside the file, breaks of every kind.
TEST(ProfileIndexTest, ChangesOfAnyShapeReReadAsAFreshIndexWould) {
  const std::vector<std::string> pieces =
      test_pieces::FormatPieces({"a", "b", "\r\n", "\xEF\xBB\xBF", "x=1", "[a]", "\xFF"});
  std::mt19937 random(11);
  const auto text = [&](std::size_t n) {
    std::string t;
    while (n-- > 0) t += pieces[random() % pieces.size()];
    return t;
  };
  const std::pair<std::string, std::string> named[] = {
      {"[a]\nk=1\n[b]", "[a]\nk=1\n[b"},
      {"[a]\nk=1\n[b", "[a]\nk=1\n[b]"},
      {"[a]\nk=1\n[b]\r", "[a]\nk=1\n[b]\r\nk=2"},
      // Changes after an entry's "=" that make it other than a value's change: a line that
      // starts with "[" becomes a header, a break splits the line, a name grows before "=".
      {"[a]\nk=1\n[x=1\nj=2\n", "[a]\nk=1\n[x=1]\nj=2\n"},
      {"[a]\nk=1\nj=2\n", "[a]\nk=1\rm=3\nj=2\n"},
      {"[a]\nk =1\nj=2\n", "[a]\nk2 =1\nj=2\n"},
      {"[a]\nk=1\n;c=1\nj=2\n", "[a]\nk=1\n;c=1;\nj=2\n"},
  };
  std::vector<std::pair<std::string, std::string>> changes(std::begin(named), std::end(named));
  for (int round = 0; round < 20000; ++round) {
    std::string old = text(random() % 40), now = old;
    if (random() % 2 != 0) {
      now = text(random() % 40);
    } else {
      for (unsigned edits = 1 + random() % 3; edits > 0; --edits) {
        const std::size_t at = random() % (now.size() + 1);
        now.replace(at, std::min<std::size_t>(random() % 5, now.size() - at), text(random() % 4));
      }
    }
    changes.emplace_back(std::move(old), std::move(now));
  }
  int round = 0;
  for (const auto& [old, now] : changes) {
    ProfileIndex index = IndexAfterReading(old, kReadings[round++ % 3], random());
    if (!index.TakeChange(old, now)) continue;
    ExpectSameIndex(index, now,
                    testing::PrintToString(old) + " into " + testing::PrintToString(now));
    if (HasFatalFailure()) return;
  }
}

// Lines put into sections large enough for a table, taken out of them or changed by another
// program, a few at a time: every section reads as a fresh index reads it, also where a
// change merges two lines, gives one another kind of break or makes one a header.
TEST(ProfileIndexTest, LinesChangedInLargeSectionsReadAsAFreshIndexWould) {
  std::mt19937 random(23);
  std::vector<std::string> names(std::begin(kNames), std::end(kNames));
  for (int i = 0; i < 60; ++i) names.push_back("k" + std::to_string(i));
  const auto text = [&](bool headers) {
    const std::string& name = names[random() % names.size()];
    switch (random() % (headers ? 9 : 8)) {
      case 0:
        return "; " + name;
      case 1:
        return std::string("  ");
      case 2:
        return name;  // no "="
      case 3:
        return name + "=a" + std::string(1, '\0');
      case 4:
        return "[" + name;  // no header: no "]"
      case 8:
        return "[" + name + "]";
      default:
        return "  " + name + " = v" + std::to_string(random() % 100);
    }
  };
  struct Line {
    std::string text, end;
  };
  const auto render = [](const std::vector<Line>& lines) {
    std::string bytes;
    for (const Line& l : lines) bytes += l.text + l.end;
    return bytes;
  };
  int taken = 0;
  for (int round = 0; round < 2000; ++round) {
    const char* eol = kBreaks[random() % 3];
    const auto lineEnd = [&] { return random() % 10 == 0 ? kBreaks[random() % 3] : eol; };
    std::vector<Line> lines;
    for (int s = 0; s < 4; ++s) {
      lines.push_back({"[s" + std::to_string(s) + "]", lineEnd()});
      for (int n = 16 + static_cast<int>(random() % 30); n > 0; --n) {
        lines.push_back({text(false), lineEnd()});
      }
    }
    const std::string old = render(lines);
    for (unsigned edits = 1 + random() % 2; edits > 0; --edits) {
      const std::size_t at = random() % (lines.size() + 1);
      const std::size_t n = std::min<std::size_t>(1 + random() % 3, lines.size() - at);
      switch (random() % 5) {
        case 0:
          lines.erase(lines.begin() + static_cast<std::ptrdiff_t>(at),
                      lines.begin() + static_cast<std::ptrdiff_t>(at + n));
          break;
        case 1:
          if (at < lines.size()) lines[at].text = text(true);
          break;
        case 2:
          if (at < lines.size()) lines[at].end = random() % 2 ? "" : kBreaks[random() % 3];
          break;
        default:
          for (std::size_t i = 0; i < n; ++i) {
            lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(at), {text(true), lineEnd()});
          }
          break;
      }
    }
    const std::string now = render(lines);
    SCOPED_TRACE(testing::Message() << "round " << round << ": " << testing::PrintToString(old)
                                    << " into " << testing::PrintToString(now));
    ProfileIndex index = IndexAfterReading(old, kReadings[round % 3], random());
    if (old == now || !index.TakeChange(old, now)) continue;
    ++taken;
    ExpectSameIndex(index, now, "lines changed");
    ExpectLookupsAsScanned(index, now, names, "lines changed");
    if (HasFatalFailure()) return;
  }
  EXPECT_GT(taken, 1500) << "most changes re-read one section";
}

// A write that makes the file's first bytes a byte order mark, or takes one away, leaves an
// index that reads them as a fresh one does.
TEST(ProfileIndexTest, AWriteThatMakesOrUnmakesAByteOrderMarkReadsAsAFreshIndex) {
  const std::string bom = "\xEF\xBB\xBF";
  const struct {
    const char* name;
    std::string bytes;
    std::function<std::optional<Splice>(const std::string&, const ProfileIndex&)> plan;
  } cases[] = {
      {"a key of those bytes first in a file", "[s]\nk=1\n",
       [&](const std::string& b, const ProfileIndex& i) {
         return store::PlanSetValue(IndexedBytes(b, i), "", bom + "k", "1");
       }},
      {"the key before it removed", "a=1\n" + bom + "k=2\n",
       [](const std::string& b, const ProfileIndex& i) {
         return store::PlanRemoveKey(IndexedBytes(b, i), "", "a");
       }},
      {"the key of a byte order mark removed", bom + "k=1\nj=2\n",
       [](const std::string& b, const ProfileIndex& i) {
         return store::PlanRemoveKey(IndexedBytes(b, i), "", "k");
       }},
  };
  for (const auto& c : cases) {
    std::string bytes = c.bytes;
    ProfileIndex index(bytes);
    const auto splice = c.plan(bytes, index);
    ASSERT_TRUE(splice) << c.name;
    bytes = store::ApplySplice(bytes, *splice);
    index.Apply(index.Prepare(bytes, *splice));
    ExpectSameIndex(index, bytes, c.name);
    EXPECT_EQ(index.sections()[0].head, util::ByteOrderMarkLength(bytes)) << c.name;
  }
}

// Key after key into a section, then out again: its table is rebuilt at every size, past each
// load it was made for, and every name stays found where a fresh index finds it.
TEST(ProfileIndexTest, ASectionGrownAndShrunkKeyByKeyFindsEveryKey) {
  std::string bytes = "[before]\nb=1\n[grow]\n[after]\na=1\n";
  ProfileIndex index(bytes);
  std::vector<std::string> names = {"before", "grow", "after", "a", "b"};
  for (int i = 0; i < 300; ++i) names.push_back("k" + std::to_string(i));
  const auto edit = [&](std::optional<Splice> splice, const std::string& context) {
    ASSERT_TRUE(splice) << context;
    bytes = store::ApplySplice(bytes, *splice);
    index.Apply(index.Prepare(bytes, *splice));
    ExpectSameIndex(index, bytes, context);
  };
  for (std::size_t i = 0; i < 300; ++i) {
    edit(store::PlanSetValue(IndexedBytes(bytes, index), "grow", names[5 + i], "v"),
         "add " + names[5 + i]);
    for (std::size_t j = 0; j <= i; ++j)
      ASSERT_TRUE(IndexedBytes(bytes, index).FindEntry(2, names[5 + j])) << i << " " << j;
    ASSERT_FALSE(
        IndexedBytes(bytes, index).FindEntry(2, names[5 + i + 1 < names.size() ? 5 + i + 1 : 0]));
    if (HasFatalFailure()) return;
  }
  ExpectLookupsAsScanned(index, bytes, names, "grown");
  for (int i = 0; i < 300; i += 2)
    edit(store::PlanRemoveKey(IndexedBytes(bytes, index), "grow", names[5 + i]), "remove");
  ExpectSameIndex(index, bytes, "shrunk");
  ExpectLookupsAsScanned(index, bytes, names, "shrunk");
}

// The sections found by the search for headers alone, and the entries of each read at its
// first use, are those of the lines as a reader reads them one by one: a "[" after other
// text, after blanks (Ctrl-Z among them), after each kind of break, without its "]", in a
// value, after a byte order mark.
TEST(ProfileIndexTest, SectionsFoundByTheirHeadersAreThoseOfTheLines) {
  const std::vector<std::string> pieces = test_pieces::FormatPieces(
      {"[a]", "[b", "x[c]", " \x1a[d]", "k=[e]", "\r\n", "\n", "\r", "\xEF\xBB\xBF", "k=1"});
  std::mt19937 random(31);
  for (int round = 0; round < 20000; ++round) {
    std::string bytes;
    for (unsigned n = random() % 30; n > 0; --n) bytes += pieces[random() % pieces.size()];
    // The lines as ForEachLine reads them: a section at each header, its entry lines.
    struct Expected {
      std::size_t head;
      std::string name;
      std::vector<std::string> entries;
    };
    const std::size_t begin = util::ByteOrderMarkLength(bytes);
    std::vector<Expected> expected{{begin, "", {}}};
    util::ForEachLine(bytes, begin, bytes.size(), [&](const util::Line& line) {
      if (line.info.kind == util::LineInfo::Kind::kHeader) {
        expected.push_back({line.begin, std::string(line.info.name), {}});
      } else if (line.info.kind == util::LineInfo::Kind::kEntry) {
        expected.back().entries.emplace_back(line.info.name);
      }
    });
    const ProfileIndex index(bytes);
    const IndexedBytes file(bytes, index);
    const std::string context = testing::PrintToString(bytes);
    ASSERT_EQ(index.sections().size(), expected.size()) << context;
    for (std::size_t i = 0; i < expected.size(); ++i) {
      EXPECT_EQ(index.sections()[i].head, expected[i].head) << context;
      EXPECT_EQ(file.SectionName(i), expected[i].name) << context;
      EXPECT_FALSE(index.IsRead(i)) << context;
      const IndexedBytes::SectionEntries entries = file.Entries(i);
      EXPECT_TRUE(index.IsRead(i)) << context;
      ASSERT_EQ(entries.size(), expected[i].entries.size()) << context << " section " << i;
      for (std::size_t e = 0; e < entries.size(); ++e) {
        EXPECT_EQ(file.EntryName(entries, e), expected[i].entries[e]) << context;
      }
    }
    if (HasFatalFailure()) return;
  }
}

// Writes into an index most of whose sections were never read, and copies of it as the
// cache makes them, a section read now and then between: each section, when it is first
// read after them, reads as a fresh index of the bytes reads it.
TEST(ProfileIndexTest, SectionsFirstReadAfterLaterWritesReadAsAFreshIndex) {
  std::mt19937 random(2027);
  for (int file = 0; file < 300; ++file) {
    std::string bytes;
    for (int i = 0; i < 4; ++i) bytes += RandomFile(random) + "\n[s" + std::to_string(i) + "]\n";
    bytes += RandomFile(random);
    ProfileIndex index(bytes);
    std::string context = "file " + std::to_string(file) + ": " + bytes;
    for (int edit = 0; edit < 8; ++edit) {
      const char* section = kNames[random() % std::size(kNames)];
      const char* key = kNames[random() % std::size(kNames)];
      // Planned now and then from another index of the bytes, which reads the section that
      // this one has not read.
      const ProfileIndex other(bytes);
      const IndexedBytes planner(bytes, random() % 4 == 0 ? other : index);
      std::optional<Splice> splice = random() % 3 == 0
                                         ? store::PlanRemoveKey(planner, section, key)
                                         : store::PlanSetValue(planner, section, key, "new");
      if (!splice) continue;
      bytes = store::ApplySplice(bytes, *splice);
      if (random() % 2 != 0) index = ProfileIndex(index);
      index.Apply(index.Prepare(bytes, *splice));
      context += " then: " + bytes;
      if (random() % 4 == 0) {
        IndexedBytes(bytes, index).Entries(random() % index.sections().size());
      }
    }
    ExpectSameIndex(index, bytes, context);
    if (HasFatalFailure()) return;
  }
}

}  // namespace

// Threads that first use one section of a file at once: one of them reads its lines, the
// others wait for it and find the same entries; the threads of another section read theirs
// beside them. Every thread finds every value; the index holds each section's entries once.
TEST(ProfileIndexConcurrency, ThreadsFirstUsingSectionsAtOnceReadEachOnce) {
  constexpr int kKeys = 4000;
  std::string bytes;
  for (int s = 0; s < 4; ++s) {
    bytes += "[s" + std::to_string(s) + "]\n";
    for (int k = 0; k < kKeys; ++k) {
      bytes += "k" + std::to_string(k) + "=v" + std::to_string(s) + "-" + std::to_string(k) + "\n";
    }
  }
  // The memory of an index of these bytes whose sections 1 and 2 ("s0", "s1") were read by
  // one thread.
  std::size_t once = 0;
  {
    const ProfileIndex alone(bytes);
    IndexedBytes(bytes, alone).Entries(1);
    IndexedBytes(bytes, alone).Entries(2);
    once = alone.MemoryUsed();
  }
  for (int round = 0; round < 20; ++round) {
    const ProfileIndex index(bytes);
    const IndexedBytes file(bytes, index);
    std::atomic<int> ready{0};
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
      threads.emplace_back([&, t] {
        const std::size_t section = 1 + static_cast<std::size_t>(t % 2);
        ready.fetch_add(1);
        while (ready.load() < 8) std::this_thread::yield();
        for (int k = t; k < kKeys; k += 97) {
          const auto line = file.FindEntry(section, "K" + std::to_string(k));
          const std::string want = "k" + std::to_string(k) + "=v" + std::to_string(section - 1) +
                                   "-" + std::to_string(k) + "\n";
          if (!line || bytes.compare(*line, want.size(), want) != 0) wrong.fetch_add(1);
        }
      });
    }
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(wrong.load(), 0);
    EXPECT_EQ(index.MemoryUsed(), once) << "round " << round;
    EXPECT_FALSE(index.IsRead(0));
    EXPECT_FALSE(index.IsRead(3));
  }
}
