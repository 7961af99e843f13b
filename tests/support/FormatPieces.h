// The pieces that random documents are made of: every byte the format gives a meaning
// (util::kSignificantBytes), each alone, then whatever text and lines a test adds. A byte
// that the format comes to give a meaning reaches every such test once the list names it.
#ifndef CONFIGFILE_TESTS_SUPPORT_FORMATPIECES_H
#define CONFIGFILE_TESTS_SUPPORT_FORMATPIECES_H

#include <initializer_list>
#include <string>
#include <vector>

#include "util/ProfileText.h"

namespace test_pieces {

inline std::vector<std::string> FormatPieces(std::initializer_list<std::string> more) {
  std::vector<std::string> pieces;
  for (const char c : util::kSignificantBytes) pieces.emplace_back(1, c);
  pieces.insert(pieces.end(), more);
  return pieces;
}

}  // namespace test_pieces

#endif  // CONFIGFILE_TESTS_SUPPORT_FORMATPIECES_H
