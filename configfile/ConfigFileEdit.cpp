#include "configfile/ConfigFileEdit.h"

#include "configfile/ConfigFileLock.h"
#include "store/ProfileStore.h"

long ReplaceConfigFile(std::string strFileName, const ConfigFileEdit& fnEdit) {
  g_csConfigFile.Initialize();  // no object may have been constructed yet
  CConfigFileStoreCallGuard lock;
  // Passed as the store's own ProfileEdit: the store knows no type of the public API.
  return store::ReplaceProfile(strFileName.c_str(), fnEdit) ? 0 : 1;
}
