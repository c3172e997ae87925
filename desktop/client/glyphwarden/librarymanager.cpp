/*
 * Converts library folders to and from the service's row format, sends the folder requests and
 * draws a folder's caption in the tree. Outgoing entries are written by
 * TFontLibraryEntry::Serialize; in replies ReplyReady builds one entry per row with CreateFromRow.
 * Requests that expect an answer go through SendRequest and fRequests, while ConvertToGroups calls
 * the interface directly. Load has to bind fLibManager before anything is sent.
 */
#include "desktop/client/glyphwarden/librarymanager.h"

#include "desktop/client/fontlibapi/librarymanager.h"
#include "desktop/client/utils/resultrows.h"
#include "desktop/client/utils/shellservices.h"
#include "foundation/debug/logging.h"
#include "foundation/utils/serialization.h"

#include <QFontMetrics>
#include <QPainter>
#include <QRect>
#include <QString>

namespace qv::desktop {

namespace {
std::uint32_t SizeOf(const std::string& aData) { return static_cast<std::uint32_t>(aData.size()); }
} // namespace

// Columns are taken by position, so a change of their order in the service's list must be followed
// here. Columns 3 and 7 are not used.
std::unique_ptr<TFontLibraryEntry> TFontLibraryEntry::CreateFromRow(const std::vector<TResultField>& aRow) {
  auto entry = std::make_unique<TFontLibraryEntry>();
  // A missing column reads as 0 instead of going past the end. A row of five fields still fills
  // ID, Path, Flags and Refreshed, and leaves Inserted, Modified and Interval at 0.
  const auto number = [&](std::size_t aColumn) -> std::int64_t { return aColumn < aRow.size() ? aRow[aColumn].Int : 0; };
  entry->ID = static_cast<std::uint32_t>(number(0));
  if (aRow.size() > 1)
    entry->Path = aRow[1].Text;
  entry->Flags = static_cast<std::uint16_t>(number(2));
  entry->Refreshed = static_cast<std::uint32_t>(number(4));
  entry->Inserted = static_cast<std::uint32_t>(number(5));
  entry->Modified = static_cast<std::uint32_t>(number(6));
  entry->Interval = static_cast<std::uint32_t>(number(8));
  return entry;
}

std::string TFontLibraryEntry::Serialize() const {
  TBinarySerializer writer;
  // Four columns and one row. Both counts must agree with what follows: the four names, then the
  // four values in the same order. A new field needs a change in all three places.
  writer.WriteShortInt(4);
  writer.WriteShortInt(1);
  for (const char* name : {"id", "path", "flags", "interval"})
    writer.WriteString(std::string_view(name));
  writer.WriteCardinal(ID);
  writer.WriteString(std::string_view(Path));
  writer.WriteCardinal(Flags);
  writer.WriteCardinal(Interval);
  return writer.AsRawByteString();
}

TGlyphwardenLibraryManager::TGlyphwardenLibraryManager()
    : fRequests("View ready that was not requested??",
                [](const std::string& aMessage) { throw EGlyphwardenLibraryManagerException(aMessage); }) {}

TGlyphwardenLibraryManager::~TGlyphwardenLibraryManager() {
  // Requests are abandoned while the interface is still held, then the interface is released.
  fRequests.AbortAllRequests();
  ReleaseFeature(fLibManager);
}

void TGlyphwardenLibraryManager::RaiseModuleError(const std::string& aMessage) const {
  throw EGlyphwardenLibraryManagerException(aMessage);
}

void TGlyphwardenLibraryManager::Load(fontlib::IQVLMXClient* aClient) {
  BindFeature(aClient, fontlib::kFeatureLibraryManager, fLibManager);
}

void TGlyphwardenLibraryManager::Stop() { fRequests.AbortAllRequests(); }

void TGlyphwardenLibraryManager::Unload() { ReleaseFeature(fLibManager); }

template <class F>
std::uint32_t TGlyphwardenLibraryManager::SendRequest(TLibraryManagerReadyCallBack aCallBack, F&& aCall) {
  if (fLibManager == nullptr)
    return 0;
  // The interface is handed to aCall only here, after the null check, so the request lambdas need
  // no check of their own.
  return fRequests.Send(aCallBack, [&] { return static_cast<std::uint32_t>(aCall(fLibManager)); });
}

std::uint32_t TGlyphwardenLibraryManager::RequestLibrary(TLibraryManagerReadyCallBack aCallBack) {
  return SendRequest(aCallBack, [&](fontlib::IFontLibLibraryManager* aIntf) { return aIntf->IRequestList(&ReplyReady, this); });
}

std::uint32_t TGlyphwardenLibraryManager::AddEntry(const TFontLibraryEntry& aEntry,
                                                   TLibraryManagerReadyCallBack aCallBack) {
  const std::string data = aEntry.Serialize();
  return SendRequest(aCallBack, [&](fontlib::IFontLibLibraryManager* aIntf) {
    return aIntf->IAddEntry(&ReplyReady, this, data.data(), SizeOf(data));
  });
}

std::uint32_t TGlyphwardenLibraryManager::RemoveEntry(std::uint32_t aEntryId, TLibraryManagerReadyCallBack aCallBack) {
  return SendRequest(aCallBack,
                     [&](fontlib::IFontLibLibraryManager* aIntf) { return aIntf->IRemoveEntry(&ReplyReady, this, aEntryId); });
}

std::uint32_t TGlyphwardenLibraryManager::Refresh(std::uint32_t aEntryId, TLibraryManagerReadyCallBack aCallBack) {
  return SendRequest(aCallBack,
                     [&](fontlib::IFontLibLibraryManager* aIntf) { return aIntf->IRefresh(&ReplyReady, this, aEntryId); });
}

std::uint32_t TGlyphwardenLibraryManager::RefreshAll(TLibraryManagerReadyCallBack aCallBack) {
  return SendRequest(aCallBack, [&](fontlib::IFontLibLibraryManager* aIntf) { return aIntf->IRefreshAll(&ReplyReady, this); });
}

std::uint32_t TGlyphwardenLibraryManager::ModifyEntry(const TFontLibraryEntry& aEntry,
                                                      TLibraryManagerReadyCallBack aCallBack) {
  // Only id, path, flags and interval go out, so changes a caller makes to Refreshed, Inserted or
  // Modified have no effect on the service.
  const std::string data = aEntry.Serialize();
  return SendRequest(aCallBack, [&](fontlib::IFontLibLibraryManager* aIntf) {
    return aIntf->IModifyEntry(&ReplyReady, this, data.data(), SizeOf(data));
  });
}

void TGlyphwardenLibraryManager::ConvertToGroups(const TFontLibraryEntry& aEntry) {
  // This bypasses fRequests: there is no id, nothing is counted as pending and AbortRequests
  // cannot reach it.
  if (fLibManager != nullptr)
    fLibManager->IConvertToGroups(aEntry.ID);
}

void TGlyphwardenLibraryManager::AddFolder(const std::string& aPath) {
  const std::uint32_t type = GetDriveTypeEx(aPath);
  // The range test relies on the supported drive types lying between dtRemovable and dtRamDisk; a
  // type value below or above is refused before any entry is made.
  if (type < dtRemovable || type > dtRamDisk) {
    ShowMessageBox("The selected path is not located on a supported drive.", TMessageIcon::Error);
    return;
  }
  TFontLibraryEntry entry;
  entry.Path = aPath;
  entry.Flags = kLibKeepInSync | kLibRecursive;
  // ID and Interval keep their default 0, so the folder gets no periodic rescan.
  AddEntry(entry, {});
}

void TGlyphwardenLibraryManager::ReplyReady(void* aUserData, std::uint32_t aRequestId, const void* aData,
                                            std::uint32_t aSize) {
  auto* self = static_cast<TGlyphwardenLibraryManager*>(aUserData);
  self->fRequests.Reply(aRequestId, [&](TLibraryManagerReadyParams& aParms) {
    try {
      for (const auto& row : ReadResultRows(aData, aSize).Rows)
        aParms.ItemList.push_back(TFontLibraryEntry::CreateFromRow(row));
    } catch (const Exception& e) {
      // A throw can come after some rows were already converted. Clearing them gives the handler
      // either the whole list or none of it.
      aParms.ItemList.clear();
      TLogCollector::LogError("Modules.LibraryManager: the folder list could not be read: %s", {e.Message()});
    }
  });
}

namespace {

// Text that fits the width comes back from elidedText unchanged, so short captions get no
// ellipsis.
void DrawElided(QPainter& aCanvas, const QString& aText, const QRect& aRect, Qt::Alignment aAlignment) {
  // Single line, vertically centred, cut at the end; QPainter never treats
  // '&' as a mnemonic unless asked to.
  const QString shown = aCanvas.fontMetrics().elidedText(aText, Qt::ElideRight, aRect.width());
  aCanvas.drawText(aRect, static_cast<int>(aAlignment | Qt::AlignVCenter | Qt::TextSingleLine), shown);
}

} // namespace

// Widths are measured with the painter's current font, so the caller must set the font first.
// Example: a cell from 10 with width 100 has its right edge at 110. A caption of 60 and a suffix
// of 20 give 60 + 20 + 10 + 8 = 98, below 110, so both are drawn. A caption of 75 gives 113, and
// the suffix is left out.
void DrawLibraryEntryText(QPainter& aCanvas, const QString& aCaption, const QString& aSuffix, const QRect& aRect) {
  constexpr int kSuffixGap = 8;
  constexpr int kSuffixMargin = 2;
  constexpr int kAlwaysSuffixRight = 150;
  aCanvas.setBackgroundMode(Qt::TransparentMode);
  const QFontMetrics metrics = aCanvas.fontMetrics();
  const int suffixWidth = metrics.horizontalAdvance(aSuffix);
  // QRect's right() is the last pixel inside; the cell's right edge is one past it.
  const int right = aRect.left() + aRect.width();
  QRect captionRect = aRect;
  // The second test looks at the position of the right edge, not at the cell's width: a cell from
  // 100 to 160 is only 60 wide and still keeps its suffix.
  if (metrics.horizontalAdvance(aCaption) + suffixWidth + aRect.left() + kSuffixGap < right ||
      right > kAlwaysSuffixRight) {
    // Both corners are inclusive pixels. In the example above the suffix runs from 82 to 107,
    // which is 26 pixels for a text of 20, so it is not elided.
    const QRect suffixRect(QPoint(right - suffixWidth - kSuffixGap, aRect.top()),
                           QPoint(right - kSuffixMargin - 1, aRect.bottom()));
    DrawElided(aCanvas, aSuffix, suffixRect, Qt::AlignRight);
    // The caption ends on the pixel before the suffix, 81 in the example, so the two never
    // overlap. Without a suffix it keeps the full cell.
    captionRect.setRight(right - suffixWidth - kSuffixGap - 1);
  }
  DrawElided(aCanvas, aCaption, captionRect, Qt::AlignLeft);
}

} // namespace qv::desktop
