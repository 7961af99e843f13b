// ProfileEditor: a profile document that takes many set-values in memory, each as one write
// of the library makes it (ProfileWrite.h), and makes its bytes when asked: for a program
// that sets many values of one file at once (the tool's merge) and must leave the file byte
// for byte as that many writes would, in time linear in the document and the writes rather
// than a pass of the whole document per write.
//
// The document is read once, as a reader reads it (ProfileReader.h): each section found by
// its first header, each entry by the first line of its name. The writes are kept as lines
// to insert at offsets of the document and lines whose value changed, and the bytes are made
// from them when asked for.
#ifndef CONFIGFILE_UTIL_PROFILEEDITOR_H
#define CONFIGFILE_UTIL_PROFILEEDITOR_H

#include <cstddef>
#include <deque>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace util {

class ProfileEditor {
 public:
  // An editor of the document `bytes` (those of a file, or none for a missing one).
  explicit ProfileEditor(std::string bytes);
  // Its maps point into its own bytes.
  ProfileEditor(const ProfileEditor&) = delete;
  ProfileEditor& operator=(const ProfileEditor&) = delete;

  // Sets the value of `key` in `section`, creating the section and the key as needed, as a
  // write of the library does: the names trimmed, names and value storable (ProfileText.h).
  void SetValue(std::string_view section, std::string_view key, std::string_view value);

  // The document as the writes so far have left it.
  std::string Bytes() const;

 private:
  struct Hash {
    std::size_t operator()(std::string_view name) const;
  };
  struct Match {
    bool operator()(std::string_view a, std::string_view b) const;
  };
  // A key name within a section, as the reader matches it.
  struct KeyName {
    std::size_t section;
    std::string_view name;
  };
  struct KeyHash {
    std::size_t operator()(const KeyName& key) const;
  };
  struct KeyMatch {
    bool operator()(const KeyName& a, const KeyName& b) const;
  };

  struct Section {
    // Where its next new entry goes: an offset of the document's bytes. An appended section
    // (group above 0) takes its entries after its own lines instead.
    std::size_t at;
    bool listed;        // it has a listed entry, which `at` follows
    std::size_t group;  // 0: a section of the document; n: the n-th appended section
  };
  // An entry that a write finds: a line of the document (`begin` and `contentEnd` its
  // bytes, the line break excluded), or a line a write added (`begin` npos). `edit`: its
  // text now, when a write changed or added it.
  struct Entry {
    std::size_t begin;
    std::size_t contentEnd;
    std::size_t edit;
  };
  // A line that writes added or changed. Made in order: kAdded lines at `at` before the
  // document's byte there, kChanged lines in place of the document's bytes [at, contentEnd),
  // kAppended lines (the appended sections' headers and entries) after the document.
  enum class Kind { kAdded, kChanged, kAppended };
  struct Edit {
    std::size_t at;
    Kind kind;
    std::size_t group;
    std::size_t contentEnd;
    std::string text;
  };

  void Read();
  // Forgets the writes and reads `bytes` as the document.
  void Reset(std::string bytes);
  void Update(std::size_t section, Entry& entry, std::string_view value);
  void Add(std::size_t section, std::string_view key, std::string_view value);
  void AppendSection(std::string_view section);

  std::string bytes_;
  std::string_view lineBreak_;
  std::vector<Section> sections_;
  std::unordered_map<std::string_view, std::size_t, Hash, Match> sectionsByName_;
  std::vector<Entry> entries_;
  std::unordered_map<KeyName, std::size_t, KeyHash, KeyMatch> entriesByName_;
  std::vector<Edit> edits_;
  std::deque<std::string> names_;  // of what writes added; a deque does not move them
  std::size_t groups_ = 0;
};

}  // namespace util

#endif  // CONFIGFILE_UTIL_PROFILEEDITOR_H
