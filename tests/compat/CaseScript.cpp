/*
 * Turns the text of a case script into a list of steps, and prints bytes in the notation that the
 * scripts use for strings. The script is cut into trimmed lines first; then a loop picks the next
 * line with content and hands it to the code for its directive, which reads tokens from left to
 * right and fills one step. Errors travel upward as plain text, with an empty string meaning
 * success, and the first one ends the parse with its line number in front. A file block consumes
 * further lines itself through the same line cursor, so the main loop resumes after its "end".
 */
#include "tests/compat/CaseScript.h"

#include <charconv>
#include <cstddef>
#include <string>
#include <string_view>

namespace case_script {
namespace {

// One string may not grow past this: a mistyped count must fail, not exhaust memory.
constexpr std::size_t kMaxStringBytes = std::size_t{1} << 24;

// Each operation's arguments in order: 'S' a string, 'Z' a string or null, 'N' a number.
struct Signature {
  std::string_view name;
  Operation operation;
  std::string_view arguments;
};

// Directive looks a word up here by exact, case-sensitive spelling. The length of the last column
// is also the number of arguments required: "SSN" takes exactly three.
constexpr Signature kSignatures[] = {
    {"ReadString", Operation::kReadString, "SSS"},
    {"ReadInteger", Operation::kReadInteger, "SSN"},
    {"WriteString", Operation::kWriteString, "SSS"},
    {"WriteInteger", Operation::kWriteInteger, "SSN"},
    {"ReadSection", Operation::kReadSection, "S"},
    {"ReadSections", Operation::kReadSections, ""},
    {"ReadSectionValues", Operation::kReadSectionValues, "S"},
    {"EraseSection", Operation::kEraseSection, "S"},
    {"DeleteKey", Operation::kDeleteKey, "SS"},
    {"ValueExists", Operation::kValueExists, "SS"},
    {"SectionExists", Operation::kSectionExists, "S"},
    {"UpdateFile", Operation::kUpdateFile, ""},
    {"GetPrivateProfileString", Operation::kGetPrivateProfileString, "ZZZN"},
    {"WritePrivateProfileString", Operation::kWritePrivateProfileString, "ZZZ"},
};

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

std::string_view Trim(std::string_view s) {
  while (!s.empty() && IsBlank(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsBlank(s.back())) s.remove_suffix(1);
  return s;
}

// A word of letters, digits and "._-/" that stays inside the case's scratch directory.
bool IsFileName(std::string_view name) {
  if (name.empty() || name.front() == '/') return false;
  for (char c : name) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
              c == '.' || c == '_' || c == '-' || c == '/';
    if (!ok) return false;
  }
  // Checks the name component by component, so "a/../b" is refused while "a..b" passes. With no
  // slash left, end becomes the size and start moves one past it, which ends the loop.
  std::size_t start = 0;
  while (start <= name.size()) {
    std::size_t end = name.find('/', start);
    if (end == std::string_view::npos) end = name.size();
    if (name.substr(start, end - start) == "..") return false;
    start = end + 1;
  }
  return true;
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The tokens of one trimmed line: words and string expressions, separated by blanks.
class LineReader {
 public:
  explicit LineReader(std::string_view text) : m_text(text) {}

  // The three public token methods skip blanks first, so asking AtEnd or AtString moves the
  // position over blanks but never over a token.
  bool AtEnd() {
    SkipBlanks();
    return m_pos == m_text.size();
  }
  bool AtString() {
    SkipBlanks();
    return m_pos < m_text.size() && m_text[m_pos] == '"';
  }
  // Returns an empty view at the end of the line, which callers use as the sign that no word is
  // left.
  std::string_view Word() {
    SkipBlanks();
    std::size_t start = m_pos;
    while (m_pos < m_text.size() && !IsBlank(m_text[m_pos])) ++m_pos;
    return m_text.substr(start, m_pos - start);
  }

  // A string expression: pieces "..." or "..."*N joined by "+". Returns "" on success, else
  // what is wrong.
  std::string String(std::string& out) {
    out.clear();
    for (;;) {
      std::string piece;
      // Quoted steps over one character without looking at it, so a quote must stand here. Callers
      // ask AtString first, and the check after "+" covers later pieces.
      if (std::string error = Quoted(piece); !error.empty()) return error;
      std::size_t count = 1;
      // Remembers where the piece ended, before blanks are skipped in search of "*" or "+". If
      // neither follows, the position returns here so that the final check can see the blank: "a"
      // "b" passes as two tokens, "a"b does not.
      std::size_t after = m_pos;
      SkipBlanks();
      if (m_pos < m_text.size() && m_text[m_pos] == '*') {
        ++m_pos;
        SkipBlanks();
        std::size_t start = m_pos;
        while (m_pos < m_text.size() && m_text[m_pos] >= '0' && m_text[m_pos] <= '9') ++m_pos;
        auto [end, ec] = std::from_chars(m_text.data() + start, m_text.data() + m_pos, count);
        // Rejects a "*" with no digits behind it and a count too large for size_t, which
        // from_chars reports through ec.
        if (start == m_pos || ec != std::errc() || end != m_text.data() + m_pos) {
          return "a count after \"*\"";
        }
        after = m_pos;
        SkipBlanks();
      }
      // Dividing avoids the overflow that size times count could cause, and the zero test avoids
      // dividing by zero. As out never exceeds the limit, the subtraction cannot wrap. With out
      // empty and a piece of 3 bytes, a count of 5592405 gives 16777216 / 5592405 = 3 and passes;
      // 5592406 gives 2 and fails.
      if (count != 0 && piece.size() > (kMaxStringBytes - out.size()) / count) {
        return "a string longer than " + std::to_string(kMaxStringBytes) + " bytes";
      }
      for (std::size_t i = 0; i < count; ++i) out += piece;
      if (m_pos < m_text.size() && m_text[m_pos] == '+') {
        ++m_pos;
        SkipBlanks();
        if (m_pos == m_text.size() || m_text[m_pos] != '"') return "a string after \"+\"";
        continue;
      }
      m_pos = after;
      break;
    }
    if (m_pos < m_text.size() && !IsBlank(m_text[m_pos])) return "a blank after a string";
    return {};
  }

 private:
  void SkipBlanks() {
    while (m_pos < m_text.size() && IsBlank(m_text[m_pos])) ++m_pos;
  }

  std::string Quoted(std::string& out) {
    ++m_pos;  // the opening quote
    while (m_pos < m_text.size()) {
      char c = m_text[m_pos++];
      if (c == '"') return {};
      if (c != '\\') {
        out += c;
        continue;
      }
      // A backslash as the last character escapes nothing, so the string counts as unclosed.
      if (m_pos == m_text.size()) break;
      char e = m_text[m_pos++];
      switch (e) {
        case '"':
        case '\\':
          out += e;
          break;
        case 'r':
          out += '\r';
          break;
        case 'n':
          out += '\n';
          break;
        case 't':
          out += '\t';
          break;
        case 'x': {
          // Exactly two digits are taken, so text after them stays text: \x4a1 is the byte 4 * 16
          // + 10 = 74 followed by "1". A digit beyond the end of the line counts as -1.
          int high = m_pos < m_text.size() ? HexDigit(m_text[m_pos]) : -1;
          int low = m_pos + 1 < m_text.size() ? HexDigit(m_text[m_pos + 1]) : -1;
          if (high < 0 || low < 0) return "two hex digits after \\x";
          out += static_cast<char>(high * 16 + low);
          m_pos += 2;
          break;
        }
        default:
          return std::string("an unknown escape \\") + e;
      }
    }
    return "a string without its closing quote";
  }

  std::string_view m_text;
  std::size_t m_pos = 0;
};

class Parser {
 public:
  explicit Parser(std::string_view script) {
    while (!script.empty()) {
      std::size_t end = script.find('\n');
      std::string_view line = script.substr(0, end);
      // The carriage return of a CRLF line goes before trimming, because Trim strips just spaces
      // and tabs and would stop at it.
      if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
      // Empty lines are kept, so that an index plus one is the line's number. The views point into
      // the script, which must outlive the parser.
      m_lines.push_back(Trim(line));
      script.remove_prefix(end == std::string_view::npos ? script.size() : end + 1);
    }
  }

  ParseResult Parse() {
    ParseResult result;
    while (NextDirective()) {
      Step step;
      // NextDirective has already moved past the line, so the index equals the number counted from
      // 1.
      step.line = static_cast<int>(m_next);
      m_errorLine = m_next;
      std::string error = Directive(step);
      if (!error.empty()) {
        // The steps parsed before the error stay in the result, so callers must look at error and
        // not at whether steps is empty.
        result.error = "line " + std::to_string(m_errorLine) + ": " + error;
        return result;
      }
      result.steps.push_back(std::move(step));
    }
    return result;
  }

 private:
  // Moves to the next line that is neither blank nor a comment; false at the end.
  bool NextDirective() {
    while (m_next < m_lines.size()) {
      std::string_view line = m_lines[m_next++];
      if (!line.empty() && line.front() != '#') {
        m_line = line;
        return true;
      }
    }
    return false;
  }

  std::string Directive(Step& step) {
    LineReader reader(m_line);
    std::string_view word = reader.Word();
    if (word == "file") return File(reader, step);
    if (word == "use" || word == "dump") {
      step.kind = word == "use" ? Step::Kind::kUse : Step::Kind::kDump;
      step.name = std::string(reader.Word());
      // A second word is an error. A missing one leaves the name empty, which "dump" accepts and
      // "use" refuses below.
      if (!reader.AtEnd()) return "one file name after \"" + std::string(word) + "\"";
      if (step.name.empty() && step.kind == Step::Kind::kUse) return "a file name after \"use\"";
      if (!step.name.empty() && !IsFileName(step.name)) return "a bad file name " + step.name;
      return {};
    }
    if (word == "end") return "\"end\" outside a file block";
    for (const Signature& signature : kSignatures) {
      if (signature.name == word) return OperationStep(reader, signature, step);
    }
    return "an unknown directive " + std::string(word);
  }

  std::string File(LineReader& reader, Step& step) {
    step.kind = Step::Kind::kFile;
    std::string_view lineBreak = "\n";
    bool bom = false;
    bool first = true;
    // The options are tested before the name, so a file called raw has to be written as ./raw. A
    // name counts only as the first word, and of several line break words the last one wins.
    for (std::string_view word = reader.Word(); !word.empty();
         word = reader.Word(), first = false) {
      if (word == "lf") {
        lineBreak = "\n";
      } else if (word == "crlf") {
        lineBreak = "\r\n";
      } else if (word == "raw") {
        lineBreak = "";
      } else if (word == "bom") {
        bom = true;
      } else if (first && IsFileName(word)) {
        step.name = std::string(word);
      } else {
        return "a bad word in \"file\": " + std::string(word);
      }
    }
    if (bom) step.content = "\xEF\xBB\xBF";
    // Blank lines and lines starting with # are skipped inside a block too; an empty line of
    // content is written as "".
    while (NextDirective()) {
      if (m_line == "end") return {};
      m_errorLine = m_next;
      LineReader line(m_line);
      std::string text;
      if (!line.AtString()) return "a string or \"end\"";
      if (std::string error = line.String(text); !error.empty()) return error;
      if (!line.AtEnd()) return "one string per line";
      if (text.find('\0') != std::string::npos) return "a zero byte in a file's contents";
      // The line break follows the whole expression, not each repetition: under "crlf", "ab"*2
      // adds abab and one CRLF.
      step.content += text;
      step.content += lineBreak;
    }
    // The script ran out, so the message names the line that opened the block instead of the last
    // line read.
    m_errorLine = static_cast<std::size_t>(step.line);
    return "a file block without \"end\"";
  }

  std::string OperationStep(LineReader& reader, const Signature& signature, Step& step) {
    step.kind = Step::Kind::kOperation;
    step.name = std::string(signature.name);
    step.operation = signature.operation;
    for (char kind : signature.arguments) {
      Argument argument;
      std::string what = step.name + "'s argument " + std::to_string(step.arguments.size() + 1);
      // A 'Z' argument that does start with a quote falls through to the string branch below.
      if (kind == 'Z' && !reader.AtString()) {
        if (reader.Word() != "null") return what + ": a string or null";
        argument.is_null = true;
      } else if (kind == 'S' || kind == 'Z') {
        if (!reader.AtString()) return what + ": a string";
        if (std::string error = reader.String(argument.text); !error.empty()) {
          return what + ": " + error;
        }
      } else {
        std::string_view word = reader.Word();
        auto [end, ec] = std::from_chars(word.data(), word.data() + word.size(), argument.number);
        // from_chars takes a minus sign but no plus, and stops at the first character that does
        // not fit. Comparing end with the word's end therefore refuses 12x, and ec refuses values
        // outside int.
        if (word.empty() || ec != std::errc() || end != word.data() + word.size()) {
          return what + ": a decimal int";
        }
        argument.is_number = true;
      }
      step.arguments.push_back(std::move(argument));
    }
    if (!reader.AtEnd()) return "too many arguments to " + step.name;
    return {};
  }

  std::vector<std::string_view> m_lines;
  std::size_t m_next = 0;  // index of the next line: after NextDirective, the line's number
  std::string_view m_line;
  std::size_t m_errorLine = 0;  // the line that an error names
};

void AppendEscaped(std::string& out, char c) {
  static constexpr char kHex[] = "0123456789abcdef";
  switch (c) {
    case '"':
      out += "\\\"";
      return;
    case '\\':
      out += "\\\\";
      return;
    case '\r':
      out += "\\r";
      return;
    case '\n':
      out += "\\n";
      return;
    case '\t':
      out += "\\t";
      return;
    default:
      break;
  }
  // Where char is signed, a byte from 0x80 up would be negative and its shifted value a bad index
  // into kHex. As unsigned, 0xe9 gives the digits e and 9.
  auto byte = static_cast<unsigned char>(c);
  if (byte >= 0x20 && byte < 0x7f) {
    out += c;
  } else {
    out += "\\x";
    out += kHex[byte >> 4];
    out += kHex[byte & 0xf];
  }
}

}  // namespace

// The steps hold their own copies of names and text, so the result stays valid after the script's
// buffer is gone.
ParseResult ParseScript(std::string_view script) { return Parser(script).Parse(); }

std::string Notation(std::string_view bytes) {
  // Runs shorter than this print in full.
  constexpr std::size_t kShortestRun = 16;
  if (bytes.empty()) return "\"\"";
  std::string out;
  std::string literal;
  auto piece = [&out](const std::string& text) {
    if (!out.empty()) out += " + ";
    out += '"';
    out += text;
    out += '"';
  };
  for (std::size_t i = 0; i < bytes.size();) {
    // Finds the end of the run of equal bytes that starts at i. Short runs gather in literal; a
    // long one first flushes literal, to keep the order, and then prints alone. Thus ab, twenty x
    // and c become "ab" + "x"*20 + "c".
    std::size_t end = bytes.find_first_not_of(bytes[i], i);
    if (end == std::string_view::npos) end = bytes.size();
    if (end - i >= kShortestRun) {
      if (!literal.empty()) piece(literal);
      literal.clear();
      std::string one;
      AppendEscaped(one, bytes[i]);
      piece(one);
      out += "*" + std::to_string(end - i);
    } else {
      for (std::size_t k = i; k < end; ++k) AppendEscaped(literal, bytes[k]);
    }
    i = end;
  }
  if (!literal.empty()) piece(literal);
  return out;
}

}  // namespace case_script
