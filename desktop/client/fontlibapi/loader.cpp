/*
 * Opens and releases the client library through the dynamic loader and names its entry points.
 * SmartLoad builds a path from the executable's folder and passes it to LoadLibrary, which opens
 * the file and calls back BindEntryPoints. The unit hook unloads at finalization.
 */
#include "desktop/client/fontlibapi/loader.h"

#include "foundation/utils/initializer.h"

#include <dlfcn.h>
#include <unistd.h>

#include <climits>

namespace qv::desktop {

const char* QVLMXErrorCodeText(TQVLMXErrorCode aCode) {
  static const char* const kTexts[] = {"Unknown", "Disk full"};
  // A code past the table, say 2, reads as "Unknown" instead of indexing out of bounds.
  const auto index = static_cast<std::size_t>(aCode);
  return index < std::size(kTexts) ? kTexts[index] : kTexts[0];
}

namespace detail {

void* OpenLibrary(const std::string& aPath, std::string& aError) {
  // RTLD_NOW makes unresolved functions fail here, not at their first call; RTLD_LOCAL keeps the
  // library's symbols from resolving references in libraries loaded later.
  void* handle = ::dlopen(aPath.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    const char* error = ::dlerror();
    aError = error != nullptr ? error : "unknown error";
  }
  return handle;
}

void CloseLibrary(void* aHandle) { ::dlclose(aHandle); }

void* FindSymbol(void* aHandle, const char* aName) { return ::dlsym(aHandle, aName); }

void RaiseNotLoaded() { throw EModuleLoaderException(": Module not loaded, call .LoadModule first"); }

} // namespace detail

std::string TFontLibraryLoader::DefaultLibraryPath() {
  char buffer[PATH_MAX];
  // readlink adds no terminator, so the returned length marks the end of the text.
  const ssize_t length = ::readlink("/proc/self/exe", buffer, sizeof(buffer) - 1);
  std::string folder;
  if (length > 0) {
    folder.assign(buffer, static_cast<std::size_t>(length));
    // Keeps the final slash: /opt/app/run becomes /opt/app/, ready for the file name.
    folder.erase(folder.rfind('/') + 1);
  }
  return folder + fontlib::kLibraryFileName;
}

bool TFontLibraryLoader::SmartLoad() { return LoadLibrary(DefaultLibraryPath()); }

// Runs on load and unload alike: without a handle, LoadMethod puts the stubs back. The first
// missing name raises, so the pointers after it keep their stubs.
void TFontLibraryLoader::BindEntryPoints() {
  LoadMethod(GetClientInterface, "GetClientInterface");
  LoadMethod(FinalizeLibrary, "FinalizeLibrary");
  LoadMethod(IsServiceInstalled, "IsServiceInstalled");
  LoadMethod(IsServiceRunning, "IsServiceRunning");
  LoadMethod(IsProxyRunning, "IsProxyRunning");
  LoadMethod(IsProxyConnected, "IsProxyConnected");
  LoadMethod(StartProxy, "StartProxy");
}

namespace {

// A library still loaded when the program ends is released then.
void FontLibraryLoaderUnit(TInitializerEvent aEvent) {
  switch (aEvent) {
    case ieRegister: TUnitInitializer::Register(FontLibraryLoaderUnit, 5); break;
    case ieInitialize: break;
    case ieFinalize: TFontLibraryLoader::UnLoadLibrary(); break;
  }
}
const TUnitRegistration gRegistration(FontLibraryLoaderUnit);

} // namespace

} // namespace qv::desktop
