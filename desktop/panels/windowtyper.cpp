#include "desktop/panels/windowtyper.h"

#include <QGuiApplication>
#include <QWidget>
#include <QWindow>

#include <chrono>
#include <cstddef>
#include <map>
#include <memory>
#include <set>
#include <thread>
#include <vector>

// Xlib's macros (None, Bool, Status, KeyPress, ...) clash with Qt's names:
// its headers come last, and this unit is compiled outside the batches.
#include <X11/X.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

namespace qv {

namespace {

using std::chrono::milliseconds;

// How often and how far apart the target is asked to take the focus.
constexpr int kFocusTries = 11;
constexpr milliseconds kFocusPause{40};
// The target's own time to take the focus before the first key.
constexpr milliseconds kBeforeTyping{40};
// A client reads a key's symbol from the keyboard mapping when it handles the
// key, not when the server sends it: the spare keycodes keep their symbols
// until the target had time to read its keys.
constexpr milliseconds kMappingSettle{200};

// Unicode keysyms are this offset plus the code point; Latin-1 has its own.
constexpr KeySym kUnicodeKeysymBase = 0x1000000;

struct TXFree {
  void operator()(void* aData) const {
    if (aData)
      XFree(aData);
  }
};

// Xlib's error handler is the process's: for the length of one call on the
// GUI thread it swallows the errors of our requests (a target closed
// meanwhile is a BadWindow, not a reason to end the program), then the
// previous handler (Qt's) is back.
class TXErrorTrap {
public:
  explicit TXErrorTrap(Display* aDisplay) : fDisplay(aDisplay) {
    XSync(fDisplay, False);
    fPrevious = XSetErrorHandler(&Ignore);
  }
  ~TXErrorTrap() {
    XSync(fDisplay, False);
    XSetErrorHandler(fPrevious);
  }
  TXErrorTrap(const TXErrorTrap&) = delete;
  TXErrorTrap& operator=(const TXErrorTrap&) = delete;

private:
  static int Ignore(Display*, XErrorEvent*) { return 0; }

  Display* fDisplay;
  XErrorHandler fPrevious = nullptr;
};

class TX11 {
public:
  explicit TX11(Display* aDisplay)
      : fDisplay(aDisplay), fRoot(DefaultRootWindow(aDisplay)),
        fClientListStacking(Intern("_NET_CLIENT_LIST_STACKING")), fActiveWindow(Intern("_NET_ACTIVE_WINDOW")),
        fNetWmName(Intern("_NET_WM_NAME")), fNetWmState(Intern("_NET_WM_STATE")),
        fNetWmStateHidden(Intern("_NET_WM_STATE_HIDDEN")), fWmState(Intern("WM_STATE")) {}

  Display* Dpy() const { return fDisplay; }

  // The items of a property in 32-bit format (Xlib hands them as longs).
  std::vector<unsigned long> Items(Window aWindow, Atom aProperty, Atom aType) const {
    Atom type = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(fDisplay, aWindow, aProperty, 0, 1L << 20, False, aType, &type, &format, &count, &after,
                           &data) != Success)
      return {};
    const std::unique_ptr<unsigned char, TXFree> owned(data);
    if (!data || type != aType || format != 32)
      return {};
    const auto* items = reinterpret_cast<const unsigned long*>(data);
    return {items, items + count};
  }

  // Bottom to top: the window manager's client windows, or the root's own
  // children where no manager lists them.
  std::vector<Window> ClientStacking() const {
    const std::vector<unsigned long> items = Items(fRoot, fClientListStacking, XA_WINDOW);
    return {items.begin(), items.end()};
  }
  std::vector<Window> RootChildren() const {
    Window root = 0, parent = 0;
    Window* children = nullptr;
    unsigned count = 0;
    if (!XQueryTree(fDisplay, fRoot, &root, &parent, &children, &count))
      return {};
    const std::unique_ptr<Window, TXFree> owned(children);
    return {children, children + count};
  }

  Window Parent(Window aWindow) const {
    Window root = 0, parent = 0;
    Window* children = nullptr;
    unsigned count = 0;
    if (!XQueryTree(fDisplay, aWindow, &root, &parent, &children, &count))
      return 0;
    const std::unique_ptr<Window, TXFree> owned(children);
    return parent;
  }

  // The root's child holding aWindow (a manager's frame, or aWindow itself).
  Window TopLevelOf(Window aWindow) const {
    Window window = aWindow;
    for (int depth = 0; window && depth < 64; ++depth) {
      const Window parent = Parent(window);
      if (parent == fRoot)
        return window;
      window = parent;
    }
    return 0;
  }

  // The application's window inside a root child: the one a manager marked
  // with WM_STATE, or the child itself on a screen without a manager.
  Window ClientOf(Window aTopLevel) const {
    std::vector<Window> level{aTopLevel};
    for (int depth = 0; depth < 8 && !level.empty(); ++depth) {
      std::vector<Window> next;
      for (const Window window : level) {
        if (!Items(window, fWmState, fWmState).empty())
          return window;
        Window root = 0, parent = 0;
        Window* children = nullptr;
        unsigned count = 0;
        if (XQueryTree(fDisplay, window, &root, &parent, &children, &count)) {
          const std::unique_ptr<Window, TXFree> owned(children);
          next.insert(next.end(), children, children + count);
        }
      }
      level = std::move(next);
    }
    return aTopLevel;
  }

  bool Shows(Window aWindow) const {
    XWindowAttributes attributes{};
    return XGetWindowAttributes(fDisplay, aWindow, &attributes) && attributes.map_state == IsViewable;
  }

  bool IsMinimised(Window aClient) const {
    const std::vector<unsigned long> wmState = Items(aClient, fWmState, fWmState);
    if (!wmState.empty() && wmState.front() == IconicState)
      return true;
    for (const unsigned long state : Items(aClient, fNetWmState, XA_ATOM))
      if (state == fNetWmStateHidden)
        return true;
    return false;
  }

  bool HasTitle(Window aClient) const {
    for (const Atom property : {fNetWmName, static_cast<Atom>(XA_WM_NAME)}) {
      Atom type = 0;
      int format = 0;
      unsigned long count = 0, after = 0;
      unsigned char* data = nullptr;
      if (XGetWindowProperty(fDisplay, aClient, property, 0, 1, False, AnyPropertyType, &type, &format, &count, &after,
                             &data) != Success)
        continue;
      const std::unique_ptr<unsigned char, TXFree> owned(data);
      if (data && format == 8 && count + after > 0)
        return true;
    }
    return false;
  }

  // Managed: asks the window manager to activate the client (as a pager
  // would, which managers do not refuse as a focus theft); else raises it
  // and gives it the focus itself.
  void Activate(Window aClient, Window aTopLevel, bool aManaged) const {
    if (aManaged) {
      XEvent event{};
      event.xclient.type = ClientMessage;
      event.xclient.window = aClient;
      event.xclient.message_type = fActiveWindow;
      event.xclient.format = 32;
      event.xclient.data.l[0] = 2;
      event.xclient.data.l[1] = CurrentTime;
      XSendEvent(fDisplay, fRoot, False, SubstructureRedirectMask | SubstructureNotifyMask, &event);
    } else {
      XRaiseWindow(fDisplay, aTopLevel);
      XSetInputFocus(fDisplay, aClient, RevertToParent, CurrentTime);
    }
    XSync(fDisplay, False);
  }

  // Whether the keyboard focus is aWindow or inside it.
  bool FocusIsIn(Window aWindow) const {
    Window focus = 0;
    int revert = 0;
    XGetInputFocus(fDisplay, &focus, &revert);
    for (int depth = 0; focus && focus != PointerRoot && focus != fRoot && depth < 64; ++depth) {
      if (focus == aWindow)
        return true;
      focus = Parent(focus);
    }
    return false;
  }

private:
  Atom Intern(const char* aName) const { return XInternAtom(fDisplay, aName, False); }

  Display* fDisplay;
  Window fRoot;
  Atom fClientListStacking, fActiveWindow, fNetWmName, fNetWmState, fNetWmStateHidden, fWmState;
};

struct TTarget {
  Window Client = 0, TopLevel = 0;
};

// Below our window in the stacking order, the first window that shows, is
// not minimised and has a title.
TTarget FindTargetBelow(const TX11& aX, Window aOwn, bool& aManaged) {
  const std::vector<Window> clients = aX.ClientStacking();
  for (std::size_t i = 0; i < clients.size(); ++i) {
    if (clients[i] != aOwn)
      continue;
    aManaged = true;
    while (i-- > 0) {
      const Window client = clients[i];
      if (aX.Shows(client) && !aX.IsMinimised(client) && aX.HasTitle(client))
        return {client, aX.TopLevelOf(client)};
    }
    return {};
  }
  aManaged = false;
  const Window ownTop = aX.TopLevelOf(aOwn);
  const std::vector<Window> children = aX.RootChildren();
  for (std::size_t i = 0; i < children.size(); ++i) {
    if (children[i] != ownTop)
      continue;
    while (i-- > 0) {
      const Window top = children[i];
      if (!aX.Shows(top))
        continue;
      const Window client = aX.ClientOf(top);
      if (!aX.IsMinimised(client) && aX.HasTitle(client))
        return {client, top};
    }
    break;
  }
  return {};
}

// The keysym a character types as; characters below the space are the
// Enter key, as a line break is typed.
KeySym KeysymOf(char32_t aChar) {
  if (aChar < 0x20)
    return XK_Return;
  if ((aChar <= 0x7E) || (aChar >= 0xA0 && aChar <= 0xFF))
    return aChar;
  return kUnicodeKeysymBase + aChar;
}

bool IsCharacter(char32_t aChar) { return aChar <= 0x10FFFF && (aChar < 0xD800 || aChar > 0xDFFF); }

// The keycodes without any symbol and outside the modifier map, bound to the
// characters' keysyms while they are typed; the destructor gives them their
// empty mapping back.
class TSpareKeycodes {
public:
  explicit TSpareKeycodes(Display* aDisplay) : fDisplay(aDisplay) {
    int first = 0, last = 0;
    XDisplayKeycodes(fDisplay, &first, &last);
    const int count = last - first + 1;
    KeySym* map = XGetKeyboardMapping(fDisplay, static_cast<KeyCode>(first), count, &fWidth);
    const std::unique_ptr<KeySym, TXFree> owned(map);
    if (!map || fWidth <= 0)
      return;
    std::set<KeyCode> modifiers;
    if (XModifierKeymap* modmap = XGetModifierMapping(fDisplay)) {
      for (int i = 0; i < 8 * modmap->max_keypermod; ++i)
        modifiers.insert(modmap->modifiermap[i]);
      XFreeModifiermap(modmap);
    }
    for (int i = 0; i < count; ++i) {
      bool empty = true;
      for (int column = 0; column < fWidth && empty; ++column)
        empty = map[i * fWidth + column] == NoSymbol;
      const auto keycode = static_cast<KeyCode>(first + i);
      if (empty && !modifiers.count(keycode))
        fSpare.push_back(keycode);
    }
  }
  ~TSpareKeycodes() {
    const std::vector<KeySym> empty(static_cast<std::size_t>(fWidth), NoSymbol);
    for (const KeyCode keycode : fUsed)
      XChangeKeyboardMapping(fDisplay, keycode, fWidth, const_cast<KeySym*>(empty.data()), 1);
    XSync(fDisplay, False);
  }
  TSpareKeycodes(const TSpareKeycodes&) = delete;
  TSpareKeycodes& operator=(const TSpareKeycodes&) = delete;

  std::size_t Count() const { return fSpare.size(); }

  // Spare keycode aIndex types aKeysym on every level and group.
  KeyCode Bind(std::size_t aIndex, KeySym aKeysym) {
    const KeyCode keycode = fSpare[aIndex];
    const std::vector<KeySym> symbols(static_cast<std::size_t>(fWidth), aKeysym);
    XChangeKeyboardMapping(fDisplay, keycode, fWidth, const_cast<KeySym*>(symbols.data()), 1);
    fUsed.insert(keycode);
    return keycode;
  }

private:
  Display* fDisplay;
  int fWidth = 0;
  std::vector<KeyCode> fSpare;
  std::set<KeyCode> fUsed;
};

void Tap(Display* aDisplay, KeyCode aKeycode) {
  XTestFakeKeyEvent(aDisplay, aKeycode, True, CurrentTime);
  XTestFakeKeyEvent(aDisplay, aKeycode, False, CurrentTime);
}

// Each character as its own keysym on a spare keycode; a text with more
// different characters than spare keycodes goes in runs, each run's keys
// read by the target before the keycodes change.
bool TypePlain(Display* aDisplay, std::u32string_view aText) {
  TSpareKeycodes spare(aDisplay);
  if (spare.Count() == 0)
    return false;
  std::size_t at = 0;
  while (at < aText.size()) {
    std::map<KeySym, KeyCode> bound;
    std::vector<KeyCode> keys;
    for (; at < aText.size(); ++at) {
      if (!IsCharacter(aText[at]))
        continue;
      const KeySym keysym = KeysymOf(aText[at]);
      auto found = bound.find(keysym);
      if (found == bound.end()) {
        if (bound.size() == spare.Count())
          break;
        found = bound.emplace(keysym, spare.Bind(bound.size(), keysym)).first;
      }
      keys.push_back(found->second);
    }
    XSync(aDisplay, False);
    for (const KeyCode keycode : keys)
      Tap(aDisplay, keycode);
    XSync(aDisplay, False);
    std::this_thread::sleep_for(kMappingSettle);
  }
  return true;
}

bool TypePaste(Display* aDisplay) {
  const KeyCode control = XKeysymToKeycode(aDisplay, XK_Control_L);
  if (!control)
    return false;
  KeyCode v = XKeysymToKeycode(aDisplay, XK_v);
  std::unique_ptr<TSpareKeycodes> spare;
  if (!v) {
    spare = std::make_unique<TSpareKeycodes>(aDisplay);
    if (spare->Count() == 0)
      return false;
    v = spare->Bind(0, XK_v);
    XSync(aDisplay, False);
  }
  XTestFakeKeyEvent(aDisplay, control, True, CurrentTime);
  Tap(aDisplay, v);
  XTestFakeKeyEvent(aDisplay, control, False, CurrentTime);
  XSync(aDisplay, False);
  if (spare)
    std::this_thread::sleep_for(kMappingSettle);
  return true;
}

} // namespace

bool TypeIntoWindowBehind(const QWidget& aOwn, std::u32string_view aText, TWindowTypeMode aMode) {
  auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
  Display* display = x11 ? x11->display() : nullptr;
  const QWindow* handle = aOwn.window()->windowHandle();
  if (!display || !handle)
    return false;
  int eventBase = 0, errorBase = 0, major = 0, minor = 0;
  if (!XTestQueryExtension(display, &eventBase, &errorBase, &major, &minor))
    return false;
  const TX11 x(display);
  const TXErrorTrap errors(display);
  const auto own = static_cast<Window>(handle->winId());
  bool managed = false;
  const TTarget target = FindTargetBelow(x, own, managed);
  bool sent = false;
  if (target.Client) {
    bool focused = false;
    for (int attempt = 0; attempt < kFocusTries && !focused; ++attempt) {
      if (attempt == 0 || !managed)
        x.Activate(target.Client, target.TopLevel, managed);
      focused = x.FocusIsIn(target.Client);
      if (!focused)
        std::this_thread::sleep_for(kFocusPause);
    }
    if (focused) {
      std::this_thread::sleep_for(kBeforeTyping);
      sent = aMode == TWindowTypeMode::wtmPlain ? TypePlain(display, aText) : TypePaste(display);
    }
  }
  // Our window comes back to the front whatever happened above.
  const Window ownTop = x.TopLevelOf(own);
  x.Activate(own, ownTop ? ownTop : own, managed);
  return sent;
}

} // namespace qv
