// CCryptConfigFile against CConfigFile on files of 1,000 keys in 10 sections: one read and
// one update of an existing key, and a fresh object under a password already in use.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <cstdlib>
#include <string>

#include "configfile/ConfigFile.h"
#include "cryptconfigfile/CryptConfigFile.h"
#include "tests/support/TempDir.h"

namespace {

constexpr int kKeys = 1000, kSections = 10;
const char kPassword[] = "benchmark password";

std::string Key(int i) { return "key" + std::to_string(i); }
std::string Section(int i) { return "section" + std::to_string(i % kSections); }

// A directory with one plain and one encrypted file of the same entries, their times set an
// hour back so that the store trusts its cache as it would for a file nobody touches.
class Files {
 public:
  Files() {
    if (!m_dir.ok()) std::abort();
    CConfigFile plain(Plain());
    CCryptConfigFile crypt(Crypt(), kPassword);
    for (int i = 0; i < kKeys; ++i) {
      const std::string value = "value of about twenty " + std::to_string(i);
      plain.WriteString(Section(i), Key(i), value);
      crypt.WriteString(Section(i), Key(i), value);
    }
    Age(Plain());
    Age(Crypt());
  }
  std::string Plain() const { return m_dir.Path("plain.ini"); }
  std::string Crypt() const { return m_dir.Path("crypt.ini"); }

 private:
  static void Age(const std::string& path) {
    struct timespec times[2];
    clock_gettime(CLOCK_REALTIME, &times[0]);
    times[0].tv_sec -= 3600;
    times[1] = times[0];
    utimensat(AT_FDCWD, path.c_str(), times, 0);
  }
  test_files::TempDir m_dir;
};

Files& Fixture() {
  static Files files;
  return files;
}

void ReadString(benchmark::State& state, CConfigFile& f) {
  std::string value;
  int i = 0;
  for (auto _ : state) {
    f.ReadString(Section(i), Key(i), "", value);
    benchmark::DoNotOptimize(value);
    i = (i + 37) % kKeys;
  }
}

void BM_PlainReadString(benchmark::State& state) {
  CConfigFile f(Fixture().Plain());
  ReadString(state, f);
}
BENCHMARK(BM_PlainReadString);

void BM_CryptReadString(benchmark::State& state) {
  CCryptConfigFile f(Fixture().Crypt(), kPassword);
  ReadString(state, f);
}
BENCHMARK(BM_CryptReadString);

void WriteString(benchmark::State& state, CConfigFile& f) {
  int n = 0;
  for (auto _ : state)
    f.WriteString(Section(0), Key(0), "updated value " + std::to_string(n++ % 10));
}

void BM_PlainWriteString(benchmark::State& state) {
  CConfigFile f(Fixture().Plain());
  WriteString(state, f);
}
BENCHMARK(BM_PlainWriteString)->Unit(benchmark::kMicrosecond);

void BM_CryptWriteString(benchmark::State& state) {
  CCryptConfigFile f(Fixture().Crypt(), kPassword);
  WriteString(state, f);
}
BENCHMARK(BM_CryptWriteString)->Unit(benchmark::kMicrosecond);

// A new object under a password that an earlier object used: no new key derivation. Each
// iteration also pays the flush of the object's destruction.
void BM_CryptNewObjectFirstRead(benchmark::State& state) {
  std::string value;
  CCryptConfigFile(Fixture().Crypt(), kPassword).ReadString("s", "k", "", value);
  for (auto _ : state) {
    CCryptConfigFile f(Fixture().Crypt(), kPassword);
    f.ReadString(Section(1), Key(1), "", value);
    benchmark::DoNotOptimize(value);
  }
}
BENCHMARK(BM_CryptNewObjectFirstRead)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
