// CConfigFile: serialised, typed access to one profile (INI) file, named by its path.
//
// A profile file holds sections, each a line "[name]" followed by lines "key=value".
// An object holds nothing but the path: every operation goes to the file as it is on disk
// now, and every access to the file by any object in the process goes through one
// process-wide lock: writes hold it alone, reads share it, so that each call takes effect
// as one step. Any thread may call any operation of any object; a caller must not
// change an object's path (Initialize, assignment) or destroy it while another thread uses
// that same object.
//
// Result convention: a `long` result is 0 (done) or 1 (not done), nothing else. Why a call
// failed, or that it succeeded, is the thread's last outcome (configfile/ConfigFileError.h),
// which every operation sets; the constructors, the assignment, Initialize and the destructor
// leave it as it was. Nothing is thrown, shown or logged by the library itself; std::bad_alloc
// from the standard strings and containers passes through to the caller.
//
// Names and values are taken up to their first zero byte. Section and key names match
// without regard to the case of ASCII letters, and blanks around them do not count.
#ifndef CONFIGFILE_CONFIGFILE_H
#define CONFIGFILE_CONFIGFILE_H

#include <string>
#include <vector>

#include "configfile/ConfigFileError.h"
#include "configfile/Export.h"
#include "configfile/Version.h"

class CONFIGFILE_API CConfigFile {
 public:
  // An object with an empty path; give it one with Initialize.
  CConfigFile();
  // An object on `strFileName`, kept exactly as given (a relative path is relative to the
  // working directory at each call).
  CConfigFile(std::string strFileName);
  // Copies the path.
  CConfigFile(const CConfigFile& other);
  // Copies the path; the file this object named before is not flushed.
  CConfigFile& operator=(const CConfigFile& other);

  // Flushes the file named at this moment to disk; a failure goes unreported.
  virtual ~CConfigFile();

  // Replaces the path, and does nothing else (no flush of the file named before).
  virtual void Initialize(std::string strFileName);

  // Reads the value of `strKey` in `strSection` into `strValue`, or `strDefault` when the
  // file, the section or the key is missing, whole whatever its length (a value longer than
  // 2047 characters costs one more store call per doubling of the buffer past 2048 bytes).
  // Returns 0 when the text handed back is not empty, 1 when it is empty: the result tells
  // an empty text, not a missing key. `strValue` is replaced on every call.
  virtual long ReadString(std::string strSection, std::string strKey, std::string strDefault,
                          std::string& strValue);
  // Reads the value as a decimal integer (leading digits after an optional sign; "0x" hex),
  // or returns `nDefault` when the file, section or key is missing or the value is empty.
  virtual int ReadInteger(std::string strSection, std::string strKey, int nDefault);
  // Sets the value, creating the file, the section and the key as needed. Returns 0 when the
  // value is in the file, 1 when it is not (the file or directory cannot be written, or a
  // name or value that could not be read back as given: a line break, "=" in a key name).
  virtual long WriteString(std::string strSection, std::string strKey, std::string strValue);
  // Writes `nValue` as decimal text through WriteString (of the most derived class).
  virtual long WriteInteger(std::string strSection, std::string strKey, int nValue);

  // Replaces `vecKeys` with the key names of `strSection`, in file order, every one of them
  // however long the list (the store hands it back whole). An empty key name ("=value") is
  // listed like any other, and so is every key after it. Returns 0 in every case.
  virtual long ReadSection(std::string strSection, std::vector<std::string>& vecKeys);
  // Replaces `vecSections` with the section names of the file, in file order, all of them as
  // in ReadSection. Returns 0 when any name was listed, 1 when none was.
  virtual long ReadSections(std::vector<std::string>& vecSections);
  // Replaces `vecEntries` with one "key=value" entry per key that ReadSection lists, the
  // value as ReadString reads it under an empty default. Returns 0 in every case. On an
  // object whose class is CConfigFile itself it is one pass of the store over the section.
  // On an object of any derived class, also one that overrides nothing, it is made of that
  // class's ReadSection and ReadString: a call per key, and not one snapshot, as a change
  // that another writer makes between two of them shows in the later values. The object's
  // class decides, as no entry of the virtual table (which the ABI fixes) could tell
  // whether those two are overridden.
  virtual long ReadSectionValues(std::string strSection, std::vector<std::string>& vecEntries);
  // Removes the section with all its lines. Returns 0 when done (also when there was no such
  // section), 1 when the file cannot be written.
  virtual long EraseSection(std::string strSection);
  // Removes the key. Returns 0 when done (also when there was no such key), 1 when the file
  // cannot be written. An empty key name removes only the key "", never the section.
  virtual long DeleteKey(std::string strSection, std::string strKey);
  // True when ReadSection lists a key equal to `strKey`, compared exactly (case counts). On
  // a CConfigFile itself the name is looked up in the store without listing the section; on
  // an object of a derived class, as for ReadSectionValues, ReadSection lists it.
  virtual bool ValueExists(std::string strSection, std::string strKey);
  // True when ReadSection lists at least one key: a section with no keys counts as missing.
  virtual bool SectionExists(std::string strSection);
  // Makes the file durable on disk. Returns 0 when the file exists and is on disk, else 1.
  virtual long UpdateFile();

  // Typed values, made of ReadString and WriteString through the virtual table, so that a
  // derived class (CCryptConfigFile) has them too, each text in the C locale whatever the
  // program's. A read sets `Value` and returns 0 when the key's text is of the type (blanks
  // around it aside); else it sets the default and returns 1, the outcome saying why: the
  // key missing (CONFIGFILE_NOT_FOUND, as ReadString tells it) or its text not of the type,
  // out of its range included (CONFIGFILE_NOT_OF_TYPE). A write returns what WriteString
  // returns.
  //
  // 1/0, true/false, yes/no or on/off, in any case of letters.
  long ReadBool(std::string strSection, std::string strKey, bool bDefault, bool& bValue);
  // Writes "1" or "0".
  long WriteBool(std::string strSection, std::string strKey, bool bValue);
  // A decimal integer of the range of long long: an optional sign, then digits only.
  long ReadInteger64(std::string strSection, std::string strKey, long long nDefault,
                     long long& nValue);
  // Writes the decimal text, "-" for negatives.
  long WriteInteger64(std::string strSection, std::string strKey, long long nValue);
  // A decimal number ("1.5", "-2.5e-3", "inf", "nan"): no decimal comma, no hexadecimal
  // form; out of range beyond the largest finite double or below the smallest subnormal one.
  long ReadDouble(std::string strSection, std::string strKey, double dDefault, double& dValue);
  // Writes the shortest decimal text that ReadDouble reads back as the same double.
  long WriteDouble(std::string strSection, std::string strKey, double dValue);

  // Knowing when the file changed, for a program that reloads what it read (not virtual:
  // the encrypted class has them as they are, its file's bytes being what changes).
  //
  // An opaque value that differs whenever the file's content may differ, and stays the
  // same while it does not: equal stamps mean unchanged content (a hash of the bytes as a
  // read finds them now, at the cost of a read; comparable within this process only). 0
  // while there is no file, or it cannot be read. A rewrite with the same bytes keeps it.
  unsigned long long ChangeStamp();
  // Waits until ChangeStamp() differs from `since`. Returns 0 as soon as it does, at once
  // when it does already; 1 when `timeoutMs` milliseconds passed first. A negative timeout
  // waits without end. A change by any process is seen when the system tells of it (Linux:
  // inotify on the file and its directory; Windows: the directory's change notification),
  // and in any case within 50 ms. No lock of the library is held while it waits.
  long WaitForChange(unsigned long long since, long timeoutMs);

 protected:
  // The path of the profile file, exactly as the caller gave it.
  std::string m_strFileName;

 private:
  friend class CConfigFileBatch;  // writes to the file of m_strFileName
};

#endif  // CONFIGFILE_CONFIGFILE_H
