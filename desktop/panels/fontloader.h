#pragma once
// The layout preview's font loader: a thread of its own reads a copy of the
// selected font's bytes into the program's font model (read-only import,
// glyph names left as the file has them) and hands the result to the GUI
// thread through Synchronize. The loader owns its container until the
// receiver takes it (OwnsFont false); a container that failed to import is
// handed to the deferred-free collector and none is delivered. A loader
// whose font is no longer wanted is never waited for on the GUI thread: its
// OnLoaded is cleared and it goes to the deferred-free collector, whose
// thread frees it (terminate, wait, free the container it still owns).
#include "foundation/threading/threadex.h"

#include <functional>
#include <memory>
#include <string_view>

namespace qv {
class TMemoryStream;
class TStream;
}
namespace qv::fontengine {
class TFontContainer;
}

namespace qv::desktop {

class TFontLoader : public TThreadEx {
  QV_OBJECT(TFontLoader, EThreadExException)

public:
  using TOnLoaded = std::function<void(TFontLoader& aLoader)>;

  // Created blocked; Start runs the import.
  TFontLoader();
  ~TFontLoader() override;

  // Copies the whole stream, from its start, into the loader's own stream.
  void InitStream(TStream& aStream);
  void InitStream(std::string_view aBytes);

  // Set before Start; runs on the GUI thread.
  TOnLoaded OnLoaded;
  bool OwnsFont() const { return fOwnsFont; }
  // None until the import ended, and none when it failed.
  fontengine::TFontContainer* FontContainer() const { return fFontContainer.get(); }
  // The loader's own copy of the font bytes.
  std::string_view Bytes() const;
  // Takes the container over (OwnsFont false from then on).
  std::unique_ptr<fontengine::TFontContainer> TakeFontContainer();

  // Runs on the loader thread before an import (aDone false) and after its
  // result was handed back or dropped (aDone true); a loader stopped before
  // it began calls neither. Tests slow an import down and see it end here.
  using TImportHook = std::function<void(TFontLoader& aLoader, bool aDone)>;
  static void SetImportHook(TImportHook aHook);

protected:
  void Execute() override;

private:
  static TImportHook ImportHook();
  void Load();
  void DoLoaded();

  bool fOwnsFont = true;
  std::unique_ptr<TMemoryStream> fMemoryStream;
  std::unique_ptr<fontengine::TFontContainer> fFontContainer;
};

} // namespace qv::desktop
