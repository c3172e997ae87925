#pragma once
// Loading the client library at run time. TModuleLoader<Derived> keeps one
// loaded shared library and its bound entry points in class-level state, so
// the whole program shares one copy; TFontLibraryLoader is the client
// library's instance with its seven exports. Before a load and after an
// unload every entry point is a stub that raises "not loaded". No lock: the
// program loads and unloads on one thread while nothing calls the exports.
// Links no Qt, so the session proxy can carry it too.
#include "clientlib/fontlib/interfaces.h"
#include "foundation/utils/exceptions.h"

#include <string>

namespace qv::desktop {

QV_DECLARE_EXCEPTION(EModuleLoaderException, Exception);

// The codes that travel with a fatal error of the service or the client.
enum class TQVLMXErrorCode : std::uint8_t { ecUnknown = 0, ecDiskFull = 1 };
const char* QVLMXErrorCodeText(TQVLMXErrorCode aCode);

namespace detail {
// The raw handle functions, kept out of the header's includes.
void* OpenLibrary(const std::string& aPath, std::string& aError);
void CloseLibrary(void* aHandle);
void* FindSymbol(void* aHandle, const char* aName);
[[noreturn]] void RaiseNotLoaded();

template <class F>
struct TNotLoadedStub;
template <class R, class... A>
struct TNotLoadedStub<R (*)(A...)> {
  static R Call(A...) { RaiseNotLoaded(); }
};
} // namespace detail

template <class Derived>
class TModuleLoader : public TObjectEx {
  QV_OBJECT(TModuleLoader, EModuleLoaderException)

public:
  // Loads the library by path and binds its entry points. False when it
  // cannot be loaded (logged) or an entry point is missing; in the latter
  // case the library stays loaded. Raises when a library is loaded already.
  static bool LoadLibrary(const std::string& aPath) {
    if (sHandle != nullptr)
      RaiseError("Library has already been loaded!");
    std::string error;
    sHandle = detail::OpenLibrary(aPath, error);
    if (sHandle == nullptr) {
      LogError("LoadLibrary %s failed: [%s]", {aPath, error});
      return false;
    }
    try {
      Initialize();
      return true;
    } catch (...) {
      return false;
    }
  }

  // Releases the library and puts the stubs back; nothing without one.
  static void UnLoadLibrary() {
    if (sHandle == nullptr)
      return;
    void* handle = sHandle;
    sHandle = nullptr;
    // Stubs first: nothing may point into the library once it is gone.
    Initialize();
    detail::CloseLibrary(handle);
  }

  static void Initialize() { Derived::BindEntryPoints(); }
  static bool Loaded() { return sHandle != nullptr; }

protected:
  // Binds one entry point by name, or the stub when nothing is loaded.
  template <class F>
  static void LoadMethod(F& aPointer, const char* aName) {
    if (sHandle == nullptr) {
      aPointer = &detail::TNotLoadedStub<F>::Call;
      return;
    }
    void* address = detail::FindSymbol(sHandle, aName);
    if (address == nullptr)
      RaiseError("LoadMethod: Failed to find entrypoint for \"%s\"", {aName});
    aPointer = reinterpret_cast<F>(address);
  }

private:
  static inline void* sHandle = nullptr;
};

class TFontLibraryLoader : public TModuleLoader<TFontLibraryLoader> {
public:
  // The library from the program's own folder, by absolute path: never
  // found through the search path, so no other copy can stand in for it.
  static bool SmartLoad();
  static std::string DefaultLibraryPath();

  static void BindEntryPoints();

  // Every entry point starts as the not-loaded stub, so one a failed load
  // never reached raises instead of jumping to nowhere.

  static inline fontlib::TGetClientInterface GetClientInterface = &detail::TNotLoadedStub<fontlib::TGetClientInterface>::Call;
  static inline fontlib::TFinalizeLibrary FinalizeLibrary = &detail::TNotLoadedStub<fontlib::TFinalizeLibrary>::Call;
  static inline fontlib::TIsServiceInstalled IsServiceInstalled = &detail::TNotLoadedStub<fontlib::TIsServiceInstalled>::Call;
  static inline fontlib::TIsServiceRunning IsServiceRunning = &detail::TNotLoadedStub<fontlib::TIsServiceRunning>::Call;
  static inline fontlib::TIsProxyRunning IsProxyRunning = &detail::TNotLoadedStub<fontlib::TIsProxyRunning>::Call;
  static inline fontlib::TIsProxyConnected IsProxyConnected = &detail::TNotLoadedStub<fontlib::TIsProxyConnected>::Call;
  static inline fontlib::TStartProxy StartProxy = &detail::TNotLoadedStub<fontlib::TStartProxy>::Call;
};

} // namespace qv::desktop
