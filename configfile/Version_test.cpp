// The version macros that the public headers carry: numbers usable in #if, the string made of
// them, and all of it the version the project was built as.
#include <gtest/gtest.h>

#include <string>

#include "configfile/ConfigFile.h"

#if !defined(CONFIGFILE_VERSION_MAJOR) || CONFIGFILE_VERSION_MAJOR < 1
#error "ConfigFile.h does not carry the library's version"
#endif

namespace {

TEST(Version, TheMacrosGiveTheProjectsVersion) {
  const std::string joined = std::to_string(CONFIGFILE_VERSION_MAJOR) + "." +
                             std::to_string(CONFIGFILE_VERSION_MINOR) + "." +
                             std::to_string(CONFIGFILE_VERSION_PATCH);
  EXPECT_EQ(joined, CONFIGFILE_VERSION_STRING);
  EXPECT_EQ(joined, CONFIGFILE_PROJECT_VERSION) << "the version the build was configured with";
}

}  // namespace
