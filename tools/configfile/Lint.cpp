// lint: reads FILE as the library's reader does (util/ProfileReader.h) and reports each
// line that reads otherwise than it may look; one check per kind of line.
#include "tools/configfile/Lint.h"

#include <algorithm>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tools/configfile/Output.h"
#include "tools/configfile/Profile.h"
#include "util/ProfileReader.h"
#include "util/ProfileText.h"

namespace {

// What lint reports, by line: a finding may come when a later line shows it.
class Findings {
 public:
  explicit Findings(const std::string& path) : path_(path) {}
  void Add(std::size_t line, const std::string& finding) { found_.emplace_back(line, finding); }
  std::vector<std::string> lines() const {
    std::vector<std::pair<std::size_t, std::string>> found = found_;
    std::stable_sort(found.begin(), found.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<std::string> lines;
    for (const auto& [line, finding] : found) {
      lines.push_back(path_ + ":" + std::to_string(line) + ": " + finding);
    }
    return lines;
  }

 private:
  const std::string& path_;
  std::vector<std::pair<std::size_t, std::string>> found_;
};

// Takes a break that is not empty: whatever is neither "\r\n" nor "\r" is named LF.
std::string_view LineBreakName(std::string_view lineBreak) {
  if (lineBreak == "\r\n") return "CRLF";
  return lineBreak == "\r" ? "CR" : "LF";
}

// Any line: a break of another style than the file's first one (which new lines take).
void CheckLineBreak(std::string_view bytes, const util::ReadLine& l, std::string_view& first,
                    Findings& findings) {
  const std::string_view lineBreak =
      bytes.substr(l.line.contentEnd, l.line.next - l.line.contentEnd);
  if (lineBreak.empty()) return;
  if (first.empty()) {
    first = lineBreak;
  } else if (lineBreak != first) {
    findings.Add(l.number, "line break " + std::string(LineBreakName(lineBreak)) +
                               " where the file began with " + std::string(LineBreakName(first)));
  }
}

// Any line: a byte order mark that is not the file's first three bytes.
void CheckByteOrderMark(std::string_view bytes, const util::ReadLine& l, Findings& findings) {
  const std::string_view text = bytes.substr(l.line.begin, l.line.contentEnd - l.line.begin);
  if (text.find("\xEF\xBB\xBF") != std::string_view::npos) {
    findings.Add(l.number,
                 "a byte order mark inside the file (only one at the very start is skipped)");
  }
}

// A header: repeated (its block is not read), or with text after its "]".
void CheckHeader(std::string_view bytes, const util::ReadLine& l, Findings& findings) {
  const std::string name(l.line.info.name);
  if (l.role == util::LineRole::kRepeatedSection) {
    findings.Add(l.number, "section [" + name + "] again (first at line " +
                               std::to_string(l.firstNumber) +
                               "): only the first counts, these lines are not read");
  }
  const std::string_view text = bytes.substr(l.line.begin, l.line.contentEnd - l.line.begin);
  if (util::TrimBlanks(text).back() != ']') {
    findings.Add(l.number, "text after the \"]\" of section [" + name + "] is ignored");
  }
}

// An entry line of a section that is read; a "#" line is a comment when `hashComments`.
void CheckEntry(const util::ReadLine& l, bool beforeFirstHeader, bool hashComments,
                Findings& findings) {
  const util::LineInfo& info = l.line.info;
  if (info.comment || (hashComments && IsHashLineName(info.name))) return;
  const std::string name(info.name);
  if (IsHashLineName(name)) {
    findings.Add(l.number,
                 info.hasValue
                     ? "\"#\" starts no comment (\";\" does): this line is the key \"" + name + "\""
                     : "\"#\" starts no comment (\";\" does): this line is no key and "
                       "is ignored");
    if (!info.hasValue) return;
  } else if (!info.hasValue) {
    findings.Add(l.number,
                 "neither a header, a key=value line nor a comment: it gives no "
                 "value, and hides any later key \"" +
                     name + "\" of its section");
    return;
  }
  if (beforeFirstHeader) {
    findings.Add(l.number,
                 "key \"" + name + "\" before the first header: it is in the section \"\"");
  }
  if (l.role == util::LineRole::kRepeatedKey) {
    findings.Add(l.number, "key \"" + name + "\" again in its section (first at line " +
                               std::to_string(l.firstNumber) + "): only the first counts");
  }
}

}  // namespace

Outcome RunLint(Context& c) {
  const std::string& path = c.profile.path();
  if (IsMissing(path)) return NotFound(path + " does not exist");
  std::string bytes;
  const Outcome read = ReadFileBytes(path, bytes);
  if (read.status != kExitDone) return read;
  Findings findings(path);
  std::string_view firstBreak;
  bool beforeFirstHeader = true;
  std::size_t firstUnreadAtTop = 0;  // the first line before any header that is not read
  util::ReadDocument(bytes, [&](const util::ReadLine& l) {
    CheckLineBreak(bytes, l, firstBreak, findings);
    CheckByteOrderMark(bytes, l, findings);
    switch (l.role) {
      case util::LineRole::kSection:
      case util::LineRole::kRepeatedSection:
        if (l.role == util::LineRole::kSection && l.line.info.name.empty() &&
            firstUnreadAtTop != 0) {
          findings.Add(firstUnreadAtTop,
                       "a line before the first header, where section [] (line " +
                           std::to_string(l.number) +
                           ") is the section \"\": the lines before the first header are not read");
        }
        beforeFirstHeader = false;
        CheckHeader(bytes, l, findings);
        break;
      case util::LineRole::kEntry:
      case util::LineRole::kNoValue:
      case util::LineRole::kComment:
      case util::LineRole::kRepeatedKey:
        CheckEntry(l, beforeFirstHeader, c.invocation.hashComments, findings);
        break;
      case util::LineRole::kUnread:  // its header says so, or the "[]" header
        if (beforeFirstHeader && firstUnreadAtTop == 0 &&
            l.line.info.kind != util::LineInfo::Kind::kBlank) {
          firstUnreadAtTop = l.number;
        }
        break;
      case util::LineRole::kBlank:
        break;
    }
  });
  const std::vector<std::string> lines = findings.lines();
  for (const std::string& finding : lines) Print(finding + "\n");
  return lines.empty() ? Done() : Outcome{kExitNotFound, ""};
}
