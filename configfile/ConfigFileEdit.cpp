#include "configfile/ConfigFileEdit.h"

#include "configfile/ConfigFileLock.h"
#include "store/ProfileStore.h"
#include "store/posix/ProfileFile.h"

long ReplaceConfigFile(std::string strFileName, const ConfigFileEdit& fnEdit) {
  g_csConfigFile.Initialize();  // no object may have been constructed yet
  CConfigFileLockGuard lock;
  const std::string path(strFileName.c_str());
  // The new file was synced before its rename; the rename is durable once the directory is.
  return store::ReplaceProfile(path.c_str(), fnEdit) && store::SyncDirectoryOf(path) ? 0 : 1;
}
