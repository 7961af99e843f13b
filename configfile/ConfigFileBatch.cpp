/*
 * Collects edits to one configuration file in memory and hands them to the store in a single call.
 * The typed writers turn their value into text and go through WriteString; it and the two removal
 * methods encipher their texts when the file is an encrypted one, then queue the edit. Commit
 * takes the queue in the order it was filled, and one refused edit makes it write nothing.
 */
#include "configfile/ConfigFileBatch.h"

#include <optional>
#include <type_traits>
#include <utility>
#include <vector>

#include "configfile/ConfigFileLock.h"
#include "cryptconfigfile/CryptConfigFile.h"
#include "store/ProfileStore.h"
#include "util/LastError.h"
#include "util/NumberText.h"
#include "util/TypedText.h"

struct CConfigFileBatch::Edits {
  // The object's encrypted face, when it has one: its names and values are enciphered as
  // its own calls encipher them (CryptConfigFile.h, the place functions).
  const CCryptConfigFile* pCipher = nullptr;
  std::vector<store::EntryEdit> edits;
  bool bRefused = false;

  long Refuse() {
    // Stays set until the next Commit, so edits accepted later cannot hide an earlier refusal.
    bRefused = true;
    return 1;
  }
  // The outcome (ConfigFileError.h) says why an edit is refused.
  long Add(store::EntryEdit edit) {
    util::ClearError();
    if (!store::IsStorableEdit(edit)) return Refuse();
    edits.push_back(std::move(edit));
    return 0;
  }
};

CConfigFileBatch::CConfigFileBatch(CConfigFile& file)
    : m_file(file), m_pEdits(std::make_unique<Edits>()) {
  // Null for a plain file, whose texts are then queued as given. The pointer is not owned: the
  // file object must outlive the batch.
  m_pEdits->pCipher = dynamic_cast<const CCryptConfigFile*>(&file);
}

// Defined here, where Edits is a complete type, as deleting it requires.
CConfigFileBatch::~CConfigFileBatch() = default;

// Each text is enciphered while the plain names of its place are at hand: the value first,
// then the key name, then the section name.

long CConfigFileBatch::WriteString(std::string strSection, std::string strKey,
                                   std::string strValue) {
  if (const CCryptConfigFile* pCipher = m_pEdits->pCipher) {
    if (!pCipher->EncipherValue(strSection, strKey, strValue) ||
        !pCipher->EncipherKeyName(strSection, strKey) ||
        !pCipher->EncipherSectionName(strSection)) {
      return m_pEdits->Refuse();
    }
  }
  return m_pEdits->Add({std::move(strSection), std::move(strKey), std::move(strValue)});
}

long CConfigFileBatch::WriteInteger(std::string strSection, std::string strKey, int nValue) {
  return WriteString(std::move(strSection), std::move(strKey), util::NumberText(nValue));
}

long CConfigFileBatch::WriteBool(std::string strSection, std::string strKey, bool bValue) {
  return WriteString(std::move(strSection), std::move(strKey), util::BoolText(bValue));
}

long CConfigFileBatch::WriteInteger64(std::string strSection, std::string strKey,
                                      long long nValue) {
  return WriteString(std::move(strSection), std::move(strKey), util::Integer64Text(nValue));
}

long CConfigFileBatch::WriteDouble(std::string strSection, std::string strKey, double dValue) {
  return WriteString(std::move(strSection), std::move(strKey), util::DoubleText(dValue));
}

long CConfigFileBatch::DeleteKey(std::string strSection, std::string strKey) {
  if (const CCryptConfigFile* pCipher = m_pEdits->pCipher) {
    if (!pCipher->EncipherKeyName(strSection, strKey) ||
        !pCipher->EncipherSectionName(strSection)) {
      return m_pEdits->Refuse();
    }
  }
  // A key without a value marks a removal; EraseSection leaves out the key as well.
  return m_pEdits->Add({std::move(strSection), std::move(strKey), std::nullopt});
}

long CConfigFileBatch::EraseSection(std::string strSection) {
  if (const CCryptConfigFile* pCipher = m_pEdits->pCipher) {
    if (!pCipher->EncipherSectionName(strSection)) return m_pEdits->Refuse();
  }
  return m_pEdits->Add({std::move(strSection), std::nullopt, std::nullopt});
}

long CConfigFileBatch::Commit() {
  std::vector<store::EntryEdit> edits;
  // Empties the batch before anything can fail: after a failed Commit the edits must be added
  // again.
  edits.swap(m_pEdits->edits);
  // Tested before the empty check, since a batch whose only edit was refused has an empty queue
  // and must still return 1. The exchange resets the flag, so a second Commit with nothing added
  // returns 0.
  if (std::exchange(m_pEdits->bRefused, false)) {
    util::SetError(CONFIGFILE_NOT_STORABLE, "an edit of the batch was refused: nothing written");
    return 1;
  }
  if (edits.empty()) {
    util::ClearError();
    return 0;
  }
  CConfigFileStoreCallGuard lock;
  // The store gives nonzero for success, the reverse of the result here.
  return store::WriteEntryEdits(edits, m_file.m_strFileName.c_str()) != 0 ? 0 : 1;
}
