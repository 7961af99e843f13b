// The C interface when memory runs out: no exception crosses into C; each call fails with
// the outcome CONFIGFILE_SYSTEM, hands back no text, and works once memory is back. (The
// C program tests/CInterface_test.c tests the rest.)
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "configfile/configfile.h"
#include "tests/support/FailingAllocation.h"
#include "tests/support/TestFiles.h"

namespace {

using failing_allocation::t_allocationsLeft;

TEST(CInterfaceMemory, EachCallFailsWithoutAnExceptionWhileMemoryIsLackingAndWorksAfter) {
  test_files::TempDir dir;
  ASSERT_TRUE(dir.ok());
  const std::string path = dir.Path("c.ini");
  ASSERT_TRUE(test_files::WriteFile(path, "[S]\nk=value of some length, past a short string\n"));
  for (const char* password : {static_cast<const char*>(nullptr), "c interface"}) {
    SCOPED_TRACE(password != nullptr ? "encrypted" : "plain");
    cf_file* file = cf_open(path.c_str(), password);
    ASSERT_NE(file, nullptr);
    if (password != nullptr) {
      ASSERT_EQ(cf_write_string(file, "S", "k", "v"), 0);
    }
    // Each call, true when it did what it should with memory enough.
    const std::vector<std::pair<const char*, std::function<bool()>>> calls = {
        {"cf_open",
         [&] {
           cf_file* other = cf_open(path.c_str(), password);
           if (other == nullptr) return false;
           cf_close(other);  // its flush, which memory may lack for too, reports nothing
           return true;
         }},
        {"cf_read_string",
         [&] {
           char* value = reinterpret_cast<char*>(1);
           const int result = cf_read_string(file, "S", "k", "", &value);
           const bool read = result == 0 && value != nullptr;
           if (result != 0) {
             EXPECT_EQ(value, nullptr);
           }
           cf_free(value);
           return read;
         }},
        {"cf_write_string", [&] { return cf_write_string(file, "S", "k", "v") == 0; }},
        {"cf_read_section",
         [&] {
           char* list = reinterpret_cast<char*>(1);
           std::size_t count = 7;
           cf_read_section(file, "S", &list, &count);
           const bool listed = list != nullptr && count == 1;
           if (list == nullptr) {
             EXPECT_EQ(count, 0u);
           }
           cf_free(list);
           return listed;
         }},
        {"cf_read_int64",
         [&] {
           long long n = 0;
           return cf_read_int64(file, "S", "k", 5, &n) == 1 && n == 5;  // "v" is no number
         }},
    };
    for (const auto& [name, call] : calls) {
      SCOPED_TRACE(name);
      bool done = false;
      for (long n = 0; !done && n < 10000; ++n) {
        t_allocationsLeft = n;
        done = call();
        const bool failed = t_allocationsLeft < 0;  // an allocation failed on the way
        t_allocationsLeft = -1;
        if (!done) {
          EXPECT_TRUE(failed);
          EXPECT_EQ(cf_last_error(), CONFIGFILE_SYSTEM) << cf_last_error_text();
        }
      }
      EXPECT_TRUE(done);
    }
    cf_close(file);
  }
}

}  // namespace
