#include "store/posix/TempFile.h"

#include <fcntl.h>
#include <time.h>

#include <atomic>
#include <cstdio>

#include "store/posix/Paths.h"

namespace store {

TempFile::TempFile(const std::string& target, mode_t mode) {
  static std::atomic<unsigned> counter{0};
  const std::string prefix = DirectoryOf(target) + "/." + BaseNameOf(target) + ".";
  for (int attempt = 0; attempt < 100 && !fd_.valid(); ++attempt) {
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    char suffix[48];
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
