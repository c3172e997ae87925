/*
 * Holds the settings in memory as sections of values and mirrors them in a database table. Load
 * fills the memory once, from the constructor; after that, reads and writes run the inherited code
 * under fLock, and SaveChanges carries dirty items to the table. Dirty marks are cleared only
 * after the commit, so a failed save can be repeated by the next one or by SavePending. The lock
 * is recursive because a locked method can call another, as SavePending calls SaveChanges.
 */
#include "service/lettermill/settings/dbsettings.h"

#include "service/db/sqlite3.h"
#include "service/lettermill/dbmgr.h"
#include "service/threading/mrewsync.h"

namespace qv {

namespace {

// Signatures are stored as signed 32-bit values.
int32_t Stored(uint32_t aSignature) {
  // Signatures from 0x80000000 up become negative, for example 0xFFFFFFFF is stored as -1; Load's
  // cast back to uint32_t restores the same bits.
  return static_cast<int32_t>(aSignature);
}

} // namespace

TLettermillDBSettings::TLettermillDBSettings(TMREWSynchronizer& aSynchronizer)
    : fClient(aSynchronizer.NewClient("TQVLMXSettings")), fConn(TMainDBMgr::NewConnection("settings")) {
  fDelSection = fConn->NewQuery();
  fInsSetting = fConn->NewQuery();
  fSelSetting = fConn->NewQuery();
  fUpdSetting = fConn->NewQuery();
  Load();
  const std::pair<TDBQuery*, const char*> statements[] = {
      // A signature only narrows the search: two names can share a CRC-32, so
      // a row belongs to a section and name only when the texts match too.
      {fDelSection.get(), "DELETE FROM settings WHERE sectionsig=:sectionsig AND section=:section"},
      {fInsSetting.get(), "INSERT INTO settings (sectionsig, section, namesig, name, value) "
                          "VALUES (:sectionsig, :section, :namesig, :name, :value)"},
      {fSelSetting.get(), "SELECT id FROM settings WHERE sectionsig=:sectionsig AND section=:section AND "
                          "namesig=:namesig AND name=:name"},
      {fUpdSetting.get(), "UPDATE settings SET value=:value WHERE id=:id"},
  };
  for (const auto& [query, sql] : statements)
    if (!query->Prepare(std::string_view(sql)))
      RaiseError("Failed to prepare query: %s", {fConn->GetLastError()});
}

TLettermillDBSettings::~TLettermillDBSettings() {
  // The statements go before the connection they belong to, and an open transaction is undone
  // before the disconnect.
  fDelSection.reset();
  fInsSetting.reset();
  fSelSetting.reset();
  fUpdSetting.reset();
  try {
    if (fConn->Transacting())
      fConn->Rollback();
    fConn->Disconnect();
  } catch (...) {
  }
}

void TLettermillDBSettings::Load() {
  std::lock_guard<std::recursive_mutex> guard(fLock);
  LogText("Loading settings");
  Sections().clear();
  std::unique_ptr<TDBQuery> query = fConn->NewQuery();
  // The ordering keeps each section's rows together, so comparing with the current section is
  // enough to find a new one; id keeps the values in the order of their rows.
  if (!query->Prepare(std::string_view("SELECT sectionsig, section, name, value FROM settings ORDER BY sectionsig, section, id")))
    RaiseError("Failed to prepare query: %s", {fConn->GetLastError()});
  auto rs = fConn->NewResultSet();
  if (!query->Execute(rs.get()))
    RaiseError("Failed to execute query: %s", {fConn->GetLastError()});
  auto text = [](TDBRow& aRow, int aIndex) {
    TDBField* field = aRow.FieldByIndex(aIndex);
    return field->IsNull() ? std::string() : field->AsWideString();
  };
  // Points at the section itself, which its unique_ptr owns, so adding further sections does not
  // move it.
  TSettingsSection* current = nullptr;
  TDBRow* row = nullptr;
  while (rs->FetchRow(row)) {
    // Rows group by their stored signature and their section's text, so two
    // sections whose names share a signature load apart; the section's own
    // signature comes from its name.
    const uint32_t rowSignature = static_cast<uint32_t>(row->FieldByIndex(0)->AsInt64());
    std::string sectionName = text(*row, 1);
    if (!current || rowSignature != current->fSignature || sectionName != current->fName) {
      // sectionName is moved from here on; later lines must use current->fName.
      Sections().push_back(std::make_unique<TSettingsSection>(std::move(sectionName)));
      current = Sections().back().get();
      LogText("Loading section: %s", {current->fName});
    }
    current->fValues.push_back(std::make_unique<TSettingsValue>(text(*row, 2), text(*row, 3)));
    LogText("Loading name: %s - %s", {current->fValues.back()->fName, current->fValues.back()->fValue});
  }
  LogText("Settings loaded");
}

void TLettermillDBSettings::GetSettingsData(std::string& aData) {
  std::lock_guard<std::recursive_mutex> guard(fLock);
  aData = Serialize();
}

void TLettermillDBSettings::ApplyChanges(std::string_view aBlob) {
  std::lock_guard<std::recursive_mutex> guard(fLock);
  DeserializeDirty(aBlob);
}

void TLettermillDBSettings::SavePending() {
  std::lock_guard<std::recursive_mutex> guard(fLock);
  bool dirty = false;
  // A changed value counts only when its section is marked too; SaveChanges skips unmarked
  // sections in the same way.
  for (const auto& section : Sections())
    dirty = dirty || section->fDirty;
  if (!dirty)
    return;
  try {
    SaveChanges();
  } catch (const Exception& e) {
    LogError("Settings left unsaved: %s", {e.Message()});
  }
}

bool TLettermillDBSettings::ReadStringEx(std::string_view aSection, std::string_view aName, std::string& aValue) {
  std::lock_guard<std::recursive_mutex> guard(fLock);
  // The qualified name runs the base version; a plain call would come back to this override
  // without end. The same holds for the overrides below.
  return TCustomSettings::ReadStringEx(aSection, aName, aValue);
}

bool TLettermillDBSettings::SectionExists(std::string_view aSection) {
  std::lock_guard<std::recursive_mutex> guard(fLock);
  return TCustomSettings::SectionExists(aSection);
}

void TLettermillDBSettings::DeleteSection(std::string_view aSection) {
  std::lock_guard<std::recursive_mutex> guard(fLock);
  TCustomSettings::DeleteSection(aSection);
}

// The lock covers only the call itself, so other threads can read and write between BeginUpdate
// and EndUpdate.
void TLettermillDBSettings::BeginUpdate() {
  std::lock_guard<std::recursive_mutex> guard(fLock);
  TCustomSettings::BeginUpdate();
}

void TLettermillDBSettings::EndUpdate() {
  std::lock_guard<std::recursive_mutex> guard(fLock);
  TCustomSettings::EndUpdate();
}

void TLettermillDBSettings::WriteString(std::string_view aSection, std::string_view aName, std::string_view aValue) {
  std::lock_guard<std::recursive_mutex> guard(fLock);
  TCustomSettings::WriteString(aSection, aName, aValue);
}

void TLettermillDBSettings::Execute(TDBQuery& aQuery) {
  if (!aQuery.Execute())
    RaiseError("Failed to execute query: %s", {fConn->GetLastError()});
}

void TLettermillDBSettings::SaveChanges() {
  LogText("Saving settings");
  std::lock_guard<std::recursive_mutex> guard(fLock);
  // Order of locks: fLock first, then the catalogue's write section. Code that took them the other
  // way round could deadlock with a save.
  fClient->BeginWrite(10, 40);
  // Made after BeginWrite has returned, so a BeginWrite that throws is not followed by EndWrite;
  // from here on it leaves the write section on return and on exceptions alike.
  struct TEndWrite {
    TMREWSClient& client;
    ~TEndWrite() { client.EndWrite(); }
  } endWrite{*fClient};

  auto& sections = Sections();
  {
    // The inner block ends the transaction, by commit or rollback, before endWrite releases the
    // write section.
    TDBTransaction transaction(*fConn);  // rolled back unless committed
    for (auto it = sections.rbegin(); it != sections.rend(); ++it) {
      TSettingsSection& section = **it;
      if (!section.fDirty || !section.fDeleted)
        continue;
      fDelSection->Reset();
      if (!fDelSection->BindInteger(Stored(section.fSignature)) || !fDelSection->BindText(std::string_view(section.fName)))
        RaiseError("Failed to execute query: %s", {fConn->GetLastError()});
      Execute(*fDelSection);
    }
    auto rs = fConn->NewResultSet();
    for (auto it = sections.rbegin(); it != sections.rend(); ++it) {
      TSettingsSection& section = **it;
      if (!section.fDirty || section.fDeleted)
        continue;
      for (const auto& value : section.fValues) {
        if (!value->fDirty)
          continue;
        fSelSetting->Reset();
        if (!fSelSetting->BindInteger(Stored(section.fSignature)) ||
            !fSelSetting->BindText(std::string_view(section.fName)) ||
            !fSelSetting->BindInteger(Stored(value->fSignature)) || !fSelSetting->BindText(std::string_view(value->fName)) ||
            !fSelSetting->Execute(rs.get()))
          RaiseError("Failed to execute query: %s", {fConn->GetLastError()});
        TDBRow* row = nullptr;
        // A row that exists is updated by its id, otherwise a new one is inserted. If the table
        // holds a name with value 1 and memory holds 2, that same row is rewritten to 2.
        if (rs->FetchRow(row)) {
          fUpdSetting->Reset();
          if (!fUpdSetting->BindText(std::string_view(value->fValue)) ||
              !fUpdSetting->BindInt64(row->FieldByIndex(0)->AsInt64()))
            RaiseError("Failed to execute query: %s", {fConn->GetLastError()});
          Execute(*fUpdSetting);
        } else {
          fInsSetting->Reset();
          if (!fInsSetting->BindInteger(Stored(section.fSignature)) ||
              !fInsSetting->BindText(std::string_view(section.fName)) ||
              !fInsSetting->BindInteger(Stored(value->fSignature)) ||
              !fInsSetting->BindText(std::string_view(value->fName)) ||
              !fInsSetting->BindText(std::string_view(value->fValue)))
            RaiseError("Failed to execute query: %s", {fConn->GetLastError()});
          Execute(*fInsSetting);
        }
      }
    }
    // The result set was last used by a SELECT on this connection, so it is released before the
    // commit.
    rs.reset();
    transaction.Commit();
  }

  // Only what reached the table stops being dirty.
  for (auto it = sections.begin(); it != sections.end();) {
    TSettingsSection& section = **it;
    if (section.fDirty && section.fDeleted) {
      // erase returns the following element, so the loop goes on without the increment; with it,
      // one section would be skipped.
      it = sections.erase(it);
      continue;
    }
    if (section.fDirty) {
      // fLock has been held since before the rows were written, so no change can have slipped in
      // whose mark would be lost here.
      section.fDirty = false;
      for (const auto& value : section.fValues)
        value->fDirty = false;
    }
    ++it;
  }
  LogText("Settings saved");
}

} // namespace qv
