// Paths: the parts of a path and where its symbolic links lead, as the store and the tool
// both need them.
#ifndef CONFIGFILE_STORE_POSIX_PATHS_H
#define CONFIGFILE_STORE_POSIX_PATHS_H

#include <string>

namespace store {

// The directory that holds `path`: "." for a bare name, "/" for a name in the root.
std::string DirectoryOf(const std::string& path);

// The last component of `path`.
std::string BaseNameOf(const std::string& path);

// `path` with symbolic links in its last component followed to the file they name (which
// may be missing), so that a write replaces the target and the link stays a link.
std::string ResolveLinks(const std::string& path);

}  // namespace store

#endif  // CONFIGFILE_STORE_POSIX_PATHS_H
