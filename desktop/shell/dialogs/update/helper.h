#pragma once
// What the software update knows: the answer of the update endpoint (the
// version information document with its installers and its marked-up
// text) and the pending update recorded under the user's key
// "Software\Quorvane\Glyphwarden\Updates" ("Signature", "Version", "Path").
#include "foundation/utils/exceptions.h"
#include "platform/registry.h"

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace qv::dialogs {

QV_DECLARE_EXCEPTION(EUpdateInfoException, Exception);

// One installer the endpoint offers.
class TInstallerInfo {
public:
  std::int32_t ID = 0;
  std::string Version;
  std::string URL;
  std::string Signature;  // its SHA-256 digest, hexadecimal
  std::string NoCache;
};

// The version information document ("versioninfo", format version 0.1).
class TUpdateInfo : public TObjectEx {
  QV_OBJECT(TUpdateInfo, EUpdateInfoException)

public:
  // Replaces what was read before. Raises "Invalid versioninfo format" for
  // a document that is no such document (a document type declaration
  // included: none is read), "Unsupported versioninfo format" for a format
  // version that is missing or newer.
  void LoadFromString(std::string_view aDocument);

  // The installer whose ID is aIndex, or none.
  const TInstallerInfo* GetInstallerInfo(std::int32_t aIndex) const;
  const std::vector<std::unique_ptr<TInstallerInfo>>& Installers() const { return fInstallers; }
  const std::string& UpdateText() const { return fUpdateText; }
  bool HasUpdates() const { return fHasUpdates; }

private:
  std::vector<std::unique_ptr<TInstallerInfo>> fInstallers;
  std::string fUpdateText;
  bool fHasUpdates = false;
};

// The pending update in the registry; registry errors are swallowed
// (reads give their defaults).
class TUpdateRegistry {
public:
  static constexpr const char* kKeyFormat = "Software\\Quorvane\\%s\\Updates";

  // Opens (creating when missing) the key of the product.
  explicit TUpdateRegistry(std::string_view aProductName = "Glyphwarden");

  std::string ReadString(std::string_view aName, std::string_view aDefault) const;
  void WriteString(std::string_view aName, std::string_view aValue) const;
  std::int32_t ReadInt(std::string_view aName, std::int32_t aDefault) const;
  void WriteInt(std::string_view aName, std::int32_t aValue) const;

  // False when "Signature" or "Version" is missing.
  bool GetUpdateInformation(std::string& aSignature, std::string& aVersion, std::string& aPath) const;
  void SetUpdateInformation(std::string_view aSignature, std::string_view aVersion, std::string_view aPath) const;
  // Clears "Path".
  void Reset() const;

private:
  platform::RegKey fKey;
};

} // namespace qv::dialogs
