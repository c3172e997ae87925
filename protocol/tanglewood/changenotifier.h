#pragma once
// Per-font change records that the service sends its clients: which font
// changed and how (availability, installed and loaded state, foundry,
// rating, group, tags, note, stored resources). One record describes one
// change: every setter overwrites the field selector, so the last setter
// decides what is sent. A list travels in the tagged serialised form; the
// field ordinals are part of the wire format.
#include "foundation/utils/exceptions.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace qv {

enum TChangeNotificationField : uint8_t {
  nfUnknown = 0,
  nfAvailable = 1,
  nfInstalled = 2,
  nfLoaded = 3,
  nfInstalledLoaded = 4,
  nfFoundry = 5,
  nfRating = 6,
  nfGrouped = 7,
  nfTags = 8,
  nfComment = 9,
  nfResources = 10,
};

class TChangeNotification : public TObjectEx {
public:
  explicit TChangeNotification(int32_t aFontId) : fFontId(aFontId) {}

  int32_t FontId() const { return fFontId; }
  TChangeNotificationField Field() const { return fField; }
  bool Available() const { return fBool1; }
  bool Installed() const { return fBool1; }
  bool Grouped() const { return fBool1; }
  bool Loaded() const { return fField == nfInstalledLoaded ? fBool2 : fBool1; }
  int32_t Rating() const { return fInt1; }
  int32_t FoundryId() const { return fInt1; }
  // UTF-8 inside the programs; UTF-16LE on the wire.
  const std::string& Foundry() const { return fString1; }
  const std::string& Tags() const { return fString1; }
  const std::string& Comment() const { return fString1; }

  void SetAvailable(bool aValue) { SetBool(nfAvailable, aValue); }
  void SetInstalled(bool aValue) { SetBool(nfInstalled, aValue); }
  void SetLoaded(bool aValue) { SetBool(nfLoaded, aValue); }
  // Always true, whatever is written.
  void SetGrouped(bool) { SetBool(nfGrouped, true); }
  void SetRating(int32_t aValue) {
    fField = nfRating;
    fInt1 = aValue;
  }
  void SetTags(std::string aValue) {
    fField = nfTags;
    fString1 = std::move(aValue);
  }
  void SetComment(std::string aValue) {
    fField = nfComment;
    fString1 = std::move(aValue);
  }
  void SetInstalledLoaded(bool aInstalled, bool aLoaded) {
    fField = nfInstalledLoaded;
    fBool1 = aInstalled;
    fBool2 = aLoaded;
  }
  void SetFoundry(int32_t aFoundryId, std::string aName) {
    fField = nfFoundry;
    fInt1 = aFoundryId;
    fString1 = std::move(aName);
  }
  void SetResources() { fField = nfResources; }

private:
  void SetBool(TChangeNotificationField aField, bool aValue) {
    fField = aField;
    fBool1 = aValue;
  }

  int32_t fFontId;
  TChangeNotificationField fField = nfUnknown;
  bool fBool1 = false;
  bool fBool2 = false;
  int32_t fInt1 = 0;
  std::string fString1;
};

// Owns its records.
class TChangeNotificationList : public TObjectEx {
public:
  TChangeNotification& Add(int32_t aFontId);
  void Add(std::unique_ptr<TChangeNotification> aItem) { fItems.push_back(std::move(aItem)); }
  std::size_t Count() const { return fItems.size(); }
  TChangeNotification& Items(std::size_t aIndex) const { return *fItems.at(aIndex); }
  void Clear() { fItems.clear(); }

  // The raw bytes of the tagged form.
  std::string Serialize() const;
  // Appends the records of aSize bytes at aData. A malformed or short blob
  // raises the reader's error; the records decoded before it stay.
  void DeSerialize(const void* aData, std::size_t aSize);

private:
  std::vector<std::unique_ptr<TChangeNotification>> fItems;
};

} // namespace qv
