// configfile: reads and writes profile files, plain or encrypted, from the command line.
#include <exception>
#include <new>
#include <string>
#include <vector>

#include "tools/configfile/Outcome.h"
#include "tools/configfile/Run.h"

int main(int argc, char** argv) {
  // Whatever escapes is reported in one line, never as a crash.
  try {
    return Run(std::vector<std::string>(argv + 1, argv + argc));
  } catch (const std::bad_alloc&) {
    ReportMessage("out of memory");
  } catch (const std::exception& e) {
    ReportMessage(std::string("unexpected error: ") + e.what());
  }
  return kExitRefused;
}
