/*
 * Evaluates a plug-in row's INI text by building one section object per INI section and asking
 * each in turn whether it holds. Parse drives this: it clears earlier results, loads the text,
 * creates each section through the factory, which also hands it to the parent's list, and reads
 * the three paths only once the whole list has held. Sections keep plain pointers to their parent
 * and its INI data, so they must not outlive the metadata object that owns them.
 */
#include "service/lettermill/pluginmanager/appmeta.h"

#include "foundation/rtl/inifiles.h"

namespace qv {

// ---------------------------------------------------------------- sections

TAbstractAppMetaDataSection::TAbstractAppMetaDataSection(std::string aName, TApplicationMetaData& aParent)
    : fName(std::move(aName)), fParent(&aParent), fIniData(&aParent.IniData()) {}

TAbstractAppMetaDataSection::~TAbstractAppMetaDataSection() = default;

TAbstractAppMetaDataSection& TAppMetaDataFactory::CreateSection(std::string_view aType, std::string aName,
                                                                TApplicationMetaData& aParent) {
  std::unique_ptr<TAbstractAppMetaDataSection> section = CreateInstance(aType, std::move(aName), aParent);
  // Taken before the pointer is moved away. The object keeps its heap address when the parent's
  // vector grows, so the reference stays good until the parent clears its sections.
  TAbstractAppMetaDataSection& result = *section;
  aParent.AddSection(std::move(section));
  return result;
}

bool TRegistryAppMetaDataSection::GetValue(std::string_view aName, std::string& aValue) {
  if (aName != "value")
    return false;
  aValue = fValue;
  return true;
}

// Resets fValid as well as failing, so that GetValue answers "-" for the version parts afterwards.
bool TModuleAppMetaDataSection::Evaluate() {
  fValid = false;
  return false;
}

// While fValid is false, "minor" gives "-" and returns true; "Minor" matches no part, returns
// false and leaves aValue untouched.
bool TModuleAppMetaDataSection::GetValue(std::string_view aName, std::string& aValue) {
  static constexpr std::string_view kParts[] = {"major", "minor", "release", "build"};
  for (int i = 0; i < 4; ++i)
    if (aName == kParts[i]) {
      aValue = fValid ? std::to_string(fVersion[i]) : std::string("-");
      return true;
    }
  return false;
}

bool TEvalAppMetaDataSection::GetValue(std::string_view aName, std::string& aValue) {
  if (aName == "value1")
    aValue = fValue1;
  else if (aName == "value2")
    aValue = fValue2;
  else if (aName == "result")
    aValue = fResult ? "True" : "False";
  else
    return false;
  return true;
}

bool TInfoAppMetaDataSection::GetValue(std::string_view aName, std::string& aValue) {
  if (aName == "plg_install_path")
    aValue = fPlgInstallPath;
  else if (aName == "plg_install_name")
    aValue = fPlgInstallName;
  else if (aName == "app_install_path")
    aValue = fAppInstallPath;
  else
    return false;
  return true;
}

// ---------------------------------------------------------------- metadata

TApplicationMetaData::TApplicationMetaData() : fIniData(std::make_unique<TMemIniFile>()) {}

TApplicationMetaData::~TApplicationMetaData() = default;

// Drops the section objects and the results but not the INI data; Parse loads new text into that
// straight after.
void TApplicationMetaData::Clear() {
  fSections.clear();
  fAppInstalled = false;
  fAppInstallPath.clear();
  fPlgInstallPath.clear();
  fPlgInstallName.clear();
}

void TApplicationMetaData::AddSection(std::unique_ptr<TAbstractAppMetaDataSection> aSection) {
  fSections.push_back(std::move(aSection));
}

// A text without sections skips the loop and then fails for want of a metainfo section, so it
// returns false rather than "not installed".
bool TApplicationMetaData::Parse(std::string_view aText) {
  Clear();
  std::string current;
  try {
    fIniData->SetText(aText);
    for (const std::string& name : fIniData->ReadSections()) {
      // Remembered outside the loop so that the handler below can name the section being worked on
      // when something raises.
      current = name;
      const std::string type = fIniData->ReadString(name, "type", "");
      if (!TAppMetaDataFactory::Registered(type))
        RaiseError("AppMeta class \"%s\" does not exist for section \"%s\"", {type, name});
      TAbstractAppMetaDataSection& section = TAppMetaDataFactory::CreateSection(type, name, *this);
      if (!section.Evaluate()) {
        LogText("Evaluation failed for section \"%s\"", {name});
        // A section that does not hold is a valid answer, not an error: fAppInstalled is still
        // false from Clear. If the second of three sections fails, the third is never created, so
        // its type is not checked either.
        return true;
      }
    }
    // No single section is to blame for a missing metainfo, so that failure is logged with an
    // empty name.
    current.clear();
    TAbstractAppMetaDataSection* info = nullptr;
    for (const auto& section : fSections)
      if (section->Name() == "metainfo") {
        info = section.get();
        break;
      }
    if (!info)
      RaiseError("Parse succeeded, but no metainfo section found!");
    fAppInstalled = true;
    current = info->Name();
    if (!info->GetValue("app_install_path", fAppInstallPath))
      RaiseError("Parse succeeded and metainfo section found, but no app_install_path!");
    if (!info->GetValue("plg_install_path", fPlgInstallPath))
      RaiseError("Parse succeeded and metainfo section found, but no plg_install_path!");
    if (!info->GetValue("plg_install_name", fPlgInstallName))
      RaiseError("Parse succeeded and metainfo section found, but no plg_install_name!");
    return true;
  } catch (const Exception& e) {
    // Catches Exception and what derives from it, whether raised here or by a section; other
    // exception types pass through to the caller.
    LogError("Failed to evaluate AppMeta for section \"%s\": %s", {current, e.Message()});
    return false;
  }
}

// -------------------------------------------------------------------- unit

namespace {

// Registers the four kinds during static initialisation; a type must be registered before Parse
// meets it, or the whole text is refused.
const TAppMetaDataFactory::TUnitRegistration gKinds{
    {"registry", AppMetaDataClassOf<TRegistryAppMetaDataSection>()},
    {"module", AppMetaDataClassOf<TModuleAppMetaDataSection>()},
    {"eval", AppMetaDataClassOf<TEvalAppMetaDataSection>()},
    {"info", AppMetaDataClassOf<TInfoAppMetaDataSection>()},
};

} // namespace

} // namespace qv
