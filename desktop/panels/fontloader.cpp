/*
 * Imports one font on a worker thread from bytes held in its own memory stream. InitStream appends
 * to that stream and must be finished before the thread starts, since Load rewinds and reads it
 * without a lock. Load builds the container in a local variable, moves it into fFontContainer only
 * after a complete import, then runs DoLoaded through Synchronize unless the thread was told to
 * stop. The import hook is shared by all loaders and sits behind gHookLock.
 */
#include "desktop/panels/fontloader.h"

#include "fontengine/import/opentypeimporter.h"
#include "fontengine/model/fontcontainer.h"
#include "foundation/rtl/stream.h"
#include "foundation/utils/garbagecollector.h"

#include <algorithm>
#include <mutex>
#include <vector>

namespace qv::desktop {

namespace {
constexpr int64_t kCopyPiece = 1024 * 1024;
}

TFontLoader::TFontLoader() : TThreadEx("TFontLoader", true), fMemoryStream(std::make_unique<TMemoryStream>()) {}

TFontLoader::~TFontLoader() {
  // The body uses the stream and the container: it ends before they go.
  Shutdown();
}

void TFontLoader::InitStream(TStream& aStream) {
  aStream.SetPosition(0);
  std::vector<char> piece(static_cast<std::size_t>(kCopyPiece));
  for (;;) {
    const int64_t read = aStream.Read(piece.data(), kCopyPiece);
    if (read <= 0)
      break;
    fMemoryStream->WriteBuffer(piece.data(), read);
  }
}

void TFontLoader::InitStream(std::string_view aBytes) {
  // A view of 2.5 MiB goes in as pieces of 1, 1 and 0.5 MiB; an empty one writes nothing.
  for (std::size_t at = 0; at < aBytes.size(); at += static_cast<std::size_t>(kCopyPiece)) {
    const std::size_t count = std::min(aBytes.size() - at, static_cast<std::size_t>(kCopyPiece));
    fMemoryStream->WriteBuffer(aBytes.data() + at, static_cast<int64_t>(count));
  }
}

std::string_view TFontLoader::Bytes() const {
  return {reinterpret_cast<const char*>(fMemoryStream->Memory()), static_cast<std::size_t>(fMemoryStream->Size())};
}

std::unique_ptr<fontengine::TFontContainer> TFontLoader::TakeFontContainer() {
  fOwnsFont = false;
  return std::move(fFontContainer);
}

namespace {
std::mutex gHookLock;
TFontLoader::TImportHook& Hook() {
  static TFontLoader::TImportHook hook;
  return hook;
}
} // namespace

void TFontLoader::SetImportHook(TImportHook aHook) {
  std::lock_guard lock(gHookLock);
  Hook() = std::move(aHook);
}

// Returns a copy, so the hook runs after the lock is released: a slow hook holds up no other
// loader, and it may call SetImportHook itself.
TFontLoader::TImportHook TFontLoader::ImportHook() {
  std::lock_guard lock(gHookLock);
  return Hook();
}

void TFontLoader::Execute() {
  if (CheckTerminated())
    return;
  Load();
  if (const TImportHook hook = ImportHook())
    hook(*this, true);
}

void TFontLoader::Load() {
  auto container = std::make_unique<fontengine::TFontContainer>();
  try {
    if (const TImportHook hook = ImportHook())
      hook(*this, false);
    fMemoryStream->SetPosition(0);
    container->BeginUpdate();
    try {
      fontengine::TOpenTypeImporter importer(*container);
      importer.IsReadOnly = true;
      importer.FixGlyphNames = fontengine::fgnNever;
      importer.ImportFromStream(*fMemoryStream, fontengine::TImportContext::Normal);
    } catch (...) {
      // BeginUpdate needs its EndUpdate on this path too, before the outer catch gives the
      // half-filled container away.
      container->EndUpdate();
      throw;
    }
    container->EndUpdate();
    fFontContainer = std::move(container);
  } catch (const std::exception&) {
    // Invalid or cut font data: no container, and no message box.
    TGarbageCollector::Collect(std::move(container));
  }
  if (!CheckTerminated())
    Synchronize("DoLoaded", [this] { DoLoaded(); });
}

void TFontLoader::DoLoaded() {
  if (OnLoaded)
    OnLoaded(*this);
}

} // namespace qv::desktop
