/*
 * Feeds literal scripts to ParseScript and compares the steps, arguments and error text it
 * returns, and checks the exact spelling that Notation gives to chosen bytes. The last test joins
 * the two: what Notation prints is placed in a script and must parse back to the same bytes. The
 * tests share no state. Where a script should parse, an ASSERT on the empty error comes before any
 * step is indexed.
 */
#include "tests/compat/CaseScript.h"

#include <gtest/gtest.h>

#include <string>

namespace case_script {
namespace {

TEST(CaseScriptTest, ParsesFileBlocksAndOperations) {
  ParseResult parsed = ParseScript(
      "# comment\r\n"
      "file other.ini crlf bom\n"
      "  \"[s]\"\n"
      "\n"
      "  # inside a block\n"
      "  \"k\" + \"=\" * 2 + \"x\\x00\"*0 + \"\\t\\\\\\\"\\x7F\"\n"
      "end\n"
      "  ReadInteger \"s\"   \"a b\" -2147483648  \n"
      "WriteString \"\" \"k\\x00z\" \"y\"*3\n"
      "dump\n");
  ASSERT_EQ(parsed.error, "");
  ASSERT_EQ(parsed.steps.size(), 4u);
  EXPECT_EQ(parsed.steps[0].kind, Step::Kind::kFile);
  EXPECT_EQ(parsed.steps[0].name, "other.ini");
  // The bom option puts three bytes in front and crlf ends each content line with \r\n. "=" * 2
  // yields ==, a piece repeated 0 times yields nothing, and the blank and comment lines inside the
  // block add no line.
  EXPECT_EQ(parsed.steps[0].content, "\xEF\xBB\xBF[s]\r\nk==\t\\\"\x7F\r\n");
  EXPECT_EQ(parsed.steps[1].operation, Operation::kReadInteger);
  EXPECT_EQ(parsed.steps[1].line, 8);
  ASSERT_EQ(parsed.steps[1].arguments.size(), 3u);
  EXPECT_EQ(parsed.steps[1].arguments[1].text, "a b");
  EXPECT_TRUE(parsed.steps[1].arguments[2].is_number);
  EXPECT_EQ(parsed.steps[1].arguments[2].number, -2147483648);
  // The explicit length keeps the zero byte; built from the literal alone, the string would end
  // after "k".
  EXPECT_EQ(parsed.steps[2].arguments[1].text, std::string("k\0z", 3));
  EXPECT_EQ(parsed.steps[2].arguments[2].text, "yyy");
  EXPECT_EQ(parsed.steps[3].kind, Step::Kind::kDump);
  EXPECT_EQ(parsed.steps[3].name, "");
}

TEST(CaseScriptTest, RawBlocksAddNoBreaks) {
  ParseResult parsed = ParseScript("file raw\n\"a\\r\"\n\"b\"\nend\n");
  ASSERT_EQ(parsed.error, "");
  EXPECT_EQ(parsed.steps[0].name, "");
  EXPECT_EQ(parsed.steps[0].content, "a\rb");
}

TEST(CaseScriptTest, RejectsFaultyScriptsNamingTheLine) {
  struct Case {
    const char* script;
    const char* error_start;
  };
  const Case cases[] = {
      {"ReadString \"s\" \"k\"\n", "line 1: "},
      {"ReadSections\nReadString \"s\" \"k\" \"d\" \"e\"\n", "line 2: too many"},
      {"ReadInteger \"s\" \"k\" 2147483648\n", "line 1: "},
      {"ReadInteger \"s\" \"k\" \"5\"\n", "line 1: "},
      {"WriteString \"s\" \"k\" \"v\n", "line 1: "},
      {"WriteString \"s\" \"k\" \"\\q\"\n", "line 1: "},
      {"WriteString \"s\" \"k\" \"\\x4\"\n", "line 1: "},
      {"WriteString \"s\" \"k\" \"a\"+\n", "line 1: "},
      {"WriteString \"s\" \"k\" \"a\"*\n", "line 1: "},
      {"WriteString \"s\" \"k\" \"a\"b\n", "line 1: "},
      {"WriteString \"s\" \"k\" \"a\"*99999999999\n", "line 1: "},
      {"\nfile\n\"a\"\n", "line 2: "},
      {"file\n\"a\"\nnot a string\nend\n", "line 3: "},
      {"file\n\"a\\x00\"\nend\n", "line 2: "},
      {"file sub/../../x.ini\nend\n", "line 1: "},
      {"file /abs.ini\nend\n", "line 1: "},
      {"file a.ini b.ini\nend\n", "line 1: "},
      {"use\n", "line 1: "},
      {"use a b\n", "line 1: "},
      {"dump a?b\n", "line 1: "},
      {"end\n", "line 1: "},
      {"readstring \"s\" \"k\" \"d\"\n", "line 1: "},
  };
  for (const Case& c : cases) {
    ParseResult parsed = ParseScript(c.script);
    // rfind from position 0 can match only at the start, so this is a prefix test. It also fails
    // on an empty error, which catches a script that was wrongly accepted.
    EXPECT_EQ(parsed.error.rfind(c.error_start, 0), 0u) << c.script << " gave: " << parsed.error;
  }
}

TEST(CaseScriptTest, NotationEscapesAndFoldsLongRuns) {
  struct Case {
    std::string bytes;
    const char* notation;
  };
  // Runs of 15 and 16 sit on both sides of the folding limit. The limit counts bytes, not escaped
  // characters: 16 quotes fold although each is spelled with two.
  const Case cases[] = {
      {"", "\"\""},
      {"plain text ~", "\"plain text ~\""},
      {std::string("\"\\\r\n\t\0\x0b\x7f\x80\xff", 10),
       "\"\\\"\\\\\\r\\n\\t\\x00\\x0b\\x7f\\x80\\xff\""},
      {std::string(15, 'a'), "\"aaaaaaaaaaaaaaa\""},
      {std::string(16, 'a'), "\"a\"*16"},
      {"k" + std::string(20, 'x') + "=1", "\"k\" + \"x\"*20 + \"=1\""},
      {std::string(16, '"') + std::string(17, '\n'), "\"\\\"\"*16 + \"\\n\"*17"},
      {std::string(15, 'a') + std::string(16, 'b'), "\"aaaaaaaaaaaaaaa\" + \"b\"*16"},
  };
  for (const Case& c : cases) EXPECT_EQ(Notation(c.bytes), c.notation);
}

TEST(CaseScriptTest, NotationReadsBackAsTheSameBytes) {
  std::string bytes = std::string("\x01[s]\r\n", 6) + std::string(40, 'z') + "\"q\"\\";
  ParseResult parsed = ParseScript("WriteString \"s\" \"k\" " + Notation(bytes) + "\n");
  ASSERT_EQ(parsed.error, "");
  EXPECT_EQ(parsed.steps[0].arguments[2].text, bytes);
}

}  // namespace
}  // namespace case_script
