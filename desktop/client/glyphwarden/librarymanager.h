#pragma once
// The library folders' client: lists, adds, changes, removes and rescans
// the folders whose fonts the service indexes, and turns a folder into
// groups. Every request with a handler is answered with the whole folder
// list, handed to the handler on the GUI thread as entries.
#include "clientlib/fontlib/interfaces.h"
#include "desktop/client/gwmodule.h"
#include "desktop/client/requests.h"

#include <memory>
#include <string>
#include <vector>

class QPainter;
class QRect;
class QString;

namespace qv::desktop {

struct TResultField;

QV_DECLARE_EXCEPTION(EGlyphwardenLibraryManagerException, EGlyphwardenClientModuleException);

// Option bits of a library folder.
inline constexpr std::uint16_t kLibKeepInSync = 1;
inline constexpr std::uint16_t kLibRecursive = 2;
inline constexpr std::uint16_t kLibUserAccess = 4;
inline constexpr std::uint16_t kLibSmartInstall = 64;
inline constexpr std::uint16_t kLibInstallAfterSync = 128;
inline constexpr std::uint16_t kLibCreateGroups = 256;
inline constexpr std::uint16_t kLibRescanPending = 512;  // set by the service in the list

class TFontLibraryEntry : public TObjectEx {
public:
  std::uint32_t ID = 0;
  std::string Path;
  std::uint16_t Flags = 0;
  std::uint32_t Refreshed = 0;  // Unix seconds
  std::uint32_t Inserted = 0;
  std::uint32_t Modified = 0;
  std::uint32_t Interval = 0;  // minutes; 0: no periodic rescan

  // A row of the service's folder list.
  static std::unique_ptr<TFontLibraryEntry> CreateFromRow(const std::vector<TResultField>& aRow);
  // A one-row result set of id, path, flags and interval.
  std::string Serialize() const;
  void Assign(const TFontLibraryEntry& aSource) { *this = aSource; }
};

using TFontLibraryItemList = std::vector<std::unique_ptr<TFontLibraryEntry>>;

struct TLibraryManagerReadyParams : TReadyParms {
  TFontLibraryItemList ItemList;
};

using TLibraryManagerReadyCallBack = TMethod<TLibraryManagerReadyParams& /*aParms*/, bool& /*aAccepted*/>;

class TGlyphwardenLibraryManager : public TGlyphwardenClientModule {
  QV_OBJECT(TGlyphwardenLibraryManager, EGlyphwardenLibraryManagerException)

public:
  TGlyphwardenLibraryManager();
  ~TGlyphwardenLibraryManager() override;

  void Load(fontlib::IQVLMXClient* aClient) override;
  void Stop() override;
  void Unload() override;

  // Each returns the request id (0 when the module is not bound). An empty
  // handler sends all the same; the reply is dropped.
  std::uint32_t RequestLibrary(TLibraryManagerReadyCallBack aCallBack);
  std::uint32_t AddEntry(const TFontLibraryEntry& aEntry, TLibraryManagerReadyCallBack aCallBack);
  std::uint32_t RemoveEntry(std::uint32_t aEntryId, TLibraryManagerReadyCallBack aCallBack);
  std::uint32_t Refresh(std::uint32_t aEntryId, TLibraryManagerReadyCallBack aCallBack);
  std::uint32_t Refresh(const TFontLibraryEntry& aEntry, TLibraryManagerReadyCallBack aCallBack) {
    return Refresh(aEntry.ID, aCallBack);
  }
  std::uint32_t RefreshAll(TLibraryManagerReadyCallBack aCallBack);
  std::uint32_t ModifyEntry(const TFontLibraryEntry& aEntry, TLibraryManagerReadyCallBack aCallBack);
  // No reply.
  void ConvertToGroups(const TFontLibraryEntry& aEntry);
  void AbortRequests(TLibraryManagerReadyCallBack aCallBack) { fRequests.AbortRequests(aCallBack); }

  // Adds a folder kept in sync and indexed recursively; a path on no
  // supported drive shows an error box and sends nothing.
  void AddFolder(const std::string& aPath);

  std::size_t PendingRequests() const { return fRequests.PendingCount(); }

protected:
  void RaiseModuleError(const std::string& aMessage) const override;

private:
  using TRequests = TModuleRequests<TLibraryManagerReadyParams>;

  template <class F>
  std::uint32_t SendRequest(TLibraryManagerReadyCallBack aCallBack, F&& aCall);
  static void ReplyReady(void* aUserData, std::uint32_t aRequestId, const void* aData, std::uint32_t aSize);

  TRequests fRequests;
  fontlib::IFontLibLibraryManager* fLibManager = nullptr;
};

// Draws a tree node's caption with a right-aligned suffix (a count) into a
// cell: the suffix is kept when both fit, or always in a cell reaching past
// 150 pixels, where the caption is cut with an ellipsis instead.
void DrawLibraryEntryText(QPainter& aCanvas, const QString& aCaption, const QString& aSuffix, const QRect& aRect);

} // namespace qv::desktop
