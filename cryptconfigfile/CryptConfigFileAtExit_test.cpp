// An encrypted file used by a static object while the process exits: the object is made
// before anything of the cipher, so its destructor runs after every static of the library
// and after the crypto library's own exit-time clean-up would. It must still read and
// write; a failure ends the process with a nonzero status (and a crash does too), which
// fails this test executable.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "cryptconfigfile/CryptConfigFile.h"
#include "tests/support/TestFiles.h"

namespace {

// Constructed first, destroyed last: removes the file's directory after the user below.
const test_files::TempDir g_dir;

class UserAtExit {
 public:
  UserAtExit() : m_file(g_dir.Path("exit.ini"), "at exit") {}
  ~UserAtExit() {
    std::string value;
    if (m_file.WriteString("exit", "key", "written while the process ends") != 0 ||
        m_file.ReadString("exit", "key", "", value) != 0 ||
        value != "written while the process ends") {
      std::_Exit(3);
    }
  }
  CCryptConfigFile& file() { return m_file; }

 private:
  CCryptConfigFile m_file;
};

UserAtExit g_user;

TEST(CryptConfigFileAtExit, AStaticObjectReadsAndWritesInItsDestructor) {
  ASSERT_TRUE(g_dir.ok());
  // The cipher's first use comes now, after the static object was made.
  ASSERT_EQ(g_user.file().WriteString("main", "key", "value"), 0);
  std::string value;
  EXPECT_EQ(g_user.file().ReadString("main", "key", "", value), 0);
  EXPECT_EQ(value, "value");
}

}  // namespace
