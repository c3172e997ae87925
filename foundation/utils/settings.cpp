/*
 * Keeps settings as text pairs grouped in sections and converts them to and from typed values at
 * the edges. A typed read goes from the default-taking form to its Ex form, then to ReadStringEx
 * and a TextTo conversion; a typed write becomes text and ends in WriteString. Changes set dirty
 * flags on the value and its section, which SerializeDirty turns into a blob and then clears.
 * DeserializeDirty applies such a blob to a store and saves it. Deleted sections stay in the list,
 * hidden from lookups, until SerializeDirty has reported them.
 */
#include "foundation/utils/settings.h"

#include "foundation/rtl/format.h"

#include "foundation/hashing/crc32.h"
#include "foundation/utils/serialization.h"

#include <algorithm>
#include <charconv>
#include <climits>
#include <strings.h>

namespace qv {

// ------------------------------------------------------ values and sections

TSettingsValue::TSettingsValue(std::string aName, std::string aValue)
    : fValue(std::move(aValue)), fName(std::move(aName)),
      fSignature(TCRC32Hash::HashString(std::string_view(fName))) {}

// Members initialise in declaration order and the signature is declared before the name, so the
// hash reads aName before it is moved away. TSettingsValue declares them the other way round and
// therefore hashes fName.
TSettingsSection::TSettingsSection(std::string aName)
    : fSignature(TCRC32Hash::HashString(std::string_view(aName))), fName(std::move(aName)) {}

// The signature is a quick filter and the name comparison decides, so colliding hashes do no harm.
// The pointer survives growth of fValues because the vector holds unique_ptrs.
TSettingsValue* TSettingsSection::FindValue(std::string_view aName) const {
  const uint32_t signature = TCRC32Hash::HashString(aName);
  for (const auto& value : fValues)
    if (value->fSignature == signature && value->fName == aName)
      return value.get();
  return nullptr;
}

// --------------------------------------------------------- TAbstractSettings

bool TAbstractSettings::ReadBool(std::string_view aSection, std::string_view aName, bool aDefault) {
  bool value = false;
  return ReadBoolEx(aSection, aName, value) ? value : aDefault;
}

double TAbstractSettings::ReadFloat(std::string_view aSection, std::string_view aName, double aDefault) {
  double value = 0;
  return ReadFloatEx(aSection, aName, value) ? value : aDefault;
}

int64_t TAbstractSettings::ReadInt64(std::string_view aSection, std::string_view aName, int64_t aDefault) {
  int64_t value = 0;
  return ReadInt64Ex(aSection, aName, value) ? value : aDefault;
}

int32_t TAbstractSettings::ReadInteger(std::string_view aSection, std::string_view aName, int32_t aDefault) {
  int32_t value = 0;
  return ReadIntegerEx(aSection, aName, value) ? value : aDefault;
}

std::string TAbstractSettings::ReadString(std::string_view aSection, std::string_view aName,
                                          std::string_view aDefault) {
  std::string value;
  return ReadStringEx(aSection, aName, value) ? value : std::string(aDefault);
}

// ------------------------------------------------------------- TBaseSettings

bool TBaseSettings::TextToInt64(std::string_view aText, int64_t& aValue) {
  // from_chars accepts a minus sign but no plus, so "+42" is read as "42"; a lone "+" becomes
  // empty and fails.
  if (!aText.empty() && aText[0] == '+')
    aText.remove_prefix(1);
  if (aText.empty())
    return false;
  const auto [end, ec] = std::from_chars(aText.data(), aText.data() + aText.size(), aValue);
  // Both tests are needed: "12x" converts without an error but stops at the x. In that case aValue
  // already holds 12, so callers must ignore it when the answer is false.
  return ec == std::errc() && end == aText.data() + aText.size();
}

bool TBaseSettings::TextToFloat(std::string_view aText, double& aValue) {
  if (!aText.empty() && aText[0] == '+')
    aText.remove_prefix(1);
  if (aText.empty())
    return false;
  // from_chars never looks at the locale: "." is the separator everywhere.
  const auto [end, ec] = std::from_chars(aText.data(), aText.data() + aText.size(), aValue);
  return ec == std::errc() && end == aText.data() + aText.size();
}

bool TBaseSettings::TextToBool(std::string_view aText, bool& aValue) {
  double number = 0;
  // Numbers come first, so "-1" and "0.5" are true and "0" is false; the words are tried only when
  // the text is not a number.
  if (TextToFloat(aText, number)) {
    aValue = number != 0;
    return true;
  }
  // The length test makes the match exact and keeps strncasecmp inside the view, which need not
  // end in a null.
  if (aText.size() == 4 && strncasecmp(aText.data(), "true", 4) == 0) {
    aValue = true;
    return true;
  }
  if (aText.size() == 5 && strncasecmp(aText.data(), "false", 5) == 0) {
    aValue = false;
    return true;
  }
  return false;
}

std::string TBaseSettings::FloatToText(double aValue) { return FloatToStr(aValue); }

bool TBaseSettings::ReadBoolEx(std::string_view aSection, std::string_view aName, bool& aValue) {
  std::string text;
  return ReadStringEx(aSection, aName, text) && TextToBool(text, aValue);
}

bool TBaseSettings::ReadFloatEx(std::string_view aSection, std::string_view aName, double& aValue) {
  std::string text;
  return ReadStringEx(aSection, aName, text) && TextToFloat(text, aValue);
}

bool TBaseSettings::ReadInt64Ex(std::string_view aSection, std::string_view aName, int64_t& aValue) {
  std::string text;
  return ReadStringEx(aSection, aName, text) && TextToInt64(text, aValue);
}

bool TBaseSettings::ReadIntegerEx(std::string_view aSection, std::string_view aName, int32_t& aValue) {
  int64_t wide = 0;
  // A value outside 32 bits counts as unreadable instead of being cut: 3000000000 makes
  // ReadInteger return its default.
  if (!ReadInt64Ex(aSection, aName, wide) || wide < INT32_MIN || wide > INT32_MAX)
    return false;
  aValue = static_cast<int32_t>(wide);
  return true;
}

void TBaseSettings::WriteBool(std::string_view aSection, std::string_view aName, bool aValue) {
  WriteString(aSection, aName, BoolToText(aValue));
}

void TBaseSettings::WriteFloat(std::string_view aSection, std::string_view aName, double aValue) {
  WriteString(aSection, aName, FloatToText(aValue));
}

void TBaseSettings::WriteInt64(std::string_view aSection, std::string_view aName, int64_t aValue) {
  WriteString(aSection, aName, std::to_string(aValue));
}

void TBaseSettings::WriteInteger(std::string_view aSection, std::string_view aName, int32_t aValue) {
  WriteString(aSection, aName, std::to_string(aValue));
}

// ----------------------------------------------------------- TCustomSettings

TCustomSettings::~TCustomSettings() = default;

// Skipping deleted sections lets WriteString create a fresh section under a name just deleted.
// Both then sit in the list, the deleted one first, so a change blob carries the deletion before
// the new values.
TSettingsSection* TCustomSettings::FindSection(std::string_view aName) const {
  const uint32_t signature = TCRC32Hash::HashString(aName);
  for (const auto& section : fSections)
    if (section->fSignature == signature && section->fName == aName && !section->fDeleted)
      return section.get();
  return nullptr;
}

bool TCustomSettings::ReadStringEx(std::string_view aSection, std::string_view aName, std::string& aValue) {
  const TSettingsSection* section = FindSection(aSection);
  const TSettingsValue* value = section ? section->FindValue(aName) : nullptr;
  if (!value)
    return false;
  // Assigned only on a hit; a missing section or name leaves aValue as it was.
  aValue = value->fValue;
  return true;
}

bool TCustomSettings::SectionExists(std::string_view aSection) {
  return FindSection(aSection) != nullptr;
}

void TCustomSettings::DeleteSection(std::string_view aSection) {
  if (TSettingsSection* section = FindSection(aSection)) {
    // Both flags are needed: SerializeDirty skips sections that are not dirty, and would neither
    // report nor remove this one.
    section->fDirty = true;
    section->fDeleted = true;
    Changed();
  }
}

void TCustomSettings::BeginUpdate() {
  ++fUpdateCount;
}

void TCustomSettings::EndUpdate() {
  // Only the outermost call, taking the count from 1 to 0, saves, and it does so whether or not
  // anything changed. A call without a matching BeginUpdate takes the count to -1 and raises.
  if (fUpdateCount-- == 1)
    SaveChanges();
  if (fUpdateCount < 0)
    RaiseError("Invalid Begin/End update sequence");
}

void TCustomSettings::WriteString(std::string_view aSection, std::string_view aName, std::string_view aValue) {
  TSettingsSection* section = FindSection(aSection);
  if (!section) {
    fSections.push_back(std::make_unique<TSettingsSection>(std::string(aSection)));
    section = fSections.back().get();
  }
  TSettingsValue* value = section->FindValue(aName);
  if (value) {
    // Writing the same text again is no change: no flag is set and Changed is not called.
    if (value->fValue == aValue)
      return;
    value->fValue = std::string(aValue);
  } else {
    section->fValues.push_back(std::make_unique<TSettingsValue>(std::string(aName), std::string(aValue)));
    value = section->fValues.back().get();
  }
  value->fDirty = true;
  // The section must be marked along with the value, because SerializeDirty looks for dirty values
  // only inside dirty sections.
  section->fDirty = true;
  Changed();
}

std::string TCustomSettings::Serialize() const {
  TBinarySerializer writer;
  for (const auto& section : fSections) {
    writer.WriteBoolean(true);
    writer.WriteString(std::string_view(section->fName));
    writer.WriteInteger(static_cast<int32_t>(section->fValues.size()));
    for (const auto& value : section->fValues) {
      writer.WriteString(std::string_view(value->fName));
      writer.WriteString(std::string_view(value->fValue));
    }
  }
  writer.WriteBoolean(false);
  return writer.AsRawByteString();
}

namespace {
// A name and a text take at least two empty strings ("U", length, "|").
constexpr uint64_t kMinPairSize = 12;
} // namespace

void TCustomSettings::Deserialize(std::string_view aBlob) {
  TBinaryDeSerializer reader(aBlob.data(), aBlob.size());
  // Built aside and moved in at the end, so an exception while reading leaves fSections untouched.
  // The move frees the old sections, and pointers from FindSection die with them.
  std::vector<std::unique_ptr<TSettingsSection>> sections;
  while (reader.ReadBoolean()) {
    auto section = std::make_unique<TSettingsSection>(reader.ReadString());
    const uint32_t count = reader.ReadCount(kMinPairSize);
    for (uint32_t i = 0; i < count; ++i) {
      // Read in its own statement because the evaluation order of arguments is unspecified: two
      // ReadString calls in one argument list could swap name and text.
      std::string name = reader.ReadString();
      section->fValues.push_back(std::make_unique<TSettingsValue>(std::move(name), reader.ReadString()));
    }
    sections.push_back(std::move(section));
  }
  fSections = std::move(sections);
}

void TCustomSettings::DeserializeDirty(std::string_view aBlob) {
  TBinaryDeSerializer reader(aBlob.data(), aBlob.size());
  while (reader.ReadBoolean()) {
    const std::string name = reader.ReadString();
    LogText("DeserializeDirty: %s", {name});
    TSettingsSection* section = FindSection(name);
    // An unknown section is created even when the blob deletes it, so that the deletion is still
    // there for SerializeDirty to pass on.
    if (!section) {
      fSections.push_back(std::make_unique<TSettingsSection>(name));
      section = fSections.back().get();
    }
    section->fDirty = true;
    const int32_t count = reader.ReadInteger();
    if (count == -1) {
      section->fDeleted = true;
      continue;
    }
    // Pairs are read one at a time, so a count larger than the blob only
    // makes the reader fail at its end, after what it read was applied.
    for (int32_t i = 0; i < count; ++i) {
      std::string valueName = reader.ReadString();
      TSettingsValue* value = section->FindValue(valueName);
      if (value) {
        value->fValue = reader.ReadString();
      } else {
        section->fValues.push_back(std::make_unique<TSettingsValue>(std::move(valueName), reader.ReadString()));
        value = section->fValues.back().get();
      }
      // Marked even when the text is unchanged, unlike in WriteString. Changed is not called here
      // either; the single SaveChanges at the end covers the whole blob.
      value->fDirty = true;
      LogText("                 %s : %s", {value->fName, value->fValue});
    }
  }
  SaveChanges();
}

std::string TCustomSettings::SerializeDirty() {
  bool any = false;
  TBinarySerializer writer;
  for (const auto& section : fSections) {
    if (!section->fDirty)
      continue;
    any = true;
    writer.WriteBoolean(true);
    writer.WriteString(std::string_view(section->fName));
    // The values of a deleted section are not written. Real counts start at 0, so -1 cannot be
    // mistaken for one.
    if (section->fDeleted) {
      writer.WriteInteger(-1);
      continue;
    }
    // The count precedes the pairs, so the dirty values are counted in a pass of their own: one
    // changed value out of three gives a count of 1 and one pair.
    int32_t count = 0;
    for (const auto& value : section->fValues)
      count += value->fDirty ? 1 : 0;
    writer.WriteInteger(count);
    for (const auto& value : section->fValues)
      if (value->fDirty) {
        writer.WriteString(std::string_view(value->fName));
        writer.WriteString(std::string_view(value->fValue));
      }
  }
  if (!any)
    return {};
  writer.WriteBoolean(false);
  // Removal waits until the loop over fSections is done. After this and the clearing below, the
  // returned blob is the only record of what changed.
  std::erase_if(fSections, [](const auto& aSection) { return aSection->fDirty && aSection->fDeleted; });
  for (const auto& section : fSections) {
    section->fDirty = false;
    for (const auto& value : section->fValues)
      value->fDirty = false;
  }
  return writer.AsRawByteString();
}

// A dry run that walks the blob without touching a store. A name appears twice if its section was
// deleted and written again, and after a failure aSections keeps the names read so far.
bool TCustomSettings::DirtySections(std::string_view aBlob, std::vector<std::string>& aSections) {
  aSections.clear();
  try {
    TBinaryDeSerializer reader(aBlob.data(), aBlob.size());
    while (reader.ReadBoolean()) {
      aSections.push_back(reader.ReadString());
      const int32_t count = reader.ReadInteger();
      if (count == -1)
        continue;
      if (count < 0)
        return false;
      for (int32_t i = 0; i < count; ++i) {
        // The pair is read and dropped only to reach the next section.
        reader.ReadString();
        reader.ReadString();
      }
    }
    return true;
  } catch (const Exception&) {
    return false;
  }
}

} // namespace qv
