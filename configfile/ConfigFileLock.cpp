// The process-wide lock; its operations are each system's own (linux/, win32/).
#include "configfile/ConfigFileLock.h"

// Constant-initialised (constexpr constructor) and trivially destructible: nothing runs when
// the library is loaded or unloaded.
CConfigFileLock g_csConfigFile;
