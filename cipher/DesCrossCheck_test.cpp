// Pins the format of CDes against an independent implementation (des_crosscheck.py): a
// change of the key derivation, the cipher, the context, the version byte or the hex form
// fails here.
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "cipher/Des.h"

namespace {

// One line of the script's output with its fields decoded to raw bytes, except `hex`, which stays
// as printed because it is compared digit for digit.
struct Vector {
  std::string kind;
  std::string password;
  std::string text;
  std::string hex;
  std::vector<std::string> context;
};

// Turns two digits at a time into one byte, so "4A6F" gives "Jo". A lone "-" spells the empty
// string, which fields separated by blanks could not show otherwise.
std::string Unhex(const std::string& field) {
  std::string bytes;
  if (field == "-") return bytes;
  for (std::size_t i = 0; i + 1 < field.size(); i += 2) {
    bytes += static_cast<char>(std::stoi(field.substr(i, 2), nullptr, 16));
  }
  return bytes;
}

// The vectors of one kind that the script prints; a failure when it does not run cleanly.
std::vector<Vector> VectorsOfKind(const std::string& kind) {
  struct Closer {
    void operator()(FILE* pipe) const { pclose(pipe); }
  };
  // The closer serves only an early exit, such as an exception while reading. On the normal path
  // the pipe is released below and closed by hand.
  std::unique_ptr<FILE, Closer> pipe(popen(DES_CROSSCHECK_COMMAND, "r"));
  EXPECT_NE(pipe, nullptr) << DES_CROSSCHECK_COMMAND;
  if (pipe == nullptr) return {};
  std::string output;
  char chunk[4096];
  // Reads to the end before closing, so that the script can write all its output. `chunk` has no
  // terminating zero, hence the append by count.
  for (std::size_t n; (n = std::fread(chunk, 1, sizeof chunk, pipe.get())) > 0;) {
    output.append(chunk, n);
  }
  // Releasing first gives the exit status to this code and keeps the closer from closing the pipe
  // a second time.
  const int status = pclose(pipe.release());
  EXPECT_EQ(status, 0) << DES_CROSSCHECK_COMMAND
                       << " failed; it needs /usr/bin/python3 with python3-cryptography";

  std::vector<Vector> vectors;
  std::istringstream lines(output);
  for (std::string line; std::getline(lines, line);) {
    std::istringstream fields(line);
    Vector v;
    std::string password, text;
    // Four fields are required. This check precedes the filter by kind, so a malformed line of
    // another kind fails the test too.
    if (!(fields >> v.kind >> password >> text >> v.hex)) {
      ADD_FAILURE() << "unreadable line: " << line;
      continue;
    }
    if (v.kind != kind) continue;
    v.password = Unhex(password);
    v.text = Unhex(text);
    // Whatever follows the fourth field is context: no field means no component, while "-" means
    // one empty component.
    for (std::string component; fields >> component;) v.context.push_back(Unhex(component));
    vectors.push_back(v);
  }
  // Without this, a kind with no vectors would let the loops of the tests pass with nothing
  // checked.
  EXPECT_FALSE(vectors.empty()) << "no " << kind << " vectors";
  return vectors;
}

unsigned int Length(const std::string& key) { return static_cast<unsigned int>(key.size()); }

// The views point into `components`, which must outlive them.
std::vector<std::string_view> Views(const std::vector<std::string>& components) {
  return std::vector<std::string_view>(components.begin(), components.end());
}

TEST(DesCrossCheck, EnciphersLikeTheIndependentImplementation) {
  for (const Vector& v : VectorsOfKind("match")) {
    SCOPED_TRACE(v.hex);
    std::string hex;
    EXPECT_TRUE(CDes::EncryptBufferToHex(v.text.data(), v.text.size(), v.password.data(),
                                         Length(v.password), Views(v.context), hex));
    EXPECT_EQ(hex, v.hex);
    std::string text;
    // Deciphers the script's hex, not the one just made, so an error shared by both directions
    // cannot cancel itself out.
    EXPECT_TRUE(CDes::DecryptBufferFromHex(v.hex.c_str(), v.password.data(), Length(v.password),
                                           Views(v.context), text));
    EXPECT_EQ(text, v.text);
  }
}

// Among them the texts of the format before contexts (version 0x01).
TEST(DesCrossCheck, RejectsAuthenticTextOfAnotherVersion) {
  for (const Vector& v : VectorsOfKind("reject")) {
    SCOPED_TRACE(v.hex);
    // The stale content shows that a refusal empties the string, not merely leaves it alone.
    std::string text = "stale content";
    EXPECT_FALSE(CDes::DecryptBufferFromHex(v.hex.c_str(), v.password.data(), Length(v.password),
                                            Views(v.context), text));
    EXPECT_EQ(text, "");
  }
}

}  // namespace
