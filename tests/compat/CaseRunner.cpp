// configfile_case_runner: runs compatibility case scripts through CConfigFile and prints
// each case's canonical output (tests/compat/README.md).
//
//   configfile_case_runner [-n] [-o DIR] CASE...
//
// Without -o the outputs go to standard output one after the other; with -o each case's
// output goes to DIR/<case>.out. -n makes the line breaks of files that the library creates
// its own choice: in the dumps of files that no "file" block wrote, a line feed without a
// carriage return before it prints (and counts) as CRLF, the break that Windows writes into
// new files. Exit status: 0 when every case ran, 2 when a case could not be read, parsed or
// run (the others still run), 64 for a bad command line.
//
// On Windows, -w runs the operations on the Win32 profile functions bare, with the arguments
// that CConfigFile passes but without the library's rules over them (BareWin32File.h): the
// outputs that golden/ records.
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <system_error>
#include <vector>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>

#include "tests/compat/BareWin32File.h"
#endif

#include "configfile/ConfigFile.h"
#include "store/ProfileStore.h"
#include "tests/compat/CaseScript.h"
#include "tests/support/TempDir.h"

namespace {

namespace fs = std::filesystem;
using case_script::Argument;
using case_script::Notation;
using case_script::Operation;
using case_script::Step;

// What an output string or list holds before the call, so that a call that fails to replace
// its output shows it.
const char kStale[] = "<stale output>";

std::string List(const std::vector<std::string>& items) {
  std::string out = "[";
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i != 0) out += ", ";
    out += Notation(items[i]);
  }
  return out + "]";
}

std::string Echo(const Step& step) {
  std::string out = step.name;
  for (const Argument& argument : step.arguments) {
    out += ' ';
    out += argument.is_number ? std::to_string(argument.number)
           : argument.is_null ? "null"
                              : Notation(argument.text);
  }
  return out;
}

class CaseRun {
 public:
  CaseRun(const fs::path& dir, bool crlfNewFiles, bool bare)
      : m_dir(dir), m_crlfNewFiles(crlfNewFiles), m_bare(bare) {}

  // Runs the steps, appending the output to `out`. Returns "" or why the case cannot go on.
  std::string Run(const std::vector<Step>& steps, std::string& out) {
    for (const Step& step : steps) {
      std::string error;
      switch (step.kind) {
        case Step::Kind::kFile:
          error = WriteFile(step);
          break;
        case Step::Kind::kUse:
          m_current = step.name;
          out += "use " + step.name + "\n";
          break;
        case Step::Kind::kDump:
          out += Dump(step.name.empty() ? m_current : step.name);
          break;
        case Step::Kind::kOperation:
          out += Echo(step) + " -> " + Call(step) + "\n";
          break;
      }
      if (!error.empty()) return "line " + std::to_string(step.line) + ": " + error;
    }
    // Each file that operations used is flushed once, as destroying its object does.
    m_files.clear();
    return {};
  }

 private:
  fs::path PathOf(const std::string& name) const {
    return (m_dir / fs::path(name)).make_preferred();
  }

  CConfigFile& File(const std::string& name) {
    std::unique_ptr<CConfigFile>& file = m_files[name];
#ifdef _WIN32
    if (!file && m_bare) file = std::make_unique<CBareWin32File>(PathOf(name).string());
#endif
    if (!file) file = std::make_unique<CConfigFile>(PathOf(name).string());
    return *file;
  }

  std::string WriteFile(const Step& step) {
    const std::string& name = step.name.empty() ? m_current : step.name;
    m_scripted.insert(name);
    std::ofstream file(PathOf(name), std::ios::binary | std::ios::trunc);
    file.write(step.content.data(), static_cast<std::streamsize>(step.content.size()));
    file.close();
    if (!file) return "cannot write " + PathOf(name).string();
    return {};
  }

  std::string Dump(const std::string& name) const {
    std::string head = "dump " + name + " -> ";
    std::error_code ec;
    fs::path path = PathOf(name);
    if (!fs::is_regular_file(path, ec)) return head + "missing\n";
    std::ifstream file(path, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    if (!file && !file.eof()) return head + "missing\n";
    if (m_crlfNewFiles && m_scripted.count(name) == 0) {
      std::string crlf;
      for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (bytes[i] == '\n' && (i == 0 || bytes[i - 1] != '\r')) crlf += '\r';
        crlf += bytes[i];
      }
      bytes = std::move(crlf);
    }
    std::string out = head + std::to_string(bytes.size()) + " bytes\n";
    for (std::size_t start = 0; start < bytes.size();) {
      std::size_t end = bytes.find('\n', start);
      end = end == std::string::npos ? bytes.size() : end + 1;
      out += "  | " + Notation(std::string_view(bytes).substr(start, end - start)) + "\n";
      start = end;
    }
    return out;
  }

  // Calls the operation on the current file; returns the result as the output prints it.
  std::string Call(const Step& step) {
    CConfigFile& file = File(m_current);
    auto text = [&step](std::size_t i) { return step.arguments[i].text; };
    auto number = [&step](std::size_t i) { return step.arguments[i].number; };
    auto flag = [](bool value) { return std::string(value ? "true" : "false"); };
    std::string value = kStale;
    std::vector<std::string> list{kStale};
    switch (step.operation) {
      case Operation::kReadString: {
        long result = file.ReadString(text(0), text(1), text(2), value);
        return std::to_string(result) + " " + Notation(value);
      }
      case Operation::kReadInteger:
        return std::to_string(file.ReadInteger(text(0), text(1), number(2)));
      case Operation::kWriteString:
        return std::to_string(file.WriteString(text(0), text(1), text(2)));
      case Operation::kWriteInteger:
        return std::to_string(file.WriteInteger(text(0), text(1), number(2)));
      case Operation::kReadSection: {
        long result = file.ReadSection(text(0), list);
        return std::to_string(result) + " " + List(list);
      }
      case Operation::kReadSections: {
        long result = file.ReadSections(list);
        return std::to_string(result) + " " + List(list);
      }
      case Operation::kReadSectionValues: {
        long result = file.ReadSectionValues(text(0), list);
        return std::to_string(result) + " " + List(list);
      }
      case Operation::kEraseSection:
        return std::to_string(file.EraseSection(text(0)));
      case Operation::kDeleteKey:
        return std::to_string(file.DeleteKey(text(0), text(1)));
      case Operation::kValueExists:
        return flag(file.ValueExists(text(0), text(1)));
      case Operation::kSectionExists:
        return flag(file.SectionExists(text(0)));
      case Operation::kUpdateFile:
        return std::to_string(file.UpdateFile());
      case Operation::kGetPrivateProfileString:
      case Operation::kWritePrivateProfileString:
        return ProfileCall(step);
    }
    return "?";
  }

  // A profile call with the script's arguments, null ones included: the bare Win32 function
  // under -w, else the library's store. A read prints its count and the buffer's bytes up to
  // two past it, where a list shows its closing zeros.
  std::string ProfileCall(const Step& step) {
    const auto arg = [&step](std::size_t i) {
      return step.arguments[i].is_null ? nullptr : step.arguments[i].text.c_str();
    };
    const std::string path = PathOf(m_current).string();
    if (step.operation == Operation::kWritePrivateProfileString) {
#ifdef _WIN32
      if (m_bare)
        return ::WritePrivateProfileStringA(arg(0), arg(1), arg(2), path.c_str()) ? "1" : "0";
#endif
      return store::WritePrivateProfileStringA(arg(0), arg(1), arg(2), path.c_str()) ? "1" : "0";
    }
    const auto size = static_cast<unsigned long>(step.arguments[3].number);
    std::string buffer(size + 2, '\x7f');
    unsigned long count = 0;
#ifdef _WIN32
    if (m_bare) {
      count = ::GetPrivateProfileStringA(arg(0), arg(1), arg(2), buffer.data(), size, path.c_str());
    } else
#endif
    {
      count = store::GetPrivateProfileStringA(arg(0), arg(1), arg(2), buffer.data(), size,
                                              path.c_str());
    }
    buffer.resize(std::min<std::size_t>(count + 2, size));
    return std::to_string(count) + " " + Notation(buffer);
  }

  fs::path m_dir;
  bool m_crlfNewFiles;
  [[maybe_unused]] bool m_bare;  // read by the Windows build only
  std::string m_current = "test.ini";
  std::map<std::string, std::unique_ptr<CConfigFile>> m_files;
  std::set<std::string> m_scripted;  // files that a "file" block wrote
};

// Runs one case file; returns "" and its output, or why it failed.
std::string RunCase(const fs::path& casePath, bool crlfNewFiles, bool bare, std::string& out) {
  std::ifstream file(casePath, std::ios::binary);
  if (!file) return "cannot read the case";
  std::string script((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  case_script::ParseResult parsed = case_script::ParseScript(script);
  if (!parsed.error.empty()) return parsed.error;
  const test_files::TempDir scratch;
  if (!scratch.ok()) return "cannot make a scratch directory";
  return CaseRun(scratch.path(), crlfNewFiles, bare).Run(parsed.steps, out);
}

bool WriteAll(std::FILE* stream, const std::string& bytes) {
  return std::fwrite(bytes.data(), 1, bytes.size(), stream) == bytes.size();
}

}  // namespace

int main(int argc, char** argv) {
  bool crlfNewFiles = false;
  bool bare = false;
  fs::path outDir;
  std::vector<fs::path> cases;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "-n") {
      crlfNewFiles = true;
#ifdef _WIN32
    } else if (arg == "-w") {
      bare = true;
#endif
    } else if (arg == "-o" && i + 1 < argc) {
      outDir = argv[++i];
    } else if (!arg.empty() && arg[0] == '-') {
      cases.clear();
      break;
    } else {
      cases.emplace_back(arg);
    }
  }
  if (cases.empty()) {
#ifdef _WIN32
    std::fprintf(stderr, "usage: configfile_case_runner [-n] [-w] [-o DIR] CASE...\n");
#else
    std::fprintf(stderr, "usage: configfile_case_runner [-n] [-o DIR] CASE...\n");
#endif
    return 64;
  }
#ifdef _WIN32
  // The outputs are bytes: no translation of "\n" to CRLF.
  _setmode(_fileno(stdout), _O_BINARY);
#endif
  int status = 0;
  for (const fs::path& casePath : cases) {
    std::string out;
    std::string error = RunCase(casePath, crlfNewFiles, bare, out);
    if (error.empty()) {
      if (outDir.empty()) {
        if (!WriteAll(stdout, out)) error = "cannot write the output";
      } else {
        fs::path outPath = outDir / casePath.stem();
        outPath += ".out";
        std::ofstream outFile(outPath, std::ios::binary | std::ios::trunc);
        outFile << out;
        outFile.close();
        if (!outFile) error = "cannot write " + outPath.string();
      }
    }
    if (!error.empty()) {
      std::fprintf(stderr, "%s: %s\n", casePath.string().c_str(), error.c_str());
      status = 2;
    }
  }
  if (std::fflush(stdout) != 0) status = 2;
  return status;
}
