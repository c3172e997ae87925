#pragma once
// TLettermillDBSettings: the typed settings store kept in table settings of
// the catalogue. Every row is loaded once at creation; SaveChanges writes the
// dirty sections and values back in one transaction under the catalogue's
// write section.
#include "foundation/utils/settings.h"

#include <memory>
#include <mutex>
#include <string>

namespace qv {

class TDBQuery;
class TMREWSClient;
class TMREWSynchronizer;
class TSQLite3Connection;

QV_DECLARE_EXCEPTION(ELettermillDBSettingsException, ESettingsException);

class TLettermillDBSettings : public TCustomSettings {
  QV_OBJECT(TLettermillDBSettings, ELettermillDBSettingsException)

public:
  // aSynchronizer is the catalogue's ("DBMain"); the store opens its own
  // connection "settings" and loads every row. Load failures raise.
  explicit TLettermillDBSettings(TMREWSynchronizer& aSynchronizer);
  ~TLettermillDBSettings() override;

  // The serialised form of the whole store (sent to clients).
  void GetSettingsData(std::string& aData);
  // Applies a client's blob of changes and saves them (DeserializeDirty),
  // with the store locked against the service's own readers.
  void ApplyChanges(std::string_view aBlob);
  // Writes what a failed save left unsaved (the service calls it as it
  // ends, so that no change it took is lost); a failure is logged.
  void SavePending();

  // Single values are read and written by modules on their own threads
  // while a client's changes may be applied: every access takes the lock.
  bool ReadStringEx(std::string_view aSection, std::string_view aName, std::string& aValue) override;
  bool SectionExists(std::string_view aSection) override;
  void DeleteSection(std::string_view aSection) override;
  void BeginUpdate() override;
  void EndUpdate() override;
  void WriteString(std::string_view aSection, std::string_view aName, std::string_view aValue) override;

protected:
  // Deletions run before writes, so a section deleted and written again
  // before one save keeps its new values. A failing statement rolls the
  // whole save back and raises; every item stays dirty (and a deleted
  // section stays pending), so the next save writes it all again.
  void SaveChanges() override;

private:
  void Load();
  void Execute(TDBQuery& aQuery);

  std::unique_ptr<TMREWSClient> fClient;
  std::recursive_mutex fLock;
  std::unique_ptr<TSQLite3Connection> fConn;
  std::unique_ptr<TDBQuery> fDelSection;
  std::unique_ptr<TDBQuery> fInsSetting;
  std::unique_ptr<TDBQuery> fSelSetting;
  std::unique_ptr<TDBQuery> fUpdSetting;
};

} // namespace qv
