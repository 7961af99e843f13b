#include "store/win32/SystemCache.h"

#include <windows.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <vector>

#include "util/Mutex.h"
#include "util/NameHash.h"
#include "util/NoDestructor.h"
#include "util/StampMargin.h"
#include "util/ThreadAnnotations.h"

namespace store {

namespace {

// What the system's copy of one file was made of, keyed as the profile functions key their
// copies, by full path: the bytes' hash, and the change time that the file had then, which
// vouches for them while it stays, if it was old enough then.
struct Copy {
  std::string fullPath;
  std::uint64_t digest = 0;
  std::int64_t changed = 0;  // 100 ns since 1601, as FILETIME
  bool vouches = false;
};

// The system keeps a handful of copies (Wine: 10); a few more records than that, the least
// recently used out. A file without a record has its copy dropped: never a stale read.
constexpr std::size_t kRecords = 16;

class Copies {
 public:
  // The record of `fullPath`, which goes first; nullopt where there is none.
  std::optional<Copy> Find(const std::string& fullPath) EXCLUDES(mutex_) {
    const util::WriterLock<util::Mutex> lock(mutex_);
    const auto found = std::find_if(copies_.begin(), copies_.end(),
                                    [&](const Copy& c) { return c.fullPath == fullPath; });
    if (found == copies_.end()) return std::nullopt;
    std::rotate(copies_.begin(), found, found + 1);
    return copies_.front();
  }

  void Put(Copy copy) EXCLUDES(mutex_) {
    const util::WriterLock<util::Mutex> lock(mutex_);
    const auto found = std::find_if(copies_.begin(), copies_.end(),
                                    [&](const Copy& c) { return c.fullPath == copy.fullPath; });
    if (found != copies_.end()) {
      copies_.erase(found);
    } else if (copies_.size() == kRecords) {
      copies_.pop_back();
    }
    copies_.insert(copies_.begin(), std::move(copy));
  }

 private:
  util::Mutex mutex_;
  std::vector<Copy> copies_ GUARDED_BY(mutex_);
};

Copies& TheCopies() {
  static util::NoDestructor<Copies> copies;
  return *copies;
}

std::optional<std::string> FullPathOf(const std::string& path) {
  std::string full(MAX_PATH, '\0');
  for (;;) {
    const DWORD length =
        ::GetFullPathNameA(path.c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
    if (length == 0) return std::nullopt;
    if (length < full.size()) {
      full.resize(length);
      return full;
    }
    full.resize(length);
  }
}

// The locked file's change time; nullopt where it cannot be read.
std::optional<std::int64_t> ChangeTime(const FileLock& mutex) {
  FILE_BASIC_INFO info;
  if (!::GetFileInformationByHandleEx(mutex.handle(), FileBasicInfo, &info, sizeof info)) {
    return std::nullopt;
  }
  return info.ChangeTime.QuadPart;
}

// Whether a change time seen now is old enough that any later change moves it. The margin
// depends on the time's fraction of a second alone, here in ticks of 100 ns.
bool Vouches(std::int64_t changed) {
  constexpr std::int64_t kTicksPerSecond = 10000000, kNsPerTick = 100;
  FILETIME clock;
  ::GetSystemTimeAsFileTime(&clock);
  const auto now =
      static_cast<std::int64_t>((std::uint64_t{clock.dwHighDateTime} << 32) | clock.dwLowDateTime);
  return now - changed > util::StampMarginNs(changed % kTicksPerSecond * kNsPerTick) / kNsPerTick;
}

std::uint64_t Digest(std::string_view bytes) {
  return util::SipHash<1, 3>(util::NameHashKey(), bytes);
}

}  // namespace

void DropStaleCopy(const FileLock& mutex, const std::string& path, const std::string* bytes) {
  if (mutex.handle() == INVALID_HANDLE_VALUE) return;
  const std::optional<std::string> fullPath = FullPathOf(path);
  const std::optional<std::int64_t> changed = ChangeTime(mutex);
  const std::optional<Copy> copy = fullPath ? TheCopies().Find(*fullPath) : std::nullopt;
  if (copy && changed && copy->vouches && copy->changed == *changed) return;
  std::optional<std::string> read;
  if (bytes == nullptr && (read = mutex.ReadAll())) bytes = &*read;
  const std::optional<std::uint64_t> digest =
      bytes != nullptr ? std::optional<std::uint64_t>(Digest(*bytes)) : std::nullopt;
  if (!copy || !digest || copy->digest != *digest) DropCopy(path);
  // The call reads the file under the lock: its copy is made of these bytes.
  if (fullPath && changed && digest)
    TheCopies().Put({*fullPath, *digest, *changed, Vouches(*changed)});
}

void NoteCopyWritten(const FileLock& mutex, const std::string& path) {
  if (mutex.handle() == INVALID_HANDLE_VALUE) return;
  const std::optional<std::string> fullPath = FullPathOf(path);
  const std::optional<std::int64_t> changed = ChangeTime(mutex);
  const std::optional<std::string> bytes = mutex.ReadAll();
  // Where the file cannot be read, the record of the bytes before the write stays, which no
  // longer match: the next call drops the copy.
  if (fullPath && changed && bytes) {
    TheCopies().Put({*fullPath, Digest(*bytes), *changed, Vouches(*changed)});
  }
}

void DropCopy(const std::string& path) {
  ::WritePrivateProfileStringA(nullptr, nullptr, nullptr, path.c_str());
}

}  // namespace store
