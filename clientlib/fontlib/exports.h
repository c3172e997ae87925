#pragma once
// The seven functions libNimbrel.so exports, by these names, with C linkage.
// Nothing raised inside the library leaves them.
#include "clientlib/fontlib/interfaces.h"

#define QV_FONTLIB_EXPORT extern "C" __attribute__((visibility("default")))

QV_FONTLIB_EXPORT std::int32_t GetClientInterface(const qv::fontlib::TQVLMXAppInfo* aAppInfo,
                                                  qv::fontlib::IFontLibClient* aClient,
                                                  qv::fontlib::IQVLMXClient** aIntf);
QV_FONTLIB_EXPORT void FinalizeLibrary();
QV_FONTLIB_EXPORT bool IsServiceInstalled();
QV_FONTLIB_EXPORT bool IsServiceRunning();
QV_FONTLIB_EXPORT bool IsProxyRunning();
QV_FONTLIB_EXPORT bool IsProxyConnected();
QV_FONTLIB_EXPORT std::int32_t StartProxy();

namespace qv::fontlib {

// Global mutexes of the session proxy: held while it runs, and while it is
// connected to the service.
inline constexpr const char* kProxyRunningMutex = "Global\\{38A8A09F-20A8-4664-A860-94EF3E5FE39B}";
inline constexpr const char* kProxyConnectedMutex = "Global\\{38A8A09F-20A8-4664-A860-94EF3E5FE39C}";
// Held by every process that has the library loaded.
inline constexpr const char* kLibraryLoadedMutex = "Global\\{2A44BC8A-A241-438A-8D76-56616E6CBC40}";

// Runs the library's unit initialisation the first time it is called.
void RunPendingInitialization();

// As if the library had been unloaded and loaded again: its units and
// singletons back in their first state, the initialisation pending. Only for
// tests, which link the library's units into one process.
void ReloadLibraryForTesting();

} // namespace qv::fontlib
