#pragma once
// The vocabulary of font operations that the service and the client library
// share: what an operation is, how a request names its fonts, the steps of
// one work item and how an item ended.
#include <cstdint>
#include <initializer_list>
#include <string_view>

namespace qv {

// The result of one work item.
enum TWorkItemStatus : std::uint32_t {
  ifsProcessing = 0,
  ifsSucceeded = 1,
  ifsInstallFailed = 2,
  ifsUninstallFailed = 3,
  ifsLoadFailed = 4,
  ifsUnloadFailed = 5,
  ifsSysProtected = 6,
  ifsUserProtected = 7,
  ifsAlreadyExists = 8,
  ifsNotAvailable = 9,
  ifsNotFound = 10,
  ifsSimilarInstalled = 11,
  ifsDeleteAccessDenied = 12,
  ifsDeleteStillActive = 13,
  ifsDeleteUnknown = 14,
  ifsSimilarLoaded = 15,
  ifsIgnoreSameCollection = 16,
  // 17 and 18 are never produced.
  ifsMoveUnknown = 19,
  ifsCopyUnknown = 20,
  ifsNoClientAvailable = 21,
};

// "Succeeded", "Installation failed", ...; "Unknown" above 21.
std::string_view WorkItemStatusText(std::uint32_t aStatus);

// The steps of an item; TFontOperationFlags holds bit n for flag n.
enum TFontOperationFlag : std::uint32_t {
  fifAddToRegistry = 0,
  fifResFromVault = 1,
  fifResAddedToDb = 2,
  fifDelFromRegistryByName = 3,
  fifDelFromRegistryByFile = 4,
  fifLoad = 5,
  fifUnload = 6,
  fifAddToCache = 7,
  fifDelFromCache = 8,
  fifAddToIgnoreList = 9,
  fifDeleteCollectionFromDB = 10,
  fifDeleteFromDisk = 11,
  fifDeleteFromDiskUser = 12,
  fifDeleteResourceFromDB = 13,
  fifSaveResource = 14,
  fifDeleteFromDiskIfInstallFails = 15,
};

class TFontOperationFlags {
public:
  constexpr TFontOperationFlags() = default;
  constexpr explicit TFontOperationFlags(std::uint16_t aBits) : fBits(aBits) {}
  constexpr TFontOperationFlags(std::initializer_list<TFontOperationFlag> aFlags) {
    for (TFontOperationFlag f : aFlags)
      Include(f);
  }

  constexpr bool Has(TFontOperationFlag aFlag) const { return (fBits >> aFlag) & 1u; }
  constexpr void Include(TFontOperationFlag aFlag) { fBits = static_cast<std::uint16_t>(fBits | (1u << aFlag)); }
  constexpr void Exclude(TFontOperationFlag aFlag) { fBits = static_cast<std::uint16_t>(fBits & ~(1u << aFlag)); }
  constexpr void Clear() { fBits = 0; }
  constexpr bool Empty() const { return fBits == 0; }
  constexpr std::uint16_t Bits() const { return fBits; }
  constexpr TFontOperationFlags& operator|=(TFontOperationFlags aOther) {
    fBits = static_cast<std::uint16_t>(fBits | aOther.fBits);
    return *this;
  }
  constexpr bool operator==(const TFontOperationFlags&) const = default;

private:
  std::uint16_t fBits = 0;
};

// What a request asks for.
enum TFontOperation : std::uint32_t {
  foInstall = 0,
  foInstallSmart = 1,
  foLoad = 2,
  foLoadTemp = 3,
  foUninstall = 4,
  foIgnoreFromGW = 5,
  foDeleteFromFS = 6,
  foDeleteFromGW = 7,
  foDeleteFromAll = 8,
  foDeleteSelRes = 9,
  foDeleteSelResRec = 10,
  foRegistryFix = 11,
  foRemoveErrRes = 12,
  foMoveFonts = 13,
  foMoveFontsRec = 14,
  foCopyFonts = 15,
  foRemoveFromGroup = 16,
  foRemoveFromGroupRec = 17,
};

// The name an operation is stored under for error reports ("install", ...).
std::string_view FontOperationReportName(std::uint32_t aOperation);

// How a request names its fonts (the same ordinals serve the wire's
// TFontOperatorPacketDataType and the service's TFontOperatorItemType).
enum TFontOperatorPacketDataType : std::uint8_t {
  dtFontIds = 0,
  dtPostScriptNames = 1,
  dtGroupIds = 2,
  dtGroupNames = 3,
  dtRegIssueIds = 4,
  dtResErrIds = 5,
  dtCollectionIds = 6,
  dtGroupAndFonts = 7,
  dtGroupsAndFonts = 8,
};
inline constexpr std::uint8_t kMaxFontOperatorDataType = dtGroupsAndFonts;

} // namespace qv
