/*
 * Turns a font selection into a private clip and back. Copy and cut add their trailer to a copy of
 * the caller's list and hand it to PutOnClipboard; paste reads the last item first, since it
 * decides how much trailer to strip. No clip is kept in the object: the state is the system
 * clipboard's, and the unit function at the end only makes and frees the instance.
 */
#include "desktop/shell/glyphwarden/clipboard.h"

#include "desktop/panels/fontviews.h"
#include "foundation/utils/initializer.h"

#include <QByteArray>
#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>

#include <string>

namespace qv::glyphwarden {

namespace {

// The full trailer of a cut: group id, Recursive, KeepInSync, operation.
constexpr std::size_t kCutTrailer = 4;

void PutOnClipboard(const TCardinalList& aItems) {
  QClipboard* clipboard = QGuiApplication::clipboard();
  if (clipboard == nullptr)
    DOZ4OvidAvura::RaiseError("No clipboard in this process");
  const std::string bytes = aItems.Serialize();
  auto* data = new QMimeData;
  data->setData(kGroupClipMimeType, QByteArray(bytes.data(), static_cast<qsizetype>(bytes.size())));
  // The clipboard takes ownership of data, so it is not deleted here.
  clipboard->setMimeData(data);
}

} // namespace

void DOZ4OvidAvura::CopyGroupFonts(const TCardinalList& aFontList) {
  TCardinalList items(aFontList);
  items.Add(kGroupClipCopy);
  PutOnClipboard(items);
}

void DOZ4OvidAvura::CutGroupFonts(const TCardinalList& aFontList, const desktop::TGroupViewData& aCurrent) {
  TCardinalList items(aFontList);
  // Paste reads the trailer by position from the end, so this order is fixed. Fonts 5 and 9 cut
  // from group 12, recursive and not in sync, give 5, 9, 12, 1, 0, 1.
  items.Add(aCurrent.GroupId);
  items.Add(aCurrent.Recursive ? 1 : 0);
  items.Add(aCurrent.KeepInSync ? 1 : 0);
  items.Add(kGroupClipCut);
  PutOnClipboard(items);
}

void DOZ4OvidAvura::PasteGetGroupFonts(TCardinalList& aFontList, std::uint8_t& aAction,
                                       desktop::TGroupViewData& aSourceGroup) {
  aSourceGroup = desktop::TGroupViewData{};
  const QClipboard* clipboard = QGuiApplication::clipboard();
  const QMimeData* data = clipboard != nullptr ? clipboard->mimeData() : nullptr;
  if (data == nullptr || !data->hasFormat(kGroupClipMimeType))
    return;
  const QByteArray bytes = data->data(kGroupClipMimeType);
  TCardinalList items;
  const bool read = items.DeSerialize(bytes.constData(), static_cast<std::size_t>(bytes.size()));
  // The checks come first because back() on an empty list is undefined.
  const std::uint8_t action = read && !items.empty() ? static_cast<std::uint8_t>(items.back() & 0xFF) : 0;
  // A clip whose trailer is missing would take its group from before the
  // list: nothing of it is pasted.
  if (!read || items.empty() || (action == kGroupClipCut && items.size() < kCutTrailer)) {
    aFontList.clear();
    aAction = 0;
    return;
  }
  aAction = action;
  if (action == kGroupClipCut) {
    const std::size_t n = items.size();
    // For the six items 5, 9, 12, 1, 0, 1 the group id is at index 2 and the flags at 3 and 4;
    // cutting to 2 items leaves fonts 5 and 9.
    aSourceGroup.GroupId = items[n - 4];
    aSourceGroup.Recursive = items[n - 3] != 0;
    aSourceGroup.KeepInSync = items[n - 2] != 0;
    items.resize(n - kCutTrailer);
  } else if (action == kGroupClipCopy) {
    items.pop_back();
  }
  aFontList = std::move(items);
}

// Looks at the format only, not the contents, so a clip found here may still paste nothing.
bool DOZ4OvidAvura::HasGroupFonts() {
  const QClipboard* clipboard = QGuiApplication::clipboard();
  const QMimeData* data = clipboard != nullptr ? clipboard->mimeData() : nullptr;
  return data != nullptr && data->hasFormat(kGroupClipMimeType);
}

namespace {

void GroupClipboardUnit(TInitializerEvent aEvent) {
  switch (aEvent) {
    case ieRegister: TUnitInitializer::Register(GroupClipboardUnit, 7); break;
    case ieInitialize: TGroupClipboardSingleton::Instance(); break;
    case ieFinalize:
      // Asking first avoids touching an instance that was never made or is already gone.
      if (TGroupClipboardSingleton::HasInstance())
        TGroupClipboardSingleton::FreeInstance();
      break;
  }
}

} // namespace

void RegisterGroupClipboardUnit() { GroupClipboardUnit(ieRegister); }

} // namespace qv::glyphwarden
