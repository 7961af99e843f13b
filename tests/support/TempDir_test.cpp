// The scratch directory of the tests: fresh, absolute, and gone with all it holds when its
// scope ends, also when a fatal assertion ends the scope early.
#include "tests/support/TempDir.h"

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace {

namespace fs = std::filesystem;

TEST(TempDirTest, RemovedWithWhatItHoldsWhenAFatalAssertionEndsItsScope) {
  static fs::path s_path;
  s_path.clear();
  EXPECT_FATAL_FAILURE(
      [] {
        const test_files::TempDir dir;
        ASSERT_TRUE(dir.ok());
        s_path = dir.path();
        fs::create_directory(dir.path() / "sub");
        std::ofstream(dir.Path("sub/file.ini")) << "[s]\nk=v\n";
        ASSERT_TRUE(false) << "the assertion that fails";
      }(),
      "the assertion that fails");
  ASSERT_FALSE(s_path.empty());
  EXPECT_FALSE(fs::exists(s_path)) << s_path;
}

TEST(TempDirTest, EachIsFreshAbsoluteAndUnderItsBase) {
  const test_files::TempDir base;
  ASSERT_TRUE(base.ok());
  const test_files::TempDir first(base.path());
  const test_files::TempDir second(base.path());
  ASSERT_TRUE(first.ok());
  ASSERT_TRUE(second.ok());
  EXPECT_NE(first.path(), second.path());
  for (const auto* dir : {&first, &second}) {
    EXPECT_TRUE(dir->path().is_absolute()) << dir->path();
    EXPECT_EQ(dir->path().parent_path(), base.path());
    EXPECT_TRUE(fs::is_empty(dir->path()));
  }
}

}  // namespace
