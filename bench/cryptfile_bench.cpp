// CCryptConfigFile against CConfigFile on files of the same 100 and 10,000 entries in 10
// sections, each path against its floors in the same run, call by call: an encrypted read
// against a plain read of the same entry (x_plain), an encrypted update against a plain
// update of the same entry. The encrypted file is about four times the plain one, and a
// write costs what the file's size does, so each also runs against the same call of
// CConfigFile on a copy of the encrypted file under the hexadecimal names (x_twin): what
// the cipher adds. Then a fresh object under a password already in use. The directory comes from
// CONFIGFILE_BENCH_DIR (a tmpfs, say), else the system's temporary directory.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "bench/BenchFiles.h"
#include "bench/Paired.h"
#include "configfile/ConfigFile.h"
#include "cryptconfigfile/CryptConfigFile.h"

namespace {

namespace fs = std::filesystem;

constexpr int kSections = 10;
const char kPassword[] = "benchmark password";

std::string Key(int i) { return "key" + std::to_string(i); }
std::string Section(int i) { return "section" + std::to_string(i % kSections); }
std::string Value(int i) { return "value of about twenty " + std::to_string(i); }

std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

// A directory with one plain and one encrypted file of the same `keys` entries, their times
// an hour back so that the store trusts its cache as it would for a file nobody touches.
// The encrypted file is put together from its entries' lines as the class writes each one
// alone (the cipher is deterministic), so that making it takes one write per entry of a
// small file rather than of the growing file.
class Files {
 public:
  explicit Files(int keys) {
    m_dir = fs::path(bench::BenchDir().Path("cryptfile-" + std::to_string(keys)));
    fs::create_directory(m_dir);
    std::map<std::string, std::string> plain, crypt;  // section header -> its lines
    m_hex.resize(static_cast<std::size_t>(keys));
    const std::string scratch = (m_dir / "scratch.ini").string();
    for (int i = 0; i < keys; ++i) {
      plain["[" + Section(i) + "]\n"] += Key(i) + "=" + Value(i) + "\n";
      fs::remove(scratch);
      {
        CCryptConfigFile one(scratch, kPassword);
        if (one.WriteString(Section(i), Key(i), Value(i)) != 0) std::abort();
      }
      const std::string bytes = ReadAll(scratch);
      const std::size_t header = bytes.find('\n') + 1;
      const std::size_t equals = bytes.find('=', header);
      m_hex[static_cast<std::size_t>(i)] = {bytes.substr(1, header - 3),
                                            bytes.substr(header, equals - header),
                                            bytes.substr(equals + 1, bytes.size() - equals - 2)};
      crypt[bytes.substr(0, header)] += bytes.substr(header);
    }
    fs::remove(scratch);
    Write(Plain(), plain);
    Write(Crypt(), crypt);
    Write(Twin(), crypt);
  }
  // The hexadecimal section name, key name and value of entry i as the file holds them.
  struct Hex {
    std::string section, key, value;
  };
  const Hex& HexOf(int i) const { return m_hex[static_cast<std::size_t>(i)]; }
  // Per file and entry, whether it holds the other value now: each write turns it, so that
  // every write changes the file, run after run.
  bool Turn(const std::string& path, int i) {
    std::vector<bool>& turned = m_turned[path];
    turned.resize(m_hex.size());
    return turned[static_cast<std::size_t>(i)] = !turned[static_cast<std::size_t>(i)];
  }
  std::string Plain() const { return (m_dir / "plain.ini").string(); }
  std::string Crypt() const { return (m_dir / "crypt.ini").string(); }
  std::string Twin() const { return (m_dir / "twin.ini").string(); }

 private:
  static void Write(const std::string& path, const std::map<std::string, std::string>& sections) {
    std::ofstream out(path, std::ios::binary);
    for (const auto& [header, lines] : sections) out << header << lines;
    out.close();
    bench::AgeFile(path);
  }
  fs::path m_dir;
  std::vector<Hex> m_hex;
  std::map<std::string, std::vector<bool>> m_turned;
};

Files& Fixture(int keys) {
  static std::map<int, std::unique_ptr<Files>> files;
  auto& f = files[keys];
  if (!f) {
    f = std::make_unique<Files>(keys);
    bench::AwaitSettled();
  }
  return *f;
}

// Keys, then the floor: 0 the plain file, 1 the encrypted file's plain twin.
void KeyArgs(benchmark::internal::Benchmark* b) {
  b->ArgsProduct({{100, 10000}, {0, 1}})->ArgNames({"keys", "twin"})->UseManualTime();
}

void BM_CryptReadString(benchmark::State& state) {
  const int keys = static_cast<int>(state.range(0));
  CCryptConfigFile crypt(Fixture(keys).Crypt(), kPassword);
  CConfigFile plain(Fixture(keys).Plain());
  CConfigFile twin(Fixture(keys).Twin());
  std::string value;
  bool right = true;
  const auto read = [&](CConfigFile& f, int i) {
    const int k = (i * 37) % keys;
    f.ReadString(Section(k), Key(k), "", value);
    right &= value == Value(k);
  };
  const auto readTwin = [&](int i) {
    const Files::Hex& hex = Fixture(keys).HexOf((i * 37) % keys);
    twin.ReadString(hex.section, hex.key, "", value);
    right &= value == hex.value;
  };
  if (state.range(1) == 0) {
    bench::Paired(
        state, "plain", [&](int i) { read(crypt, i); }, [&](int i) { read(plain, i); });
  } else {
    bench::Paired(
        state, "twin", [&](int i) { read(crypt, i); }, readTwin);
  }
  if (!right) state.SkipWithError("a value did not read back");
}
BENCHMARK(BM_CryptReadString)->Apply(KeyArgs);

// An update of one existing entry, to one of two values in turn.
void BM_CryptWriteString(benchmark::State& state) {
  const int keys = static_cast<int>(state.range(0));
  CCryptConfigFile crypt(Fixture(keys).Crypt(), kPassword);
  CConfigFile plain(Fixture(keys).Plain());
  CConfigFile twin(Fixture(keys).Twin());
  Files& files = Fixture(keys);
  const auto write = [&](CConfigFile& f, const std::string& path, int i) {
    const int k = (i * 37) % keys;
    f.WriteString(Section(k), Key(k), Value(files.Turn(path, k) ? k + 1 : k));
  };
  // The other value of the same length: its first digit changed.
  const auto writeTwin = [&](int i) {
    const int k = (i * 37) % keys;
    const Files::Hex& hex = files.HexOf(k);
    std::string value = hex.value;
    if (files.Turn(files.Twin(), k)) value[0] = value[0] == '0' ? '1' : '0';
    twin.WriteString(hex.section, hex.key, value);
  };
  if (state.range(1) == 0) {
    bench::Paired(
        state, "plain", [&](int i) { write(crypt, files.Crypt(), i); },
        [&](int i) { write(plain, files.Plain(), i); });
  } else {
    bench::Paired(
        state, "twin", [&](int i) { write(crypt, files.Crypt(), i); }, writeTwin);
  }
  state.counters["crypt_file_bytes"] = static_cast<double>(fs::file_size(Fixture(keys).Crypt()));
  state.counters["plain_file_bytes"] = static_cast<double>(fs::file_size(Fixture(keys).Plain()));
}
BENCHMARK(BM_CryptWriteString)->Apply(KeyArgs)->Unit(benchmark::kMicrosecond);

// A new object under a password that an earlier object used: no new key derivation. Each
// iteration also pays the flush of the object's destruction.
void BM_CryptNewObjectFirstRead(benchmark::State& state) {
  std::string value;
  CCryptConfigFile(Fixture(100).Crypt(), kPassword).ReadString("s", "k", "", value);
  for (auto _ : state) {
    CCryptConfigFile f(Fixture(100).Crypt(), kPassword);
    f.ReadString(Section(1), Key(1), "", value);
    benchmark::DoNotOptimize(value);
  }
}
BENCHMARK(BM_CryptNewObjectFirstRead)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
