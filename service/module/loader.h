#pragma once
// TModuleLoader<T>: a class-level loader for one shared library that is
// opened at run time by path and whose entry points are bound by name.
// T supplies `static void BindMethods()`, which binds every entry point
// through GetMethod while a library is loaded and sets stubs otherwise.
#include "foundation/utils/exceptions.h"

#include <mutex>
#include <string>
#include <string_view>

namespace qv {

QV_DECLARE_EXCEPTION(EModuleLoaderException, Exception);

namespace detail {
// dlopen/dlsym/dlclose wrappers; keep <dlfcn.h> out of headers.
void* OpenModule(const std::string& aPath, std::string& aError);
void CloseModule(void* aHandle);
void* ModuleSymbol(void* aHandle, const char* aName);
} // namespace detail

template <class T>
class TModuleLoader : public TObjectEx {
  QV_OBJECT(TModuleLoader, EModuleLoaderException)

public:
  // Loads the library and binds it. False when the file does not load (the
  // reason is in LastError) or when binding fails; in the latter case the
  // library stays loaded and every entry point is a stub again.
  static bool LoadLibrary(const std::string& aPath) {
    std::lock_guard<std::recursive_mutex> guard(S().lock);
    if (S().handle)
      RaiseError("Library has already been loaded!");
    std::string error;
    void* handle = detail::OpenModule(aPath, error);
    if (!handle) {
      S().lastError = SafeFormat("LoadLibrary %s failed: [%s]", {aPath, error});
      LogError(S().lastError);
      return false;
    }
    S().handle = handle;
    S().path = aPath;
    try {
      T::BindMethods();
    } catch (const Exception& e) {
      S().lastError = e.Message();
      LogError(S().lastError);
      UnbindLocked();
      return false;
    }
    S().lastError.clear();
    return true;
  }

  static void UnLoadLibrary() {
    std::lock_guard<std::recursive_mutex> guard(S().lock);
    if (!S().handle)
      return;
    void* handle = S().handle;
    S().handle = nullptr;
    S().path.clear();
    T::BindMethods();  // stubs first, so nothing can call into the closed library
    detail::CloseModule(handle);
  }

  // Binds the stubs, so that every call before loading fails clearly.
  static void Initialize() {
    std::lock_guard<std::recursive_mutex> guard(S().lock);
    T::BindMethods();
  }

  static bool Loaded() { return S().handle != nullptr; }
  static void* Handle() { return S().handle; }
  static const std::string& LibraryPath() { return S().path; }
  static const std::string& LastError() { return S().lastError; }

protected:
  // Address of a named entry point of the loaded library; a missing one raises.
  static void* GetMethod(const char* aName) {
    void* address = detail::ModuleSymbol(S().handle, aName);
    if (!address)
      RaiseError("LoadMethod: Failed to find entrypoint for \"%s\"", {aName});
    return address;
  }

private:
  struct State {
    std::recursive_mutex lock;
    void* handle = nullptr;
    std::string path;
    std::string lastError;
  };
  static State& S() {
    static State state;
    return state;
  }
  // A half-bound table must not survive: with the handle hidden, the bind
  // step sets every entry point to its stub.
  static void UnbindLocked() {
    void* handle = S().handle;
    S().handle = nullptr;
    try {
      T::BindMethods();
    } catch (...) {
    }
    S().handle = handle;
  }
};

} // namespace qv
