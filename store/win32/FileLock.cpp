#include "store/win32/FileLock.h"

#include <algorithm>
#include <chrono>
#include <cstdint>

#include "store/ProfileStore.h"
#include "store/win32/CodePage.h"
#include "util/LastError.h"

namespace store {

namespace {

OVERLAPPED LockedByte() {
  OVERLAPPED at{};
  at.Offset = 0;
  at.OffsetHigh = kLockedOffsetHigh;
  return at;
}

bool IsMissing(DWORD error) {
  return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
}

}  // namespace

// LockFileEx waits without bound unless its handle is overlapped and the wait cancelled: the
// lock is rather tried again and again, first only giving up the processor, then at pauses
// of a millisecond (or the system timer's tick, where that is longer). Whether the handle is
// a device's is asked only where the lock is refused (a device refuses it): under Wine each
// question is a round trip to its server, which every call would pay.
FileLock::FileLock(const std::string& path, Missing missing) {
  // A path that the code page changes names another file than the caller's: no call on it.
  if (!CarriesExactly(path)) {
    util::SetError(CONFIGFILE_NOT_FOUND, "the path does not pass the system code page unchanged");
    return;
  }
  const DWORD share = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
  handle_ = ::CreateFileA(path.c_str(), GENERIC_READ, share, nullptr,
                          missing == kCreateEmpty ? OPEN_ALWAYS : OPEN_EXISTING,
                          FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle_ == INVALID_HANDLE_VALUE) {
    const DWORD error = ::GetLastError();
    held_ = missing == kNothingToLock && IsMissing(error);
    if (!held_) util::SetErrorOfWindows(error, "cannot open the file");
    return;
  }
  const auto giveUpAt = std::chrono::steady_clock::now() + kFileLockWait;
  for (int attempt = 0;; ++attempt) {
    OVERLAPPED at = LockedByte();
    if (::LockFileEx(handle_, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at)) {
      locked_ = held_ = true;
      return;
    }
    const DWORD error = ::GetLastError();
    if (attempt == 0 && ::GetFileType(handle_) != FILE_TYPE_DISK) {  // no file to serialise
      util::SetError(CONFIGFILE_SYSTEM, "the file is a device");
      return;
    }
    if (error != ERROR_LOCK_VIOLATION && error != ERROR_IO_PENDING) {
      util::SetErrorOfWindows(error, "cannot lock the file");
      return;
    }
    if (std::chrono::steady_clock::now() >= giveUpAt) {
      util::SetError(CONFIGFILE_LOCKED, "another program held the file's lock for the whole wait");
      return;
    }
    ::Sleep(attempt < 16 ? 0 : 1);
  }
}

// Each piece read at its offset: the handle's own position is wherever the last read left it.
std::optional<std::string> FileLock::ReadAll() const {
  if (!locked_) return std::nullopt;
  std::string bytes;
  for (std::size_t used = 0;;) {
    bytes.resize(std::max<std::size_t>(used * 2, 64 * 1024));
    const DWORD room =
        static_cast<DWORD>(std::min<std::size_t>(bytes.size() - used, std::size_t{1} << 30));
    OVERLAPPED at{};
    at.Offset = static_cast<DWORD>(used);
    at.OffsetHigh = static_cast<DWORD>(static_cast<std::uint64_t>(used) >> 32);
    DWORD got = 0;
    if (!::ReadFile(handle_, bytes.data() + used, room, &got, &at)) {
      if (::GetLastError() != ERROR_HANDLE_EOF) return std::nullopt;
      got = 0;
    }
    if (got == 0) {
      bytes.resize(used);
      return bytes;
    }
    used += got;
  }
}

// Unlocked before the close: the system drops a closed handle's locks too, but says that it
// may do so late, and a lock left over would hold up the next call.
FileLock::~FileLock() {
  if (locked_) {
    OVERLAPPED at = LockedByte();
    ::UnlockFileEx(handle_, 0, 1, 0, &at);
  }
  if (handle_ != INVALID_HANDLE_VALUE) ::CloseHandle(handle_);
}

}  // namespace store
