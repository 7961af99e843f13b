// CCryptConfigFile on real files: plain names and values in, hexadecimal cipher text in the
// file, and nothing readable without the password.
#include "cryptconfigfile/CryptConfigFile.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <climits>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/TestFiles.h"

namespace {

using ::testing::Each;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// The default password is read once, at its first use: set it before any test runs.
const char kDefault[] = "QWERTYUIOPASDFGHJK";
#if defined(_WIN32)
const int kDefaultSet = _putenv_s("CONFIGFILE_DEFAULT_PASSWORD", kDefault);
#else
// Runs with the initialisation of the namespace's constants, ahead of the tests. The result is
// kept so that SetUp can fail when the variable could not be set.
const int kDefaultSet = setenv("CONFIGFILE_DEFAULT_PASSWORD", kDefault, 1);
#endif

// Each test gets a fixture object of its own and with it a fresh directory, so no test sees
// another's file. Path and Raw use the same default name, which lets a test write through an
// object and then look at the bytes.
class CryptConfigFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(kDefaultSet, 0);
    ASSERT_TRUE(m_dir.ok());
  }

  std::string Path(const std::string& name = "test.ini") const { return m_dir.Path(name); }
  std::string Raw(const std::string& name = "test.ini") const {
    return test_files::ReadFile(Path(name));
  }
  void PutRaw(const std::string& text) const { ASSERT_TRUE(test_files::WriteFile(Path(), text)); }

  // Starts from "stale" so that a read that left its output untouched would show. It takes the
  // base class by reference and so serves plain and encrypting objects alike. The result code is
  // dropped: a test that cares about it calls ReadString itself.
  std::string Read(CConfigFile& f, const std::string& section, const std::string& key,
                   const std::string& defaultText = "") {
    std::string value = "stale";
    f.ReadString(section, key, defaultText, value);
    return value;
  }

  test_files::TempDir m_dir;
};

TEST_F(CryptConfigFileTest, ValuesRoundTripUnderPlainNames) {
  CCryptConfigFile f(Path(), "secret");
  ASSERT_EQ(f.WriteString("Database", "User", "admin"), 0);
  ASSERT_EQ(f.WriteString("Database", "Password", " p=a\"ss; word "), 0);
  ASSERT_EQ(f.WriteString("Database", "Empty", ""), 0);
  // The length is given because a string made from the bare literal would end at the zero byte.
  // All five bytes are enciphered; the cut to "ab" happens when the value is read.
  ASSERT_EQ(f.WriteString("Database", "Zero", std::string("ab\0cd", 5)), 0);

  std::string value = "stale";
  EXPECT_EQ(f.ReadString("Database", "User", "d", value), 0);
  EXPECT_EQ(value, "admin");
  EXPECT_EQ(Read(f, "Database", "Password"), " p=a\"ss; word ");
  // An empty value still has cipher text in the file, which is how a stored empty value stays
  // apart from a missing key: here the default "d" must not come back.
  EXPECT_EQ(f.ReadString("Database", "Empty", "d", value), 0) << "cipher text came back";
  EXPECT_EQ(value, "");
  EXPECT_EQ(Read(f, "Database", "Zero"), "ab") << "cut at the zero byte";
  EXPECT_EQ(f.ReadString("Database", "Missing", "fallback", value), 0);
  EXPECT_EQ(value, "fallback");
  EXPECT_EQ(f.ReadString("Database", "Missing", "", value), 0);
  EXPECT_EQ(value, "");
  // A default is cut at its first zero byte as a deciphered value is, so these eight bytes come
  // back as "de".
  EXPECT_EQ(Read(f, "Database", "Missing", std::string("de\0fault", 8)), "de");
  EXPECT_EQ(Read(f, "database", "user", "d"), "d") << "names match byte for byte";
}

TEST_F(CryptConfigFileTest, TheFileHoldsOnlyUppercaseHexadecimalText) {
  {
    CCryptConfigFile f(Path(), "secret");
    f.WriteString("Database", "User", "admin");
    f.WriteInteger("Database", "Port", 5432);
    f.WriteString("Other", "User", "admin");
  }
  const std::string raw = Raw();
  for (const char* plain : {"Database", "User", "admin", "Port", "5432", "Other"})
    EXPECT_EQ(raw.find(plain), std::string::npos) << plain;
  // Each line ends with the break that the store writes: LF, or CRLF on Windows.
  const std::string lineEnd = test_files::AsWritten("\n");
  // getline takes off the LF but leaves a CR where the store writes one, so the pattern keeps the
  // line end without its last character. On LF systems that remainder is empty.
  const std::regex line("(\\[[0-9A-F]+\\]|[0-9A-F]+=[0-9A-F]+)" +
                        lineEnd.substr(0, lineEnd.size() - 1));
  std::istringstream lines(raw);
  int count = 0;
  for (std::string l; std::getline(lines, l); ++count) EXPECT_TRUE(std::regex_match(l, line)) << l;
  // Two section lines and three entries: User and Port under the first section, User under the
  // second.
  EXPECT_EQ(count, 5);

  // A plain object on the same file sees the hexadecimal names, and nothing under plain ones.
  CConfigFile plain(Path());
  std::vector<std::string> sections;
  EXPECT_EQ(plain.ReadSections(sections), 0);
  ASSERT_EQ(sections.size(), 2u);
  // Cipher text is 17 bytes longer than the plain text, and each byte takes two digits: the eight
  // letters of "Database" give 50 digits, the four of "User" below give 42.
  EXPECT_EQ(sections[0].size(), 2u * (17 + 8));
  std::vector<std::string> keys;
  plain.ReadSection(sections[0], keys);
  ASSERT_EQ(keys.size(), 2u);
  EXPECT_EQ(keys[0].size(), 2u * (17 + 4));
  EXPECT_EQ(Read(plain, "Database", "User", "none"), "none");
  EXPECT_NE(Read(plain, sections[0], keys[1]), "5432") << "a number stands enciphered";
  // A text is bound to its place: the same key name and value in another section stand as
  // other hex; rewritten in the same place, they stand as the same hex.
  std::vector<std::string> otherKeys;
  plain.ReadSection(sections[1], otherKeys);
  ASSERT_EQ(otherKeys.size(), 1u);
  EXPECT_NE(otherKeys[0], keys[0]);
  EXPECT_NE(Read(plain, sections[1], otherKeys[0]), Read(plain, sections[0], keys[0]));
  const std::string before = raw;
  // The same text in the same place under the same password enciphers alike, and that is what lets
  // a write find the existing entry and replace it. Were it to vary, each write would add a new
  // entry.
  CCryptConfigFile(Path(), "secret").WriteString("Other", "User", "admin");
  EXPECT_EQ(Raw(), before);
}

// Someone who can write the file but has no password moves cipher text from one place to
// another: it no longer deciphers there, so no value turns up where another belongs.
class CryptConfigFilePlaceTest : public CryptConfigFileTest {
 protected:
  // Writes two sections through the encrypting class and then collects their hexadecimal names
  // through a plain object. The names are told apart by position alone, so the order of the writes
  // must match the indexes used below.
  void SetUp() override {
    CryptConfigFileTest::SetUp();
    CCryptConfigFile f(Path(), "secret");
    ASSERT_EQ(f.WriteString("Database", "Password", "hunter2"), 0);
    ASSERT_EQ(f.WriteString("Database", "User", "admin"), 0);
    ASSERT_EQ(f.WriteString("UI", "Banner", "welcome"), 0);
    CConfigFile plain(Path());
    std::vector<std::string> sections;
    plain.ReadSections(sections);
    ASSERT_EQ(sections.size(), 2u);
    m_hexDatabase = sections[0];
    m_hexUi = sections[1];
    std::vector<std::string> keys;
    plain.ReadSection(m_hexDatabase, keys);
    ASSERT_EQ(keys.size(), 2u);
    m_hexPassword = keys[0];
    m_hexUser = keys[1];
    plain.ReadSection(m_hexUi, keys);
    ASSERT_EQ(keys.size(), 1u);
    m_hexBanner = keys[0];
  }

  // Gives the cipher text that stands in the file at the time of the call. A test that goes on to
  // change an entry must fetch its text first.
  std::string HexValue(const std::string& hexSection, const std::string& hexKey) {
    CConfigFile plain(Path());
    return Read(plain, hexSection, hexKey);
  }

  std::string m_hexDatabase, m_hexUi, m_hexPassword, m_hexUser, m_hexBanner;
};

// Each row writes a cipher text taken from one place into another through the plain class, then
// reads that place with the right password. Both texts are fetched before the first move, since
// the moves overwrite entries and add up in one file.
TEST_F(CryptConfigFilePlaceTest, AValueDeciphersOnlyUnderItsOwnSectionAndKey) {
  const std::string password = HexValue(m_hexDatabase, m_hexPassword);
  const std::string user = HexValue(m_hexDatabase, m_hexUser);
  const struct {
    const char* what;
    std::string hexSection, hexKey, text;
    std::string section, key;
  } moves[] = {
      {"a value into another section", m_hexUi, m_hexBanner, password, "UI", "Banner"},
      {"a value to another key", m_hexDatabase, m_hexUser, password, "Database", "User"},
      {"a section name where a value stands", m_hexUi, m_hexBanner, m_hexDatabase, "UI", "Banner"},
      {"a key name where a value stands", m_hexUi, m_hexBanner, m_hexPassword, "UI", "Banner"},
  };
  for (const auto& move : moves) {
    SCOPED_TRACE(move.what);
    CConfigFile plain(Path());
    ASSERT_EQ(plain.WriteString(move.hexSection, move.hexKey, move.text), 0);
    CCryptConfigFile f(Path(), "secret");
    std::string value = "stale";
    // The result is 0 although the entry exists: ReadString treats a text that does not decipher
    // as missing and hands back the default.
    EXPECT_EQ(f.ReadString(move.section, move.key, "d", value), 0);
    EXPECT_EQ(value, "d") << "the moved text must not decipher: it reads as missing";
  }

  // Two values swapped: neither reads back.
  CConfigFile plain(Path());
  // Password and user text trade places within one section, so just the key name in the binding
  // differs. That alone must be enough to make both unreadable.
  plain.WriteString(m_hexDatabase, m_hexPassword, user);
  plain.WriteString(m_hexDatabase, m_hexUser, password);
  CCryptConfigFile f(Path(), "secret");
  EXPECT_EQ(Read(f, "Database", "Password"), "");
  EXPECT_EQ(Read(f, "Database", "User"), "");
}

TEST_F(CryptConfigFilePlaceTest, AKeyNameDeciphersOnlyInItsOwnSection) {
  const std::string password = HexValue(m_hexDatabase, m_hexPassword);
  CConfigFile plain(Path());
  // Puts the key name from "Database" into "UI" together with its value, as a whole entry copied
  // across.
  ASSERT_EQ(plain.WriteString(m_hexUi, m_hexPassword, password), 0);
  CCryptConfigFile f(Path(), "secret");
  std::vector<std::string> keys;
  f.ReadSection("UI", keys);
  // A name that fails to decipher stays in the list as an empty string, so the count and the
  // positions still match the file.
  EXPECT_THAT(keys, ElementsAre("Banner", "")) << "the moved key name must not decipher";
  // The lookup enciphers "Password" for the section "UI", which gives another text than the one
  // copied there, so the entry is not found.
  EXPECT_EQ(Read(f, "UI", "Password", "none"), "none");
  EXPECT_FALSE(f.ValueExists("UI", "Password"));
}

TEST_F(CryptConfigFilePlaceTest, NoOtherTextDeciphersAsASectionName) {
  CConfigFile plain(Path());
  for (const std::string& text :
       {m_hexPassword, HexValue(m_hexDatabase, m_hexPassword), m_hexBanner}) {
    // A key name, a value and a key name of the other section each become a section of their own.
    // They follow the two real sections in the file, hence three empty names at the end of the
    // list.
    ASSERT_EQ(plain.WriteString(text, "k", "v"), 0);
  }
  CCryptConfigFile f(Path(), "secret");
  std::vector<std::string> sections;
  f.ReadSections(sections);
  EXPECT_THAT(sections, ElementsAre("Database", "UI", "", "", ""));
}

// The place-binding functions give the very texts the operations write and read, and a text
// deciphers through them in its own place only.
TEST_F(CryptConfigFilePlaceTest, ThePlaceFunctionsAgreeWithTheOperations) {
  const CCryptConfigFile f(Path(), "secret");
  std::string text = "Database";
  ASSERT_TRUE(f.EncipherSectionName(text));
  EXPECT_EQ(text, m_hexDatabase);
  text = "Password";
  ASSERT_TRUE(f.EncipherKeyName("Database", text));
  EXPECT_EQ(text, m_hexPassword);
  text = "hunter2";
  ASSERT_TRUE(f.EncipherValue("Database", "Password", text));
  EXPECT_EQ(text, HexValue(m_hexDatabase, m_hexPassword));

  const struct {
    const char* what;
    std::string text;
    bool (*decipher)(const CCryptConfigFile&, std::string&);
    const char* plain;  // null: does not decipher there
  } cases[] = {
      {"a section name", m_hexUi,
       [](const CCryptConfigFile& c, std::string& t) { return c.DecipherSectionName(t); }, "UI"},
      {"a key name in its section", m_hexBanner,
       [](const CCryptConfigFile& c, std::string& t) { return c.DecipherKeyName("UI", t); },
       "Banner"},
      {"a key name in another section", m_hexBanner,
       [](const CCryptConfigFile& c, std::string& t) { return c.DecipherKeyName("Database", t); },
       nullptr},
      {"a value in its place", HexValue(m_hexDatabase, m_hexUser),
       [](const CCryptConfigFile& c, std::string& t) {
         return c.DecipherValue("Database", "User", t);
       },
       "admin"},
      {"a value under another key", HexValue(m_hexDatabase, m_hexUser),
       [](const CCryptConfigFile& c, std::string& t) {
         return c.DecipherValue("Database", "Password", t);
       },
       nullptr},
      {"a key name as a section name", m_hexBanner,
       [](const CCryptConfigFile& c, std::string& t) { return c.DecipherSectionName(t); }, nullptr},
      {"plain text", "admin",
       [](const CCryptConfigFile& c, std::string& t) { return c.DecipherSectionName(t); }, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::string t = c.text;
    EXPECT_EQ(c.decipher(f, t), c.plain != nullptr);
    EXPECT_EQ(t, c.plain != nullptr ? c.plain : "");
  }
  const CCryptConfigFile other(Path(), "another");
  text = m_hexUi;
  EXPECT_FALSE(other.DecipherSectionName(text));
}

// Each text in its place, byte for byte, as the independent implementation enciphers it
// (des_crosscheck.py --known-answers): what one build writes, every other build reads.
TEST_F(CryptConfigFileTest, WritesTheKnownCipherTexts) {
  ASSERT_EQ(CCryptConfigFile(Path(), kDefault).WriteString("Database", "Password", "hunter2"), 0);
  CConfigFile plain(Path());
  std::vector<std::string> list;
  plain.ReadSections(list);
  EXPECT_THAT(list, ElementsAre("24F2F893488BC8C8FF8503B072C4823643664FE4F79600CA74"));
  plain.ReadSection("24F2F893488BC8C8FF8503B072C4823643664FE4F79600CA74", list);
  EXPECT_THAT(list, ElementsAre("ABC2DBF5C2C76F08CC1E3CA8D8CFB2641FDC7F646E10081251"));
  EXPECT_EQ(Read(plain, "24F2F893488BC8C8FF8503B072C4823643664FE4F79600CA74",
                 "ABC2DBF5C2C76F08CC1E3CA8D8CFB2641FDC7F646E10081251"),
            "5ECE0F13C17DA5BEF36D55934F9E2418936BDC5D87BCCE2D");
}

TEST_F(CryptConfigFileTest, IntegersGoThroughTheirDecimalText) {
  CCryptConfigFile f(Path(), "secret");
  // INT_MIN is the edge of the parser: its digits reach 2147483648, one above INT_MAX, which the
  // loop still accepts before the sign is applied.
  for (int n : {0, -1, INT_MIN, INT_MAX}) {
    ASSERT_EQ(f.WriteInteger("i", "n", n), 0);
    EXPECT_EQ(f.ReadInteger("i", "n", 7), n);
    EXPECT_EQ(Read(f, "i", "n"), std::to_string(n));
  }
  EXPECT_EQ(f.ReadInteger("i", "missing", -3), -3);
  EXPECT_EQ(f.ReadInteger("i", "missing", INT_MIN), INT_MIN);
  // Digits are read up to the first other character, so "0x10" gives 0. The long numbers leave the
  // loop once they pass the int range, after 9999999999, and are clamped to the end that their
  // sign selects.
  const std::pair<const char*, int> texts[] = {{"12abc", 12},
                                               {"abc", 0},
                                               {"  -42", -42},
                                               {"+7", 7},
                                               {"", 0},
                                               {"99999999999", INT_MAX},
                                               {"-99999999999", INT_MIN},
                                               {"0x10", 0}};
  for (const auto& [text, number] : texts) {
    f.WriteString("i", "t", text);
    // The default 5 must not appear in any row: it stands in for a missing or undecipherable
    // value, while a stored text without digits, even an empty one, reads as 0.
    EXPECT_EQ(f.ReadInteger("i", "t", 5), number) << text;
  }
}

// Entries written with an empty password must be readable with the default one spelled out, which
// shows that both lead to the same key.
TEST_F(CryptConfigFileTest, AnEmptyPasswordSelectsTheDefaultPassword) {
  EXPECT_EQ(g_strDefaultPassword(), kDefault);
  CCryptConfigFile(Path(), "").WriteString("s", "k", "v");
  CCryptConfigFile explicitDefault(Path(), kDefault);
  EXPECT_EQ(Read(explicitDefault, "s", "k"), "v");

  CCryptConfigFile reinitialised(Path("other.ini"), "secret");
  // Initialize replaces the password as well as the path; had "secret" stayed, the entry would not
  // be found.
  reinitialised.Initialize(Path(), "");
  EXPECT_EQ(Read(reinitialised, "s", "k"), "v") << "the former password is not kept";

  // Only the length decides: one zero byte is a password of its own.
  CCryptConfigFile zero(Path(), std::string(1, '\0'));
  EXPECT_EQ(Read(zero, "s", "k", "none"), "none");
  // This adds a second section to the file, since "s" enciphers to another name under another
  // password. Entries of several passwords can share a file without seeing each other.
  zero.WriteString("s", "z", "under zero");
  EXPECT_EQ(Read(zero, "s", "z"), "under zero");
  EXPECT_EQ(Read(explicitDefault, "s", "z", "none"), "none");
}

// Constructs and destroys objects given `pszPassword` by value, in a frame of its own that
// StackHolds then reuses.
__attribute__((noinline)) void UsePasswordByValue(const std::string& strPath,
                                                  const char* pszPassword) {
  // Constructor and Initialize each take the password by value, so a string is built from the
  // pointer for each call. Those two parameters are the copies that the test looks for.
  CCryptConfigFile f(strPath, pszPassword);
  f.Initialize(strPath, pszPassword);
}

// Whether `secret` stands in the stack memory that a call made now gets: what the calls made
// before from the same frame left there.
__attribute__((noinline)) bool StackHolds(const std::string& secret) {
  // Declared volatile so that the reads below are really made, although nothing in this function
  // writes the array.
  volatile char stack[16384];
  // Far too long for an inline buffer, so the copied bytes go to the heap and do not themselves
  // add to the stack being searched.
  std::string seen(sizeof stack, '\0');
  for (std::size_t i = 0; i < sizeof stack; ++i) seen[i] = stack[i];
  return seen.find(secret) != std::string::npos;
}

// A short password lives in the inline buffer of a string, which is not on the heap: the
// by-value parameters themselves must be wiped, not only what they were moved into.
TEST_F(CryptConfigFileTest, AShortPasswordLeavesNoCopyOnTheStack) {
  const std::string secret = "q7#Vx!pL2@zK";  // fits a string's inline buffer
  static_assert(sizeof "q7#Vx!pL2@zK" - 1 < sizeof(std::string));
  // Hands over a pointer, so the string parameters are made below this frame, in the memory that
  // StackHolds looks at next. The strings held by this test lie in its own frame, outside that
  // memory.
  UsePasswordByValue(Path(), secret.c_str());
  // A moved-from string loses its first byte only.
  EXPECT_FALSE(StackHolds(secret.substr(1)));
}

TEST_F(CryptConfigFileTest, TheOneArgumentInitializeKeepsThePassword) {
  CCryptConfigFile(Path(), "secret").WriteString("s", "k", "v");
  CCryptConfigFile f(Path("other.ini"), "secret");
  // Path and password change separately here: the object made for other.ini now reads the first
  // file, still under "secret".
  f.Initialize(Path());
  EXPECT_EQ(Read(f, "s", "k"), "v");

  // A default-constructed object given only a path works under the empty password.
  CCryptConfigFile(Path("empty.ini"), std::string()).WriteString("s", "k", "default");
  // Default construction does not go through the step that swaps an empty password for the default
  // one, and setting a path does not either. The entry written under the default password
  // therefore stays out of sight.
  CCryptConfigFile bare;
  bare.Initialize(Path("empty.ini"));
  EXPECT_EQ(Read(bare, "s", "k", "none"), "none");
  bare.WriteString("s", "k", "empty password");
  EXPECT_EQ(Read(bare, "s", "k"), "empty password");
}

TEST_F(CryptConfigFileTest, CopiesAndAssignmentsCarryPathAndPassword) {
  CCryptConfigFile f(Path(), "secret");
  f.WriteString("s", "k", "v");
  CCryptConfigFile copy(f);
  EXPECT_EQ(Read(copy, "s", "k"), "v");
  CCryptConfigFile assigned(Path("other.ini"), "other");
  assigned = f;
  EXPECT_EQ(Read(assigned, "s", "k"), "v");
  // Assigned to itself, through a reference: the compiler would take a direct one for a slip.
  const CCryptConfigFile& itself = assigned;
  assigned = itself;
  EXPECT_EQ(Read(assigned, "s", "k"), "v");
}

// A class of its own that sets the password member itself.
class PasswordSetter : public CCryptConfigFile {
 public:
  using CCryptConfigFile::CCryptConfigFile;
  // Changes the member without releasing the object's working key, unlike Initialize and
  // assignment. The next call must therefore notice the new password by itself.
  void SetPassword(const std::string& strPassword) { m_strPassword = strPassword; }
};

// An object keeps its password's working key; a password changed afterwards (through the
// two-argument Initialize, an assignment, or the member itself) is the key of the next call.
TEST_F(CryptConfigFileTest, AChangedPasswordIsTheKeyOfTheNextCall) {
  // Both entries are called "k" in "s" but stand under different names in the one file, so the
  // value that comes back tells which password was in use.
  CCryptConfigFile(Path(), "first").WriteString("s", "k", "under first");
  CCryptConfigFile(Path(), "second").WriteString("s", "k", "under second");
  PasswordSetter f(Path(), "first");
  EXPECT_EQ(Read(f, "s", "k"), "under first");
  f.SetPassword("second");
  EXPECT_EQ(Read(f, "s", "k"), "under second");
  f.Initialize(Path(), "first");
  EXPECT_EQ(Read(f, "s", "k"), "under first");
  const CCryptConfigFile second(Path(), "second");
  // The cast selects the assignment of the base class, which takes an object that is not a
  // PasswordSetter.
  static_cast<CCryptConfigFile&>(f) = second;
  EXPECT_EQ(Read(f, "s", "k"), "under second");
  f.SetPassword("first");
  std::string strText = "k";
  // Goes through a place function right after the member was changed, so these too must use the
  // new password and not a key kept from "second".
  ASSERT_TRUE(f.EncipherKeyName("s", strText));
  EXPECT_TRUE(CCryptConfigFile(Path(), "first").DecipherKeyName("s", strText));
}

TEST_F(CryptConfigFileTest, AnotherPasswordReadsNothing) {
  {
    CCryptConfigFile f(Path(), "secret");
    f.WriteString("one", "k", "v");
    f.WriteString("two", "k", "v");
  }
  CCryptConfigFile wrong(Path(), "wrong");
  std::string value = "stale";
  // The names are enciphered under the wrong password before the lookup, so no section matches and
  // the key counts as missing. That is an ordinary result, not an error.
  EXPECT_EQ(wrong.ReadString("one", "k", "d", value), 0);
  EXPECT_EQ(value, "d");
  std::vector<std::string> list;
  EXPECT_EQ(wrong.ReadSection("one", list), 0);
  EXPECT_THAT(list, IsEmpty());
  EXPECT_EQ(wrong.ReadSections(list), 0);
  // Listing sections needs no lookup: the stored names come back first and are deciphered
  // afterwards. The number of sections thus shows even with a wrong password, each as an empty
  // name.
  EXPECT_EQ(list.size(), 2u);
  EXPECT_THAT(list, Each(""));
  EXPECT_FALSE(wrong.SectionExists("one"));
}

// A value that does not decipher reads as a missing key reads: the default, never as
// another text nor as a stored empty value.
TEST_F(CryptConfigFileTest, AChangedDigitInTheFileReadsAsMissingNotAsOtherText) {
  CCryptConfigFile f(Path(), "secret");
  f.WriteString("s", "k", "value");
  f.WriteString("s", "n", "42");
  std::string raw = Raw();
  const size_t last = raw.rfind('\n') - 1;  // the last digit of the last value (n's)
  // Swaps the digit for another valid one, so the text is still well-formed hexadecimal of the
  // same length and must be refused for its content.
  raw[last] = raw[last] == '0' ? '1' : '0';
  PutRaw(raw);
  std::string value = "stale";
  EXPECT_EQ(f.ReadString("s", "n", "d", value), 0);
  EXPECT_EQ(value, "d");
  EXPECT_EQ(f.ReadString("s", "n", "", value), 0);
  EXPECT_EQ(value, "");
  // The default travels as the text "7" and is parsed like a stored number, so the damaged entry
  // and the missing one give the same answer.
  EXPECT_EQ(f.ReadInteger("s", "n", 7), 7);
  EXPECT_EQ(f.ReadInteger("s", "missing", 7), 7);
  // The damage stays with its entry; the neighbour in the same section still reads.
  EXPECT_EQ(Read(f, "s", "k"), "value");

  // Plain text where cipher text belongs reads as missing too.
  CConfigFile plain(Path());
  std::vector<std::string> sections, keys;
  plain.ReadSections(sections);
  // at() throws if a list came back empty, which ends the test with a failure instead of reading
  // past the end.
  plain.ReadSection(sections.at(0), keys);
  plain.WriteString(sections[0], keys.at(0), "plain");
  EXPECT_EQ(Read(f, "s", "k", "d"), "d");
}

TEST_F(CryptConfigFileTest, ListingsGivePlainNamesInFileOrder) {
  CCryptConfigFile f(Path(), "secret");
  std::vector<std::string> list = {"stale"};
  // The result of the plain listing is passed on, and the old contents of the list are gone even
  // though there was nothing to read.
  EXPECT_EQ(f.ReadSections(list), 1) << "no file, no sections";
  EXPECT_THAT(list, IsEmpty());
  f.WriteString("zeta", "b", "2");
  f.WriteString("zeta", "a", "1=one");
  f.WriteString("alpha", "Key", "");
  list = {"stale"};
  EXPECT_EQ(f.ReadSections(list), 0);
  EXPECT_THAT(list, ElementsAre("zeta", "alpha"));
  EXPECT_EQ(f.ReadSection("zeta", list), 0);
  EXPECT_THAT(list, ElementsAre("b", "a"));
  EXPECT_EQ(f.ReadSection("missing", list), 0);
  EXPECT_THAT(list, IsEmpty());
  EXPECT_EQ(f.ReadSectionValues("zeta", list), 0);
  // The second entry holds the value "1=one", so a listed line has to be split at its first equals
  // sign: "a" and "1=one".
  EXPECT_THAT(list, ElementsAre("b=2", "a=1=one"));

  // Listed names go back in unchanged.
  f.ReadSection("alpha", list);
  ASSERT_THAT(list, ElementsAre("Key"));
  EXPECT_TRUE(f.ValueExists("alpha", list[0]));
  EXPECT_FALSE(f.ValueExists("alpha", "key"));
  EXPECT_TRUE(f.SectionExists("alpha"));
  EXPECT_FALSE(f.SectionExists("ALPHA"));
  CConfigFile plain(Path());
  std::vector<std::string> hexKeys;
  std::vector<std::string> hexSections;
  plain.ReadSections(hexSections);
  plain.ReadSection(hexSections.at(1), hexKeys);
  // A hexadecimal name passed in is enciphered once more like any other plain name, and that
  // result stands nowhere in the file.
  EXPECT_FALSE(f.ValueExists("alpha", hexKeys.at(0))) << "the hex form is no plain name";
}

TEST_F(CryptConfigFileTest, RemovalsTakePlainNamesExactly) {
  CCryptConfigFile f(Path(), "secret");
  f.WriteString("s", "a", "1");
  f.WriteString("s", "b", "2");
  f.WriteString("t", "c", "3");
  const std::string before = Raw();
  // "S" and "s" encipher to unrelated texts, so no entry matches. Removing something absent still
  // returns 0, and the comparison of the raw file shows that nothing was touched.
  EXPECT_EQ(f.DeleteKey("S", "a"), 0);
  EXPECT_EQ(f.DeleteKey("s", "A"), 0);
  EXPECT_EQ(f.EraseSection("T"), 0);
  EXPECT_EQ(Raw(), before) << "another case is another name";

  EXPECT_EQ(f.DeleteKey("s", "a"), 0);
  EXPECT_FALSE(f.ValueExists("s", "a"));
  std::vector<std::string> list;
  f.ReadSection("s", list);
  EXPECT_THAT(list, ElementsAre("b"));
  EXPECT_EQ(f.EraseSection("t"), 0);
  EXPECT_FALSE(f.SectionExists("t"));
  f.ReadSections(list);
  EXPECT_THAT(list, ElementsAre("s"));
}

TEST_F(CryptConfigFileTest, ConcurrencyThreadsReadAndWriteOneFile) {
  // Eight threads share three sections: threads 0, 3 and 6 all write to "thread0". They therefore
  // change the same parts of the file at once.
  constexpr int kThreads = 8, kKeys = 20;
  std::vector<std::thread> threads;
  // One counter for each thread, with the size fixed before the threads start, so they need no
  // lock to count. The results are checked after the join.
  std::vector<int> mismatches(kThreads, 0);
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      CCryptConfigFile f(Path(), "secret");
      const std::string section = "thread" + std::to_string(t % 3);
      for (int i = 0; i < kKeys; ++i) {
        // The key carries the thread's number, as in "k3_5", so no other thread writes it and the
        // value read back must be the one just written.
        const std::string key = "k" + std::to_string(t) + "_" + std::to_string(i);
        if (f.WriteString(section, key, key + "!") != 0) ++mismatches[t];
        std::string value;
        f.ReadString(section, key, "", value);
        if (value != key + "!") ++mismatches[t];
        std::vector<std::string> keys;
        f.ReadSection(section, keys);
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_THAT(mismatches, Each(0));
  CCryptConfigFile f(Path(), "secret");
  size_t total = 0;
  for (int s = 0; s < 3; ++s) {
    std::vector<std::string> entries;
    // Reads the file again through a new object once all threads have ended. Each entry has the
    // form "k3_5=k3_5!", so a value that landed under a wrong key would show.
    f.ReadSectionValues("thread" + std::to_string(s), entries);
    for (const std::string& e : entries)
      EXPECT_EQ(e.substr(0, e.find('=')) + "!", e.substr(e.find('=') + 1));
    total += entries.size();
  }
  // 8 threads with 20 keys each make 160 entries. A write that overwrote the file with an older
  // state would lose some of them and lower the sum.
  EXPECT_EQ(total, size_t(kThreads * kKeys));
}

}  // namespace
