// Where a temporary file stands while it is written: nowhere, until it is put into place,
// so that a writer killed before that leaves nothing behind in the directory.
#include "util/posix/TempFile.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "tests/support/Reliability.h"

namespace {

TEST(TempFileTest, HasNoNameUntilItIsPutIntoPlace) {
  reliability::TempDir tmp;
  ASSERT_TRUE(tmp.ok());
  ASSERT_TRUE(reliability::WriteFile(tmp.Path("app.ini"), "old"));
  for (const char* target : {"app.ini", "new.ini"}) {
    SCOPED_TRACE(target);
    util::FileLocation location;
    ASSERT_TRUE(util::LocateFile(tmp.Path(target), location));
    util::TempFile temp(location, 0600);
    ASSERT_TRUE(temp.valid());
    ASSERT_TRUE(reliability::WriteAll(temp.fd(), "new"));
    EXPECT_EQ(tmp.OtherEntries("app.ini"), std::vector<std::string>{}) << "a name beside it";
    EXPECT_TRUE(location.exists() ? temp.Replace() : temp.PlaceNew());
    EXPECT_EQ(reliability::ReadFile(tmp.Path(target)), "new");
  }
  EXPECT_EQ(tmp.OtherEntries("app.ini"), std::vector<std::string>{"new.ini"});

  // Placing a new file where one appeared meanwhile changes nothing.
  util::FileLocation location;
  ASSERT_TRUE(util::LocateFile(tmp.Path("late.ini"), location));
  util::TempFile temp(location, 0600);
  ASSERT_TRUE(temp.valid());
  ASSERT_TRUE(reliability::WriteFile(tmp.Path("late.ini"), "first"));
  errno = 0;
  EXPECT_FALSE(temp.PlaceNew());
  EXPECT_EQ(errno, EEXIST);
  EXPECT_EQ(reliability::ReadFile(tmp.Path("late.ini")), "first");
}

// Writers killed while they write, again and again: none leaves a file behind.
TEST(TempFileTest, AWriterKilledBeforeTheRenameLeavesNothing) {
  reliability::TempDir tmp;
  ASSERT_TRUE(tmp.ok());
  const std::string path = tmp.Path("app.ini");
  ASSERT_TRUE(reliability::WriteFile(path, "[s]\na=0\n"));
  for (int kill = 0; kill < 20; ++kill) {
    reliability::Child writer([&](int fd) {
      util::FileLocation location;
      if (!util::LocateFile(path, location)) return;
      util::TempFile temp(location, 0600);
      if (!temp.valid() || !reliability::WriteAll(temp.fd(), "[s]\na=1\n")) return;
      reliability::WriteAll(fd, "+");
      pause();  // killed here, its file written and not yet put into place
    });
    char written = 0;
    ASSERT_EQ(read(writer.fd(), &written, 1), 1) << "the writer could not write";
    writer.Kill();
  }
  EXPECT_EQ(tmp.OtherEntries("app.ini"), std::vector<std::string>{});
  EXPECT_EQ(reliability::ReadFile(path), "[s]\na=0\n");
}

}  // namespace
