#pragma once
// TFontRegistryCache: the font operator's view of the font registry. It
// reads the installed-font values once per job into sorted lists, answers
// which values point to a given file and whether a value name is taken, and
// performs every registry write and delete of the font operator, keeping its
// lists in step. Keys: the machine Fonts key (with its sub keys), the
// session user's Fonts key below HKEY_USERS, and the machine Type 1 Fonts key.
// One cache per job, used on that job's thread only.
#include "foundation/utils/exceptions.h"
#include "platform/registry.h"

#include <memory>
#include <string>
#include <vector>

namespace qv {

QV_DECLARE_EXCEPTION(EFontRegistryCacheException, Exception);

// One registry value: the sub key path below the Fonts key that holds it
// (empty for the key itself, else starting with "\"), and the value name.
class TKeyObject {
public:
  TKeyObject(std::string aSubKey, std::string aKey) : fSubKey(std::move(aSubKey)), fKey(std::move(aKey)) {}
  std::string fSubKey;
  std::string fKey;
};

// The results of a lookup; the objects stay the cache's.
using TKeyObjects = std::vector<TKeyObject*>;

// Values by their data (a full file path, trimmed): sorted without regard
// to case, several values per file allowed. Owns its key objects.
class TFontList : public TObjectEx {
  QV_OBJECT(TFontList, EFontRegistryCacheException)

public:
  void AddFont(const std::string& aSubKey, const std::string& aValueName, const std::string& aData);
  // Every entry whose data equals aData (case ignored), in list order.
  void GetKeys(const std::string& aData, TKeyObjects& aKeys) const;
  // The first entry whose value name is exactly aValueName, or -1.
  int IndexOfKey(const std::string& aValueName) const;
  // Removes every entry with that data.
  void RemoveFont(const std::string& aData);
  // Removes every entry with that value name.
  void RemoveKey(const std::string& aValueName);
  void Clear() { fEntries.clear(); }
  std::size_t Count() const { return fEntries.size(); }
  const std::string& Data(std::size_t aIndex) const { return fEntries.at(aIndex).data; }
  TKeyObject& Key(std::size_t aIndex) const { return *fEntries.at(aIndex).key; }

private:
  struct TEntry {
    std::string data;
    std::unique_ptr<TKeyObject> key;
  };
  std::vector<TEntry> fEntries;
};

class TFontRegistryCache : public TObjectEx {
  QV_OBJECT(TFontRegistryCache, EFontRegistryCacheException)

public:
  TFontRegistryCache();
  ~TFontRegistryCache() override;

  // Reloads the three lists (and opens the Type 1 key, creating it when missing).
  void Update();
  void Clear();

  void GetKeysTTF(const std::string& aFile, TKeyObjects& aKeys) const { fListTTF.GetKeys(aFile, aKeys); }
  void GetKeysTTFUser(const std::string& aFile, TKeyObjects& aKeys) const { fListTTFUser.GetKeys(aFile, aKeys); }
  void GetKeysType1(const std::string& aFile, TKeyObjects& aKeys) const { fListType1.GetKeys(aFile, aKeys); }

  // Leaves aName when no machine TrueType (or Type 1) value has that name,
  // else appends "(1)", "(2)", ... until the name is free.
  void GetUniqueTTFKeyName(std::string& aName) const;
  void GetUniqueType1KeyName(std::string& aName) const;

  // Registry errors are raised, a key that cannot be opened or made too.
  void AddTTF(const std::string& aName, const std::string& aData);
  // Writes a removed value back where it was: in the machine's (or, with
  // aUser, the session user's) Fonts key or the sub key aSubKey of it.
  void RestoreTTF(bool aUser, const std::string& aSubKey, const std::string& aName, const std::string& aData);
  // Which user's Fonts key Update reads: the requester's (its uid's text);
  // empty: the user of the session that reports the loaded fonts.
  void SetUserSID(std::string aUserSID) { fRequestedUserSID = std::move(aUserSID); }
  // aPairedPath: the metrics file, "|", the outline file.
  void AddType1(const std::string& aName, const std::string& aPairedPath);
  void DeleteTTF(const TKeyObject& aKey);
  void DeleteTTFByName(const std::string& aName);
  void DeleteTTFUser(const TKeyObject& aKey);
  void DeleteTTFUserByName(const std::string& aName);
  void DeleteType1(const std::string& aName);

  const TFontList& ListTTF() const { return fListTTF; }
  const TFontList& ListTTFUser() const { return fListTTFUser; }
  const TFontList& ListType1() const { return fListType1; }
  // The user whose hive the user list was read from (empty: none).
  const std::string& UserSID() const { return fUserSID; }

private:
  void ReadFontsKey(TFontList& aList, platform::RegRoot aRoot, const std::string& aSubKeyPath,
                    const std::string& aKeyPath);
  void DeleteFrom(TFontList& aList, platform::RegRoot aRoot, const std::string& aFontsKey, const std::string& aSubKey,
                  const std::string& aName);
  static void GetUniqueName(const TFontList& aList, std::string& aName);

  platform::RegRoot fRegTTF;
  platform::RegRoot fRegTTFUser;
  platform::RegKey fRegType1;
  TFontList fListTTF;
  TFontList fListTTFUser;
  TFontList fListType1;
  std::string fUserSID;
  std::string fRequestedUserSID;
};

} // namespace qv
