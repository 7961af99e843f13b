#include "store/posix/TempFile.h"

#include <fcntl.h>
#include <time.h>

#include <atomic>
#include <cstddef>
#include <cstdio>

#include "store/posix/Paths.h"

namespace store {

namespace {

// The most bytes in one name of a directory entry, on every file system in common use.
constexpr std::size_t kMaxNameBytes = 255;
// The most bytes of the suffix "%x-%x-%llx" that tells temporary files apart.
constexpr std::size_t kSuffixBytes = 8 + 1 + 8 + 1 + 16;

// The start of `name` that leaves room for `reserved` more bytes in one name, cut before a
// UTF-8 sequence rather than inside it.
std::string FittingStart(const std::string& name, std::size_t reserved) {
  if (name.size() + reserved <= kMaxNameBytes) return name;
  std::size_t cut = kMaxNameBytes - reserved;
  while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80) --cut;
  return name.substr(0, cut);
}

}  // namespace

TempFile::TempFile(const std::string& target, mode_t mode) {
  static std::atomic<unsigned> counter{0};
  // ".", the file's name (its start, when the whole would make too long a name), "." and
  // the suffix.
  const std::string prefix =
      DirectoryOf(target) + "/." + FittingStart(BaseNameOf(target), 2 + kSuffixBytes) + ".";
  for (int attempt = 0; attempt < 100 && !fd_.valid(); ++attempt) {
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    char suffix[kSuffixBytes + 1];
    std::snprintf(suffix, sizeof suffix, "%x-%x-%llx", static_cast<unsigned>(::getpid()),
                  counter.fetch_add(1),
                  static_cast<unsigned long long>(now.tv_sec) * 1000000000ull +
                      static_cast<unsigned long long>(now.tv_nsec));
    path_ = prefix + suffix;
    fd_ = UniqueFd(RetryOnInterrupt(
        [&] { return ::open(path_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode); }));
    if (!fd_.valid() && errno != EEXIST) break;
  }
}

TempFile::~TempFile() {
  if (fd_.valid() && !placed_) ::unlink(path_.c_str());
}

bool SyncDirectoryOf(const std::string& path) {
  const UniqueFd dir(RetryOnInterrupt([&] {
    return ::open(DirectoryOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NONBLOCK);
  }));
  return dir.valid() && (::fsync(dir.get()) == 0 || errno == EINVAL);
}

}  // namespace store
