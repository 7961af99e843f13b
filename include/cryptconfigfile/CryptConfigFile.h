// CCryptConfigFile: a CConfigFile whose file holds no readable name or value.
//
// Every section name, key name and value stands in the file as hexadecimal cipher text under
// the object's password, bound to its place: a section name deciphers only as a section
// name, a key name only in its section, a value only under its section and key. The file
// holds no mark that it is enciphered and nothing of the password. Callers use the
// operations of CConfigFile with plain names and values. One name under one password in one
// place always gives the same text, so lookups work; a text that was not enciphered under
// this password in its place (another password, a text moved from elsewhere in the file, a
// changed byte, plain text) reads as nothing, never as some other plain text: a name lists
// as the empty text, a value reads as missing (the caller's default). Not
// detected: an entry removed, an older text of the same entry put back, entries moved
// between files under one password.
//
// Names on an enciphered file match exactly, byte for byte: the case-blind matching of plain
// files does not carry over. A value of n bytes stands as 2 x (17 + n) hex digits, and
// reads back whole whatever its length.
//
// Results follow CConfigFile's convention; each operation passes on the result of the
// CConfigFile operation that does the work on the file. Should the cipher fail (it only does
// when out of memory), the operation leaves the file alone: a write or removal returns 1, a
// read hands back the empty text and 1 (or, when only the deciphering of the value fails,
// reads as missing), a listing an empty list.
#ifndef CRYPTCONFIGFILE_CRYPTCONFIGFILE_H
#define CRYPTCONFIGFILE_CRYPTCONFIGFILE_H

#include <string>
#include <vector>

#include "configfile/ConfigFile.h"
#include "configfile/Export.h"

// The password that takes the place of an empty one in the constructor from a path and a
// password and in the two-argument Initialize. It is read once, at its first use, from the
// environment variable CONFIGFILE_DEFAULT_PASSWORD (unset: the empty text) and never changes
// afterwards in the process. A file written under an empty password is obscured, not
// protected.
CONFIGFILE_API const std::string& g_strDefaultPassword();

class CONFIGFILE_API CCryptConfigFile : public CConfigFile {
 public:
  // An empty path and an empty password (not the default password): use the two-argument
  // Initialize to make it ready.
  CCryptConfigFile();
  // An object on `strFileName` under `strPassword`; an empty password selects
  // g_strDefaultPassword(). Only the length decides: a password of blanks or of one zero
  // byte is taken as it is.
  CCryptConfigFile(std::string strFileName, std::string strPassword);
  // Copies the path and the password.
  CCryptConfigFile(const CCryptConfigFile& other);
  // Copies the path and the password; the file this object named before is not flushed.
  CCryptConfigFile& operator=(const CCryptConfigFile& other);

  // Wipes the password, then flushes the file as CConfigFile does.
  ~CCryptConfigFile() override;

  // Reads the deciphered value, or `strDefault` when the key is missing or its value does
  // not decipher in its place (changed, moved, under another password): such a value reads
  // as missing, never as another text. Returns 0, as a store read that hands back cipher
  // text does, for a missing key too (its default stands for cipher text, never empty);
  // 1 only when the cipher fails (see above).
  long ReadString(std::string strSection, std::string strKey, std::string strDefault,
                  std::string& strValue) override;
  // Reads the value's decimal text as atoi does (blanks, sign, leading digits; 0 without
  // digits; out-of-range numbers are clamped to the int range); `nDefault` when missing or
  // when the value does not decipher.
  int ReadInteger(std::string strSection, std::string strKey, int nDefault) override;
  long WriteString(std::string strSection, std::string strKey, std::string strValue) override;
  // Writes the decimal text of `nValue`, enciphered, through WriteString.
  long WriteInteger(std::string strSection, std::string strKey, int nValue) override;
  // Lists the deciphered key names; a name that does not decipher is listed as "".
  long ReadSection(std::string strSection, std::vector<std::string>& vecKeys) override;
  // Lists the deciphered section names; a name that does not decipher is listed as "".
  long ReadSections(std::vector<std::string>& vecSections) override;
  long EraseSection(std::string strSection) override;
  long DeleteKey(std::string strSection, std::string strKey) override;

  // How each text stands in the file, for a program that builds or reads an enciphered
  // file's bytes itself (a copy made in memory, say) and must agree with the operations
  // above. The plain names of a text's place bind it there: a section name stands bound to
  // nothing but its kind, a key name to its plain section name, a value to its plain section
  // and key names, each as the caller passes them (a plain file's trimming does not apply).
  //
  // Encipher*: replace `strText` (all of its bytes) with the hexadecimal text that stands
  // for it in the file under the object's password. False only when the cipher fails (out
  // of memory): `strText` is then empty, and must not reach a file.
  bool EncipherSectionName(std::string& strText) const;
  bool EncipherKeyName(const std::string& strSection, std::string& strText) const;
  bool EncipherValue(const std::string& strSection, const std::string& strKey,
                     std::string& strText) const;
  // Decipher*: replace `strText`, a text of the file, with the plain text it stands for in
  // that place, cut at its first zero byte. False, `strText` empty, when it does not
  // decipher there (another password or place, a changed byte, plain text) or the cipher
  // fails.
  bool DecipherSectionName(std::string& strText) const;
  bool DecipherKeyName(const std::string& strSection, std::string& strText) const;
  bool DecipherValue(const std::string& strSection, const std::string& strKey,
                     std::string& strText) const;

  // The one-argument form sets the path only and keeps the password.
  using CConfigFile::Initialize;
  // Sets the path, then the password as the constructor does (an empty one selects
  // g_strDefaultPassword()). No flush of the file named before.
  virtual void Initialize(std::string strFileName, std::string strPassword);

 protected:
  // The key of every cipher call: its bytes and its length. Wiped before its memory is
  // released or replaced.
  std::string m_strPassword;
};

#endif  // CRYPTCONFIGFILE_CRYPTCONFIGFILE_H
