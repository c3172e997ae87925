#pragma once
// Typed settings as text values addressed by section and name, with change
// tracking per value and per section, the whole store as a tagged blob, and
// the application of a blob of changes. A descendant supplies the storage
// (SaveChanges) and serialises access: the store has no lock of its own.
#include "foundation/utils/exceptions.h"

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace qv {

QV_DECLARE_EXCEPTION(ESettingsException, Exception);

class TSettingsValue : public TObjectEx {
  QV_OBJECT(TSettingsValue, ESettingsException)

public:
  TSettingsValue(std::string aName, std::string aValue);

  std::string fValue;
  std::string fName;    // case-sensitive
  uint32_t fSignature;  // CRC-32 of the name's UTF-16LE form
  bool fDirty = false;
};

class TSettingsSection : public TObjectEx {
  QV_OBJECT(TSettingsSection, ESettingsException)

public:
  explicit TSettingsSection(std::string aName);
  TSettingsValue* FindValue(std::string_view aName) const;

  uint32_t fSignature;
  std::string fName;
  std::vector<std::unique_ptr<TSettingsValue>> fValues;  // insertion order
  bool fDirty = false;
  bool fDeleted = false;  // removed at the next save
};

class TAbstractSettings : public TObjectEx {
  QV_OBJECT(TAbstractSettings, ESettingsException)

public:
  virtual bool ReadBoolEx(std::string_view aSection, std::string_view aName, bool& aValue) = 0;
  virtual bool ReadFloatEx(std::string_view aSection, std::string_view aName, double& aValue) = 0;
  virtual bool ReadInt64Ex(std::string_view aSection, std::string_view aName, int64_t& aValue) = 0;
  virtual bool ReadIntegerEx(std::string_view aSection, std::string_view aName, int32_t& aValue) = 0;
  virtual bool ReadStringEx(std::string_view aSection, std::string_view aName, std::string& aValue) = 0;
  virtual bool SectionExists(std::string_view aSection) = 0;
  virtual void DeleteSection(std::string_view aSection) = 0;
  virtual void BeginUpdate() = 0;
  virtual void EndUpdate() = 0;
  virtual void WriteBool(std::string_view aSection, std::string_view aName, bool aValue) = 0;
  virtual void WriteFloat(std::string_view aSection, std::string_view aName, double aValue) = 0;
  virtual void WriteInt64(std::string_view aSection, std::string_view aName, int64_t aValue) = 0;
  virtual void WriteInteger(std::string_view aSection, std::string_view aName, int32_t aValue) = 0;
  virtual void WriteString(std::string_view aSection, std::string_view aName, std::string_view aValue) = 0;

  // The stored value, or aDefault when it is missing or does not convert.
  bool ReadBool(std::string_view aSection, std::string_view aName, bool aDefault);
  double ReadFloat(std::string_view aSection, std::string_view aName, double aDefault);
  int64_t ReadInt64(std::string_view aSection, std::string_view aName, int64_t aDefault);
  int32_t ReadInteger(std::string_view aSection, std::string_view aName, int32_t aDefault);
  std::string ReadString(std::string_view aSection, std::string_view aName, std::string_view aDefault);
};

// Typed reads and writes over the text ones.
class TBaseSettings : public TAbstractSettings {
  QV_OBJECT(TBaseSettings, ESettingsException)

public:
  using TAbstractSettings::ReadBool;
  bool ReadBoolEx(std::string_view aSection, std::string_view aName, bool& aValue) override;
  bool ReadFloatEx(std::string_view aSection, std::string_view aName, double& aValue) override;
  bool ReadInt64Ex(std::string_view aSection, std::string_view aName, int64_t& aValue) override;
  bool ReadIntegerEx(std::string_view aSection, std::string_view aName, int32_t& aValue) override;
  void WriteBool(std::string_view aSection, std::string_view aName, bool aValue) override;
  void WriteFloat(std::string_view aSection, std::string_view aName, double aValue) override;
  void WriteInt64(std::string_view aSection, std::string_view aName, int64_t aValue) override;
  void WriteInteger(std::string_view aSection, std::string_view aName, int32_t aValue) override;

  // The text forms: Boolean "-1"/"0"; Float general, 15 digits, "." separator.
  static std::string BoolToText(bool aValue) { return aValue ? "-1" : "0"; }
  static std::string FloatToText(double aValue);
  static bool TextToBool(std::string_view aText, bool& aValue);
  static bool TextToFloat(std::string_view aText, double& aValue);
  static bool TextToInt64(std::string_view aText, int64_t& aValue);
};

class TCustomSettings : public TBaseSettings {
  QV_OBJECT(TCustomSettings, ESettingsException)

public:
  TCustomSettings() = default;
  ~TCustomSettings() override;

  bool ReadStringEx(std::string_view aSection, std::string_view aName, std::string& aValue) override;
  bool SectionExists(std::string_view aSection) override;
  void DeleteSection(std::string_view aSection) override;
  void BeginUpdate() override;
  void EndUpdate() override;
  void WriteString(std::string_view aSection, std::string_view aName, std::string_view aValue) override;

  // The whole store as a tagged blob (deleted sections included).
  std::string Serialize() const;
  // Replaces the store with a blob's contents; nothing is dirty afterwards.
  // A blob that does not read whole raises and leaves the store as it was.
  void Deserialize(std::string_view aBlob);
  // Applies a blob of changes, marks what it touched dirty and saves. A
  // count of -1 deletes the section. A blob that ends early raises; the pairs
  // read so far stay applied in memory and nothing is saved.
  void DeserializeDirty(std::string_view aBlob);
  // The changed values in the form DeserializeDirty reads: every dirty
  // section (a deleted one with the count -1) with its dirty values. Empty
  // when nothing changed. What it carries is no longer dirty afterwards, and
  // deleted sections leave the store.
  std::string SerializeDirty();
  // The section names a blob of changes names, in order; false when the
  // blob does not read whole (nothing of it would be applied then).
  static bool DirtySections(std::string_view aBlob, std::vector<std::string>& aSections);

protected:
  // Called after every write that changed something and after DeleteSection.
  virtual void Changed() {}
  virtual void SaveChanges() = 0;

  TSettingsSection* FindSection(std::string_view aName) const;
  std::vector<std::unique_ptr<TSettingsSection>>& Sections() { return fSections; }

private:
  std::vector<std::unique_ptr<TSettingsSection>> fSections;  // insertion order
  int32_t fUpdateCount = 0;
};

} // namespace qv
