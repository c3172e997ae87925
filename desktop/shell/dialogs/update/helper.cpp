/*
 * Turns the update endpoint's XML answer into a flag, a text and a list of installers, and keeps
 * the record of a pending update in the registry. Parsing is strict and raises on a malformed
 * answer, while registry access swallows standard exceptions and falls back to defaults, so a
 * caller learns of a bad answer but not of a failed write. The record consists of signature,
 * version and path, written together and later invalidated by emptying the path alone.
 */
#include "desktop/shell/dialogs/update/helper.h"

#include "foundation/rtl/sysutils.h"

#include <pugixml.hpp>

namespace qv::dialogs {

namespace {

constexpr const char* kInvalidFormat = "Invalid versioninfo format";
constexpr const char* kUnsupportedFormat = "Unsupported versioninfo format";
constexpr const char* kSupportedVersion = "0.1";

// The value of a node's first child (text or CDATA); empty without one.
std::string FirstChildValue(const pugi::xml_node& aNode) { return aNode.first_child().value(); }

} // namespace

// Earlier results are cleared first, so an answer refused by the parser leaves no installers from
// a previous call. The strings are copied out because the parsed document ends with this function.
void TUpdateInfo::LoadFromString(std::string_view aDocument) {
  fInstallers.clear();
  fUpdateText.clear();
  fHasUpdates = false;
  pugi::xml_document document;
  // The document type is parsed only to be refused: nothing it could
  // declare is ever expanded.
  const pugi::xml_parse_result parsed = document.load_buffer(
      aDocument.data(), aDocument.size(), pugi::parse_default | pugi::parse_doctype, pugi::encoding_utf8);
  if (!parsed)
    RaiseError(kInvalidFormat);
  for (const pugi::xml_node node : document.children())
    if (node.type() == pugi::node_doctype)
      RaiseError(kInvalidFormat);
  const pugi::xml_node root = document.document_element();
  if (std::string_view(root.name()) != "versioninfo")
    RaiseError(kInvalidFormat);
  const pugi::xml_attribute version = root.attribute("version");
  // The comparison is by text, not by number: "0.1" passes, "0.2" and "1.0" are refused.
  if (!version || std::string_view(version.value()) > kSupportedVersion)
    RaiseError(kUnsupportedFormat);

  const pugi::xml_node haveUpdate = root.child("haveupdate");
  const pugi::xml_node updateInfo = root.child("updateinfo");
  // Both elements must have content; an empty haveupdate or updateinfo element is refused like a
  // missing one.
  if (!haveUpdate.first_child() || !updateInfo.first_child())
    RaiseError(kInvalidFormat);
  // Only the exact text "true" counts; "True", "1" or surrounding blanks mean no update.
  fHasUpdates = FirstChildValue(haveUpdate) == "true";
  fUpdateText = std::string(Trim(FirstChildValue(updateInfo)));

  for (const pugi::xml_node installer : root.children("installer")) {
    const pugi::xml_attribute id = installer.attribute("id");
    const pugi::xml_attribute installerVersion = installer.attribute("version");
    const pugi::xml_node url = installer.child("url");
    const pugi::xml_node signature = installer.child("signature");
    // A half-read installer is dropped with the whole answer.
    if (!id || !installerVersion || !url || !signature) {
      fInstallers.clear();
      RaiseError(kInvalidFormat);
    }
    auto info = std::make_unique<TInstallerInfo>();
    // An id that is not a number becomes 0 instead of failing the whole answer.
    if (!TryStrToInt(id.value(), info->ID))
      info->ID = 0;
    info->Version = installerVersion.value();
    info->URL = FirstChildValue(url);
    info->Signature = FirstChildValue(signature);
    // The nocache element is optional: pugixml gives a null node for a missing child, whose value
    // reads as empty.
    info->NoCache = FirstChildValue(installer.child("nocache"));
    fInstallers.push_back(std::move(info));
  }
}

// Matches the installer's id, not its position in the list; with duplicate ids the first in
// document order wins. The result belongs to this object and dies with the next LoadFromString, so
// copy what must outlive it. Null when no id matches.
const TInstallerInfo* TUpdateInfo::GetInstallerInfo(std::int32_t aIndex) const {
  for (const auto& installer : fInstallers)
    if (installer->ID == aIndex)
      return installer.get();
  return nullptr;
}

// ---- registry ---------------------------------------------------------------

TUpdateRegistry::TUpdateRegistry(std::string_view aProductName) {
  try {
    fKey = platform::RegKey::Create(platform::HKEY_CURRENT_USER,
                                    SafeFormat(kKeyFormat, {std::string(aProductName)}));
  } catch (const std::exception&) {
    // Without the key every read gives its default and writes do nothing.
  }
}

std::string TUpdateRegistry::ReadString(std::string_view aName, std::string_view aDefault) const {
  try {
    // A value of another registry type counts as missing and gives the default.
    if (fKey.IsOpen())
      if (const auto value = fKey.TryReadValue(aName);
          value && (value->type == platform::REG_SZ || value->type == platform::REG_EXPAND_SZ))
        return value->AsString();
  } catch (const std::exception&) {
  }
  return std::string(aDefault);
}

void TUpdateRegistry::WriteString(std::string_view aName, std::string_view aValue) const {
  try {
    if (fKey.IsOpen())
      fKey.WriteString(aName, aValue);
  } catch (const std::exception&) {
  }
}

std::int32_t TUpdateRegistry::ReadInt(std::string_view aName, std::int32_t aDefault) const {
  try {
    if (fKey.IsOpen())
      if (const auto value = fKey.TryReadValue(aName); value && value->type == platform::REG_DWORD)
        return static_cast<std::int32_t>(value->AsDword());
  } catch (const std::exception&) {
  }
  return aDefault;
}

void TUpdateRegistry::WriteInt(std::string_view aName, std::int32_t aValue) const {
  try {
    // Negative numbers survive the unsigned storage: -1 is written as 4294967295 and ReadInt casts
    // it back to -1.
    if (fKey.IsOpen())
      fKey.WriteDword(aName, static_cast<std::uint32_t>(aValue));
  } catch (const std::exception&) {
  }
}

// "NULL" is the marker for a missing value, so a stored text "NULL" also counts as missing. The
// path does not affect the result: true can come with an empty path, which the caller must check
// itself.
bool TUpdateRegistry::GetUpdateInformation(std::string& aSignature, std::string& aVersion, std::string& aPath) const {
  aSignature = ReadString("Signature", "NULL");
  aVersion = ReadString("Version", "NULL");
  aPath = ReadString("Path", "");
  return aSignature != "NULL" && aVersion != "NULL";
}

void TUpdateRegistry::SetUpdateInformation(std::string_view aSignature, std::string_view aVersion,
                                           std::string_view aPath) const {
  WriteString("Signature", aSignature);
  WriteString("Version", aVersion);
  WriteString("Path", aPath);
}

// Signature and version stay recorded, so GetUpdateInformation can still return true afterwards,
// with an empty path.
void TUpdateRegistry::Reset() const { WriteString("Path", ""); }

} // namespace qv::dialogs
