/*
 * Splits paths as plain text at the last slash; only the link walk asks the file system, one hop
 * per turn.
 */
#include "store/posix/Paths.h"

#include <sys/stat.h>
#include <unistd.h>

namespace store {

std::string DirectoryOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

std::string BaseNameOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  // A trailing slash leaves an empty name: "a/b/" gives "".
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string ResolveLinks(const std::string& path) {
  std::string resolved = path;
  for (int depth = 0; depth < 40; ++depth) {  // the kernel's own limit of link hops
    struct stat st {};
    if (::lstat(resolved.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return resolved;
    // Links under /proc report size 0, so those get a fixed room; readlink adds no terminator,
    // hence the resize to its count.
    std::string target(static_cast<std::size_t>(st.st_size > 0 ? st.st_size : 4096), '\0');
    const ssize_t n = ::readlink(resolved.c_str(), &target[0], target.size());
    if (n < 0) return resolved;
    target.resize(static_cast<std::size_t>(n));
    if (target.empty() || target[0] == '/' || resolved.find('/') == std::string::npos) {
      resolved = target;
    } else {
      // A relative target counts from the link's own directory: "/etc/a" leading to "b/c" becomes
      // "/etc/b/c".
      resolved = DirectoryOf(resolved) + "/" + target;
    }
  }
  return resolved;
}

}  // namespace store
