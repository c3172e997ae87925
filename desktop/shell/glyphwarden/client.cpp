/*
 * Takes the program from a loaded client library to running modules and back down again. The
 * constructor makes the error hook and the modules; LoadLibrary and Connect then run in that
 * order, and the library's callbacks move fStatus on until IOnReadyToRock loads and starts the
 * modules. Finished steps are kept as bits in fOperations, from which Disconnect knows what to
 * undo, in reverse. fFatalSection keeps a module load and a reset apart. A fatal error is stored
 * in the hook and posted, so its window opens where the message is handled.
 */
#include "desktop/shell/glyphwarden/client.h"

#include "desktop/client/glyphwarden/changenotifier.h"
#include "desktop/client/glyphwarden/cyclemanager.h"
#include "desktop/client/glyphwarden/disconnecter.h"
#include "desktop/client/glyphwarden/fontcache.h"
#include "desktop/client/glyphwarden/fontgrabber.h"
#include "desktop/client/glyphwarden/fontoperator.h"
#include "desktop/client/glyphwarden/fontstatusmonitor.h"
#include "desktop/client/glyphwarden/groupmanager.h"
#include "desktop/client/glyphwarden/ignoredfonts.h"
#include "desktop/client/glyphwarden/librarymanager.h"
#include "desktop/client/glyphwarden/notifications.h"
#include "desktop/client/glyphwarden/pluginmanager.h"
#include "desktop/client/glyphwarden/previewgenerator.h"
#include "desktop/client/glyphwarden/proxymonitor.h"
#include "desktop/client/glyphwarden/registryfixer.h"
#include "desktop/client/glyphwarden/selectedfont.h"
#include "desktop/client/glyphwarden/settings.h"
#include "desktop/client/glyphwarden/summarygenerator.h"
#include "desktop/client/glyphwarden/tagmanager.h"
#include "desktop/client/gwmodule.h"
#include "desktop/fontlist/glyphwarden/viewgenerator.h"
#include "desktop/shell/forms/errorreport.h"
#include "desktop/shell/glyphwarden/version.h"
#include "foundation/rtl/unicode.h"
#include "foundation/utils/format.h"

#include <unistd.h>

#include <chrono>
#include <cstdio>

namespace qv::glyphwarden {

namespace {

using namespace desktop;

// Gives eight hex digits with leading zeros; the cast shows a negative code in two's complement,
// so 5 becomes 00000005 and -1 becomes ffffffff.
std::string HexCode(std::int32_t aCode) {
  char text[16];
  std::snprintf(text, sizeof text, "%.8x", static_cast<unsigned>(aCode));
  return text;
}

} // namespace

fontlib::TQVLMXAppInfo GlyphwardenAppInfo() {
  fontlib::TQVLMXAppInfo info{};
  info.Size = fontlib::kQVLMXAppInfoSize;
  info.Valid = 1;
  const char16_t id[4] = {u'G', u'W', u'C', u'L'};
  for (int i = 0; i < 4; ++i) {
    info.Id[i] = id[i];
    info.Version[i] = kVersion[i];
  }
  const char16_t name[] = u"Quorvane Glyphwarden 12.0";
  // The 65 counts the terminator, so at most 64 characters are copied. The loop leaves the
  // terminator out: the 25 characters of this text are followed by the zero from the
  // initialisation above.
  static_assert(std::size(name) <= 65);
  for (std::size_t i = 0; i + 1 < std::size(name); ++i)
    info.Name[i] = name[i];
  info.AppGUID = kGlyphwardenAppGUID;
  return info;
}

// ------------------------------------------------------------- error hook

TAppErrorHook::TAppErrorHook(windows::THookableWindow* aWindow) : TWindowProcHook(aWindow) {}

// Unhooked here, while WndProc and the fields it reads still exist; in the base class's destructor
// they are already gone.
TAppErrorHook::~TAppErrorHook() { Disable(); }

void TAppErrorHook::SetError(TQVLMXErrorCode aCode, const std::string& aMessage) {
  std::lock_guard guard(fLock);
  fLastErrorCode = aCode;
  fLastError = aMessage;
}

void TAppErrorHook::WndProc(windows::TMessage& aMessage) {
  // Posted by this process only; the same number from another program on
  // the bus is not this hook's.
  if (aMessage.Msg == kShowErrorMessage && aMessage.Sender.pid == ::getpid()) {
    TQVLMXErrorCode code;
    std::string text;
    {
      // Code and text are copied together, so they belong to the same error, and are shown after
      // the lock is released, so SetError on another thread does not wait for the window.
      std::lock_guard guard(fLock);
      code = fLastErrorCode;
      text = fLastError;
    }
    if (ShowReport)
      ShowReport(code, text);
    else
      forms::TErrorReport::Report(code, text);
  }
  // The base hook gets the message in either case, shown or not.
  TWindowProcHook::WndProc(aMessage);
}

// ----------------------------------------------------------------- client

TGlyphwardenClient::TGlyphwardenClient(std::string aLibraryPath, windows::THookableWindow* aWindow)
    : fLibraryPath(std::move(aLibraryPath)), fModules(std::make_unique<TGlyphwardenClientModuleList>()) {
  // A null window means the application's own. SetFatalError posts to the window of this hook, so
  // the hook is in place before the modules are made.
  fAppHook = std::make_unique<TAppErrorHook>(aWindow != nullptr ? aWindow : windows::THookableWindow::Application());
  fAppHook->Enable();
  CreateModules();
}

TGlyphwardenClient::~TGlyphwardenClient() {
  // An exception leaving a destructor would end the program; a failed reset is logged instead and
  // the members are freed all the same.
  try {
    Disconnect();
  } catch (const std::exception& e) {
    LogError("Disconnect while freeing failed: %s", {std::string(e.what())});
  }
  fModules.reset();
  fAppHook.reset();
}

void TGlyphwardenClient::CreateModules() {
  LogText("+ Creating modules");
  // Modules that serve others are made first where needed and take their
  // place in the list in the order below, which is the order the list
  // loads, starts and notifies them (and, reversed, stops and unloads them).
  auto notifier = std::make_unique<TGlyphwardenChangeNotifier>();
  auto notifications = std::make_unique<TGlyphwardenNotificationManager>();
  auto settings = std::make_unique<TGlyphwardenSettings>();
  auto cycles = std::make_unique<TGlyphwardenCycleManager>();
  auto summaries = std::make_unique<TGlyphwardenSummaryGenerator>();
  // The plain pointers are taken before the moves below, which leave the locals null. The objects
  // themselves do not move, so the pointers and references given to other modules hold as long as
  // the list keeps them.
  fChangeNotifier = notifier.get();
  fNotificationManager = notifications.get();
  fSettings = settings.get();
  fCycleManager = cycles.get();
  fSummaryGenerator = summaries.get();

  // The tag manager comes first in the list yet needs the notifier, which enters it much later.
  fTagManager = fModules->Add(std::make_unique<TGlyphwardenTagManager>(*fChangeNotifier));
  fModules->Add(std::move(notifications));
  fLibraryManager = fModules->Add(std::make_unique<TGlyphwardenLibraryManager>());
  fPluginManager = fModules->Add(std::make_unique<TGlyphwardenPluginManager>(*fNotificationManager));
  fPreviewGenerator = fModules->Add(std::make_unique<TGlyphwardenPreviewGenerator>());
  fModules->Add(std::move(settings));
  fViewGenerator = fModules->Add(std::make_unique<TGlyphwardenViewGenerator>(fSettings));
  fModules->Add(std::move(cycles));
  fStatistics = fModules->Add(std::make_unique<TGlyphwardenStatistics>(*fCycleManager, *fSettings));
  fGroupManager = fModules->Add(std::make_unique<TGlyphwardenGroupManager>());
  fStatusMonitor = fModules->Add(std::make_unique<TGlyphwardenFontStatusMonitor>());
  fIgnoredFonts = fModules->Add(std::make_unique<TGlyphwardenIgnoredFonts>());
  fFontOperator = fModules->Add(std::make_unique<TGlyphwardenFontOperator>());
  fModules->Add(std::move(summaries));
  fModules->Add(std::move(notifier));
  fRegistryFixer = fModules->Add(
      std::make_unique<TGlyphwardenRegistryFixer>(TRegistryFixerPeers{*fChangeNotifier, *fNotificationManager, *fSettings}));
  fProxyMonitor =
      fModules->Add(std::make_unique<TGlyphwardenProxyMonitor>(TProxyMonitorPeers{*fNotificationManager, *fSettings}));
  // The last three modules are given pointers by value, so fPreviewGenerator and fFontCache must
  // be set before the lines that pass them; placed earlier, these lines would hand over null.
  fFontCache = fModules->Add(std::make_unique<TGlyphwardenFontCache>(fPreviewGenerator));
  fSelectedFontHandler = fModules->Add(
      std::make_unique<TGlyphwardenSelectedFontHandler>(fFontCache, fSummaryGenerator, fChangeNotifier));
  fFontGrabber = fModules->Add(std::make_unique<TGlyphwardenFontGrabber>(fFontCache, fSummaryGenerator));
  LogText("+ Modules created");
}

std::string TGlyphwardenClient::LastError() const {
  std::lock_guard guard(fErrorLock);
  return fLastError;
}

void TGlyphwardenClient::SetLastError(const std::string& aText) {
  std::lock_guard guard(fErrorLock);
  fLastError = aText;
}

bool TGlyphwardenClient::LoadLibrary() {
  if (!TFontLibraryLoader::LoadLibrary(fLibraryPath)) {
    // A library without one of its exports stays loaded by the loader:
    // let it go, so that the next attempt starts afresh.
    TFontLibraryLoader::UnLoadLibrary();
    return false;
  }
  // Set only after a full load, so that Disconnect finalises and unloads just what was loaded. The
  // bits add up: 1 here, 3 once the modules are loaded, 7 once they are started.
  fOperations |= coLoadLibrary;
  return true;
}

// True means only that connecting has begun; the outcome comes later through IOnConnected or
// IOnConnectFailed. On false, LastError holds the reason.
bool TGlyphwardenClient::Connect() {
  try {
    const fontlib::TQVLMXAppInfo info = GlyphwardenAppInfo();
    fontlib::IQVLMXClient* client = nullptr;
    fontlib::IQVLMXClient* previous;
    {
      std::lock_guard guard(fFatalSection);
      previous = std::exchange(fClient, nullptr);
    }
    // Released outside the section: the library's own locks come first on
    // its threads, which call back into the section.
    if (previous != nullptr)
      previous->_Release();
    // Passing this makes the object the receiver of the library's callbacks, so it has to outlive
    // the connection.
    const std::int32_t result = TFontLibraryLoader::GetClientInterface(&info, this, &client);
    if (result != 0 || client == nullptr) {
      if (client != nullptr)
        client->_Release();
      SetLastError("Failed to get client interface, errorcode: " + HexCode(result));
      return false;
    }
    {
      std::lock_guard guard(fFatalSection);
      fClient = client;
    }
    // Set before IConnect, since a callback on a library thread may come before that call returns;
    // set afterwards, it could overwrite csConnected.
    fStatus = csConnecting;
    const std::int32_t connect = client->IConnect();
    switch (connect) {
      case fontlib::kConnectStarted: return true;
      case fontlib::kConnectNotInstalled: SetLastError("Service not installed"); break;
      case fontlib::kConnectNotRunning: SetLastError("Service not running"); break;
      case fontlib::kConnectNoPipe: SetLastError("Pipe not open"); break;
      default: SetLastError("Error: " + std::to_string(connect)); break;
    }
    // After a refused connect the client stays in fClient; the next Connect or Disconnect releases
    // it.
    return false;
  } catch (...) {
    SetLastError("Connect failed");
    return false;
  }
}

void TGlyphwardenClient::Disconnect() {
  // A library loaded again after a reset leaves the status at
  // csDisconnectedInternal: that reset is then not done yet.
  const TClientStatus status = fStatus.load();
  // A second call after a finished reset ends here, so the destructor can call Disconnect whether
  // or not the program already did.
  if (status == csDisconnecting || (status == csDisconnectedInternal && fOperations.load() == 0))
    return;
  fontlib::IQVLMXClient* client;
  {
    std::lock_guard guard(fFatalSection);
    LogText("-- RESET --");
    // From here a ready signal loads nothing.
    fStatus = csDisconnecting;
    client = fClient;
    // The extra reference keeps the client alive through the wait below, whatever happens to
    // fClient meanwhile.
    if (client != nullptr)
      client->_AddRef();
  }
  // The library is waited for without the section, so that its threads
  // can finish a callback that needs it.
  if (client != nullptr) {
    DisconnectClient(client, std::chrono::seconds(30));
    client->_Release();
  }
  // The rest runs without the section: from csDisconnecting on, a ready
  // signal loads nothing, and one that was loading held the section above
  // until it was done. The library is called without the section, since
  // its threads hold their own locks when they call into it.
  if (fOperations & coStartModules) {
    // The steps are undone in reverse, each bit cleared once its step is done: from 7, clearing
    // coStartModules leaves 3, and clearing coLoadModules leaves 1 for the library.
    fModules->Stop();
    fOperations &= static_cast<std::uint8_t>(~coStartModules);
  }
  if (fOperations & coLoadModules) {
    fModules->Unload();
    fOperations &= static_cast<std::uint8_t>(~coLoadModules);
  }
  fontlib::IQVLMXClient* last;
  {
    std::lock_guard guard(fFatalSection);
    // The modules were given this client in Load, so it is let go only after they are unloaded.
    // Its release runs the library's code and therefore has to come before UnLoadLibrary.
    last = std::exchange(fClient, nullptr);
  }
  if (last != nullptr)
    last->_Release();
  if (fOperations & coLoadLibrary) {
    TFontLibraryLoader::FinalizeLibrary();
    TFontLibraryLoader::UnLoadLibrary();
  }
  fOperations = 0;
  // Set after the bits are cleared: the two together tell the next call that nothing is left to
  // undo.
  fStatus = csDisconnectedInternal;
  fDisconnectReason = cdrUnknown;
}

void TGlyphwardenClient::NotifyModuleSettingsChanged() { fModules->SettingsChanged(); }

void TGlyphwardenClient::SetFatalError(TQVLMXErrorCode aCode, const std::string& aMessage) {
  // The section is recursive, so a fatal error raised on a thread that already holds it, such as
  // one loading modules, does not deadlock.
  std::lock_guard guard(fFatalSection);
  // Only the first fatal error is shown, also after a lost connection has
  // moved the status on from csFatalError.
  if (fStatus.load() == csFatalError || fFatalReported)
    return;
  // Stays set for the life of the object, also through Disconnect, so one client shows at most one
  // fatal error.
  fFatalReported = true;
  LogText("SetFatalError: " + aMessage);
  // The hook must hold the error before the message is posted, because WndProc reads it from
  // there. Posting leaves the window to the thread that handles the message.
  fAppHook->SetError(aCode, aMessage);
  fStatus = csFatalError;
  fAppHook->Window()->Post(TAppErrorHook::kShowErrorMessage);
}

void TGlyphwardenClient::SetFatalError(TQVLMXErrorCode aCode, std::string_view aFormat, TVarArgs aArgs) {
  SetFatalError(aCode, SafeFormat(aFormat, aArgs));
}

std::int32_t TGlyphwardenClient::QueryInterface(const fontlib::TGUID&, void** aObj) {
  *aObj = nullptr;
  // No other interface can be had from this object: whatever the id, the result is null and the
  // request refused.
  return fontlib::kE_NOINTERFACE;
}

void TGlyphwardenClient::IOnConnectFailed(std::int32_t aErrorCode) {
  SetLastError("Got IOnConnectFailed on the interface, errorcode: " + HexCode(aErrorCode));
  fStatus = csDisconnectedExternal;
}

void TGlyphwardenClient::IOnConnected() { fStatus = csConnected; }

void TGlyphwardenClient::IOnReadyToRock() {
  if (fDisconnectReason.load() == cdrFatalError)
    LogError("Receiving IOnReadyToRock, while already in errorstate!");
  // Held through loading and starting, so that a Disconnect on the GUI thread waits at its own
  // lock until both are done and then finds both bits set.
  std::lock_guard guard(fFatalSection);
  const TClientStatus status = fStatus.load();
  // A reset has run or runs now: nothing to load.
  if (status == csDisconnectedInternal || status == csDisconnecting)
    return;
  fModules->Load(fClient);
  fOperations |= coLoadModules;
  fModules->Start();
  fOperations |= coStartModules;
  fStatus = csReadyToRock;
}

void TGlyphwardenClient::IOnDisconnected() {
  const TClientStatus status = fStatus.load();
  // The end of a connection this program closed itself is no error.
  if (status == csDisconnecting || status == csDisconnectedInternal)
    return;
  // Only an unexplained loss is reported here. Once a starting or stopping service or a received
  // error has set the reason, no lost-connection text is added.
  if (fDisconnectReason.load() == cdrUnknown)
    SetFatalError(TQVLMXErrorCode::ecUnknown,
                  std::string("Glyphwarden has lost the connection to the font service. Please restart the font service "
                              "through the Millwright utility and then restart Glyphwarden. If this problem persists, "
                              "please contact customer support through our website at ") +
                      kSupportAddress);
  fStatus = csDisconnectedExternal;
}

void TGlyphwardenClient::IOnServiceStarting() {
  if (fDisconnectReason.load() == cdrFatalError)
    LogError("Receiving IOnServiceStarting, while already in errorstate!");
  fDisconnectReason = cdrStarting;
}

void TGlyphwardenClient::IOnServiceStopping() {
  const TClientStatus status = fStatus.load();
  // The reason is noted only while connecting or connected; in the other states, csReadyToRock
  // included, it stays as it was.
  if (status == csConnecting || status == csConnected)
    fDisconnectReason = cdrStopping;
}

void TGlyphwardenClient::IOnReceiveError(std::int32_t aErrorCode, const char16_t* aMessage, std::int32_t aLength) {
  // Set before the error is reported, so that a disconnect following it finds a known reason and
  // raises no error of its own.
  fDisconnectReason = cdrFatalError;
  std::u16string text;
  // The length is given in UTF-16 units, so the text needs no terminator. Null, or a length of
  // zero or less, gives an empty message.
  if (aMessage != nullptr && aLength > 0)
    text.assign(aMessage, static_cast<std::size_t>(aLength));
  // Disk full is the one code passed on as it is; the others become ecUnknown and are told apart
  // only by their text.
  const auto code = aErrorCode == static_cast<std::int32_t>(TQVLMXErrorCode::ecDiskFull) ? TQVLMXErrorCode::ecDiskFull
                                                                                          : TQVLMXErrorCode::ecUnknown;
  SetFatalError(code, Utf16ToUtf8(text));
}

} // namespace qv::glyphwarden
