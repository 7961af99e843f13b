// Arbitrary bytes as a profile file, read through the store: no crash, no sanitizer report, no
// hang; listings and values are closed and cut as the store promises, and every section and
// key that a listing shows reads as a value.
//
// Every input is written over one and the same file, in place, often with the size of the
// input before and within one tick of the file system's clock: the store's cache must see each
// new content all the same. The same bytes in a file the store has never seen are the
// reference that the cached file must read like.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz/StoreFuzzing.h"
#include "store/ProfileStore.h"

namespace {

using namespace storefuzz;

// Everything the store reads from the file as one text, checking each listing and read on
// the way. `checkFound`: every listed key reads as a value; meaningful only for a file
// without zero bytes, since a zero byte cuts a listed name short of its name in the file.
std::string Dump(const std::string& path, std::string_view bytes, bool checkFound) {
  const unsigned long big = static_cast<unsigned long>(2 * bytes.size() + 16);
  std::string dump;
  const std::string sections = List(nullptr, big, path);
  dump += sections + '\x02';
  // A short buffer gives the whole list when it fits with a byte to spare, else its head,
  // cut inside a name: a list that fills the buffer exactly counts as cut, as on Windows.
  for (unsigned long size : {2ul, 3ul, 4ul, 7ul}) {
    const std::string cut = List(nullptr, size, path);
    if (sections.size() + 1 < size)
      CHECK(cut == sections);
    else
      CHECK(cut.size() == size - 2 && sections.compare(0, cut.size(), cut) == 0);
  }
  for (const std::string& section : Names(sections)) {
    const std::string keys = List(section.c_str(), big, path);
    dump += keys + '\x02';
    for (const std::string& key : Names(keys)) {
      const auto value = Find(section, key, big, path);
      CHECK(value || !checkFound || ShadowedByBareLine(bytes, key));
      if (!value) continue;
      dump += *value + '\x02';
      for (unsigned long size : {1ul, 2ul, 5ul}) {
        const std::string cut = Read(section, key, "", size, path);
        CHECK(cut.size() == std::min<size_t>(value->size(), size - 1) &&
              value->compare(0, cut.size(), cut) == 0);
      }
      dump += std::to_string(
          store::GetPrivateProfileIntA(section.c_str(), key.c_str(), -5, path.c_str()));
    }
  }
  return dump;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const bool checkFound = bytes.find('\0') == std::string_view::npos;

  const std::string reused = ScratchDir() + "/reused.ini";
  Overwrite(reused, bytes);
  const std::string fresh = FreshPath();
  Overwrite(fresh, bytes);

  const std::string expected = Dump(fresh, bytes, checkFound);
  CHECK(Dump(reused, bytes, checkFound) == expected);
  CHECK(Dump(reused, bytes, false) == expected);  // and once more from the cache
  unlink(fresh.c_str());

  // Names that are not in the file read as the default, cut to the buffer.
  CHECK(Read("\x03no such section", "k", "dflt", 3, reused) == "df");
  CHECK(store::GetPrivateProfileIntA("\x03no such section", "k", 77, reused.c_str()) == 77u);
  return 0;
}
