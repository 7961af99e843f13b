// CConfigFileBatch: several edits of one file, made in one write.
//
// A batch gathers value writes and removals for the file of one CConfigFile or
// CCryptConfigFile, and Commit makes them all, in the order given, as one write of this
// library: under the file's locks, all of them or none. The file ends as the same calls of
// the object, one by one, would leave it (on POSIX systems byte for byte, its layout kept;
// on Windows through the system's calls in turn), but each of those calls is a durable
// replacement of the file of its own, a batch one for all of its edits.
//
//   CConfigFile settings("settings.ini");
//   CConfigFileBatch batch(settings);
//   batch.WriteString("Database", "Host", "db.example.com");
//   batch.WriteInteger("Database", "Port", 5432);
//   batch.WriteBool("Database", "Pooled", true);
//   batch.DeleteKey("Database", "Socket");
//   if (batch.Commit() != 0) { /* nothing of the three was written */ }
//
// On an object of CCryptConfigFile (also one passed as a CConfigFile&) every name and value
// is enciphered under the object's password, bound to its place, as the object's own calls
// encipher it. On an object of any other class derived from CConfigFile the batch writes as
// CConfigFile does: that class's overrides are not called.
//
// Results follow the classes' convention: 0 (done) or 1 (not done). A batch belongs to one
// thread at a time; the object it edits must outlive it. The edits are held in memory until
// Commit; destroying a batch without Commit writes nothing.
#ifndef CONFIGFILE_CONFIGFILEBATCH_H
#define CONFIGFILE_CONFIGFILEBATCH_H

#include <memory>
#include <string>

#include "configfile/ConfigFile.h"
#include "configfile/Export.h"

class CONFIGFILE_API CConfigFileBatch {
 public:
  // A batch of edits of the file that `file` names at Commit.
  explicit CConfigFileBatch(CConfigFile& file);
  CConfigFileBatch(const CConfigFileBatch&) = delete;
  CConfigFileBatch& operator=(const CConfigFileBatch&) = delete;
  // Forgets the edits not committed.
  ~CConfigFileBatch();

  // Each adds one edit, to be made as the object's call of the same name makes it, and
  // returns 0; or returns 1, adding nothing, for an edit that the call would refuse whatever
  // the file holds (a name or value that could not be read back as given: a line break,
  // "=" in a key name; on an encrypted file, a cipher that failed). A refused edit makes
  // the next Commit write nothing and return 1, so that a batch is written as asked or not
  // at all.
  long WriteString(std::string strSection, std::string strKey, std::string strValue);
  long WriteInteger(std::string strSection, std::string strKey, int nValue);
  // The texts of CConfigFile's typed writes: "1" or "0"; decimal; the shortest decimal text
  // that ReadDouble reads back as the same double, in the C locale.
  long WriteBool(std::string strSection, std::string strKey, bool bValue);
  long WriteInteger64(std::string strSection, std::string strKey, long long nValue);
  long WriteDouble(std::string strSection, std::string strKey, double dValue);
  long DeleteKey(std::string strSection, std::string strKey);
  long EraseSection(std::string strSection);

  // Makes every edit added since the last Commit, in their order, each from what the ones
  // before it left, in one write of the file, holding its locks from the read of its bytes
  // to its replacement: a write of this library by another thread or process meanwhile
  // waits, and is never lost. Returns 0 when done (also with no edit, or when none changes
  // anything, which leaves the file untouched), 1 when not: an edit was refused, or the
  // file cannot be written (as for the single calls); the file is then as it was. Either
  // way the batch is empty afterwards, for the next edits. Durable as a single write is:
  // the new bytes are on disk before they take the old ones' place, the replacement itself
  // at the next UpdateFile.
  long Commit();

 private:
  struct Edits;
  CConfigFile& m_file;
  std::unique_ptr<Edits> m_pEdits;
};

#endif  // CONFIGFILE_CONFIGFILEBATCH_H
