#include "store/win32/FileMutex.h"

// After windows.h, which it needs.
#include <sddl.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <memory>

#include "store/ProfileStore.h"

namespace store {

namespace {

struct LocalFreeDeleter {
  void operator()(void* memory) const { ::LocalFree(memory); }
};

}  // namespace

std::string FileMutexName(const std::string& path) {
  std::string full(MAX_PATH, '\0');
  DWORD length =
      ::GetFullPathNameA(path.c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
  if (length >= full.size()) {
    full.resize(length);
    length = ::GetFullPathNameA(path.c_str(), length, full.data(), nullptr);
  }
  full.resize(length < full.size() ? length : 0);
  if (full.empty()) full = path;
  ::CharUpperBuffA(full.data(), static_cast<DWORD>(full.size()));
  std::uint64_t digest = 14695981039346656037u;  // FNV-1a
  for (const unsigned char c : full) digest = (digest ^ c) * 1099511628211u;
  char name[64];
  std::snprintf(name, sizeof name, "Global\\configfile-%016llx",
                static_cast<unsigned long long>(digest));
  return name;
}

FileMutex::FileMutex(const std::string& path) {
  const std::string name = FileMutexName(path);
  // Any user who uses the file may wait for the mutex and release it: only SYNCHRONIZE and
  // MUTEX_MODIFY_STATE, for everyone, as any user who can read a file can lock it on POSIX.
  PSECURITY_DESCRIPTOR raw = nullptr;
  if (!::ConvertStringSecurityDescriptorToSecurityDescriptorA("D:(A;;0x00100001;;;WD)",
                                                              SDDL_REVISION_1, &raw, nullptr)) {
    return;
  }
  const std::unique_ptr<void, LocalFreeDeleter> descriptor(raw);
  SECURITY_ATTRIBUTES attributes{sizeof attributes, descriptor.get(), FALSE};
  handle_ = ::CreateMutexExA(&attributes, name.c_str(), 0, SYNCHRONIZE | MUTEX_MODIFY_STATE);
  if (handle_ == nullptr) return;
  const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(kFileLockWait);
  const DWORD waited = ::WaitForSingleObject(handle_, static_cast<DWORD>(wait.count()));
  held_ = waited == WAIT_OBJECT_0 || waited == WAIT_ABANDONED;
}

FileMutex::~FileMutex() {
  if (held_) ::ReleaseMutex(handle_);
  if (handle_ != nullptr) ::CloseHandle(handle_);
}

}  // namespace store
