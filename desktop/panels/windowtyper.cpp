#include "desktop/panels/windowtyper.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QTimer>
#include <QWidget>
#include <QWindow>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstddef>
#include <deque>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <poll.h>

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
using TClock = std::chrono::steady_clock;

// How long the target has to take the keyboard focus once asked.
constexpr milliseconds kFocusWait{440};
// A client reads a key's symbol from the keyboard mapping when it handles the
// key, not when the server sends it: the spare keycodes keep their symbols
// this long after their last key before they are given back (on the event
// loop, the GUI thread goes on meanwhile).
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

// One key the target gets: a keysym on a spare keycode, or on the keyboard's
// own key for it when there is one (Keyboard), with Control held (Control).
struct TStroke {
  KeySym Symbol = NoSymbol;
  bool Keyboard = false, Control = false;
};

// What one call types, and where: the keys that did not fit into the spare
// keycodes yet wait for the next round.
struct TJob {
  TTarget Target;
  bool Managed = false;
  Window Own = 0;
  std::vector<TStroke> Strokes;
};

bool WaitReadable(int aFd, TClock::time_point aDeadline) {
  for (;;) {
    const auto left = std::chrono::ceil<milliseconds>(aDeadline - TClock::now());
    if (left.count() <= 0)
      return false;
    pollfd fd{aFd, POLLIN, 0};
    const int ready = ::poll(&fd, 1, static_cast<int>(left.count()));
    if (ready > 0)
      return true;
    if (ready == 0 || errno != EINTR)
      return false;
  }
}

// The typing's own connection to the display, alive while keys are still to
// be typed or keycodes still to be given back. Keycodes are bound to the
// characters' keysyms as they come; a later call reuses a keycode already
// bound to the same keysym and takes a free one for a new keysym, so keys
// still on their way to a target keep their meaning. What does not fit waits
// in the queue, behind nothing and before every later call's keys, until the
// keycodes come back; at the end (or when the application quits) every
// keycode gets its empty mapping back and the connection closes.
class TTypingSession final : public QObject {
public:
  // The session on aQtDisplay's display, opened when there is none; null
  // without a connection or XTest.
  static TTypingSession* For(Display* aQtDisplay) {
    if (fCurrent)
      return fCurrent;
    Display* display = XOpenDisplay(DisplayString(aQtDisplay));
    if (!display)
      return nullptr;
    int eventBase = 0, errorBase = 0, major = 0, minor = 0;
    if (!XTestQueryExtension(display, &eventBase, &errorBase, &major, &minor)) {
      XCloseDisplay(display);
      return nullptr;
    }
    fCurrent = new TTypingSession(display);
    return fCurrent;
  }
  static TTypingSession* Current() { return fCurrent; }

  ~TTypingSession() override {
    if (fCurrent == this)
      fCurrent = nullptr;
    {
      const TXErrorTrap errors(fDisplay);
      GiveBack();
    }
    fX.reset();
    XCloseDisplay(fDisplay);
  }
  TTypingSession(const TTypingSession&) = delete;
  TTypingSession& operator=(const TTypingSession&) = delete;

  Display* Dpy() const { return fDisplay; }
  const TX11& X() const { return *fX; }

  // Keys of an earlier call wait for keycodes.
  bool Queued() const { return !fQueue.empty(); }
  bool Pending() const { return !fQueue.empty() || !fBound.empty(); }

  // Behind the keys already waiting.
  void Enqueue(TJob aJob) { fQueue.push_back(std::move(aJob)); }

  // The target gets the focus and the keys that find a keycode now; the rest
  // waits at the queue's head. False when the target does not take the focus,
  // or there is no spare keycode at all; our window comes back to the front in
  // every case.
  bool Run(TJob aJob) {
    bool sent = false;
    if (Focus(aJob.Target, aJob.Managed)) {
      const KeyCode control = KeyboardKeycode(XK_Control_L);
      std::vector<std::pair<KeyCode, bool>> keys;
      std::size_t done = 0;
      for (; done < aJob.Strokes.size(); ++done) {
        const TStroke& stroke = aJob.Strokes[done];
        if (stroke.Control && !control)
          break;
        KeyCode keycode = stroke.Keyboard ? KeyboardKeycode(stroke.Symbol) : 0;
        if (!keycode)
          keycode = Bind(stroke.Symbol);
        if (!keycode)
          break;
        keys.emplace_back(keycode, stroke.Control);
      }
      const bool stuck = done < aJob.Strokes.size() && (fBound.empty() || (aJob.Strokes[done].Control && !control));
      sent = !stuck;
      if (!keys.empty()) {
        XSync(fDisplay, False);
        for (const auto& [keycode, withControl] : keys) {
          if (withControl)
            XTestFakeKeyEvent(fDisplay, control, True, CurrentTime);
          XTestFakeKeyEvent(fDisplay, keycode, True, CurrentTime);
          XTestFakeKeyEvent(fDisplay, keycode, False, CurrentTime);
          if (withControl)
            XTestFakeKeyEvent(fDisplay, control, False, CurrentTime);
        }
        XSync(fDisplay, False);
      }
      if (!stuck && done < aJob.Strokes.size()) {
        aJob.Strokes.erase(aJob.Strokes.begin(), aJob.Strokes.begin() + static_cast<std::ptrdiff_t>(done));
        fQueue.push_front(std::move(aJob));
      }
      if (!keys.empty())
        fSettle.start();
    }
    const Window ownTop = fX->TopLevelOf(aJob.Own);
    fX->Activate(aJob.Own, ownTop ? ownTop : aJob.Own, aJob.Managed);
    return sent;
  }

  // Ends the session when nothing is left to do or give back.
  void EndWhenIdle() {
    if (!Pending() && !fSettle.isActive()) {
      fCurrent = nullptr;
      deleteLater();
    }
  }

private:
  explicit TTypingSession(Display* aDisplay)
      : QObject(QCoreApplication::instance()), fDisplay(aDisplay), fX(std::make_unique<TX11>(aDisplay)) {
    ReadKeyboard();
    fSettle.setSingleShot(true);
    fSettle.setInterval(kMappingSettle);
    connect(&fSettle, &QTimer::timeout, this, [this] { Settled(); });
    // Nothing stays remapped after the program: the keycodes come back when
    // the application quits (and at the latest with the application object).
    connect(QCoreApplication::instance(), &QCoreApplication::aboutToQuit, this, [this] {
      fSettle.stop();
      fQueue.clear();
      const TXErrorTrap errors(fDisplay);
      GiveBack();
    });
  }

  // The keys sent last had their time: every keycode goes back, and the next
  // waiting keys go out.
  void Settled() {
    {
      const TXErrorTrap errors(fDisplay);
      GiveBack();
      while (!fQueue.empty()) {
        TJob job = std::move(fQueue.front());
        fQueue.pop_front();
        Run(std::move(job));
        // Until keys went out again: a job without keys, or whose target no
        // longer takes the focus, lets the next one go at once.
        if (fSettle.isActive())
          break;
      }
    }
    EndWhenIdle();
  }

  // The keyboard's mapping as the session starts: the keycodes without any
  // symbol and outside the modifier map are the spare ones.
  void ReadKeyboard() {
    int last = 0;
    XDisplayKeycodes(fDisplay, &fFirst, &last);
    const int count = last - fFirst + 1;
    KeySym* map = XGetKeyboardMapping(fDisplay, static_cast<KeyCode>(fFirst), count, &fWidth);
    const std::unique_ptr<KeySym, TXFree> owned(map);
    if (!map || fWidth <= 0) {
      fWidth = 0;
      return;
    }
    fMap.assign(map, map + static_cast<std::size_t>(count) * static_cast<std::size_t>(fWidth));
    std::set<KeyCode> modifiers;
    if (XModifierKeymap* modmap = XGetModifierMapping(fDisplay)) {
      for (int i = 0; i < 8 * modmap->max_keypermod; ++i)
        modifiers.insert(modmap->modifiermap[i]);
      XFreeModifiermap(modmap);
    }
    for (int i = 0; i < count; ++i) {
      const auto row = fMap.begin() + static_cast<std::ptrdiff_t>(i) * fWidth;
      const auto keycode = static_cast<KeyCode>(fFirst + i);
      if (std::all_of(row, row + fWidth, [](KeySym aSym) { return aSym == NoSymbol; }) && !modifiers.count(keycode))
        fSpare.push_back(keycode);
    }
  }

  // The keyboard's own key typing aKeysym unshifted; 0 when there is none.
  KeyCode KeyboardKeycode(KeySym aKeysym) const {
    for (std::size_t i = 0; fWidth > 0 && i * static_cast<std::size_t>(fWidth) < fMap.size(); ++i)
      if (fMap[i * static_cast<std::size_t>(fWidth)] == aKeysym)
        return static_cast<KeyCode>(fFirst + static_cast<int>(i));
    return 0;
  }

  // The spare keycode typing aKeysym on every level and group: the one bound
  // to it already, else a free one; 0 when every spare keycode is taken.
  KeyCode Bind(KeySym aKeysym) {
    const auto found = fBound.find(aKeysym);
    if (found != fBound.end())
      return found->second;
    if (fBound.size() >= fSpare.size())
      return 0;
    const KeyCode keycode = fSpare[fBound.size()];
    const std::vector<KeySym> symbols(static_cast<std::size_t>(fWidth), aKeysym);
    XChangeKeyboardMapping(fDisplay, keycode, fWidth, const_cast<KeySym*>(symbols.data()), 1);
    fBound.emplace(aKeysym, keycode);
    return keycode;
  }

  void GiveBack() {
    const std::vector<KeySym> empty(static_cast<std::size_t>(fWidth), NoSymbol);
    for (const auto& bound : fBound)
      XChangeKeyboardMapping(fDisplay, bound.second, fWidth, const_cast<KeySym*>(empty.data()), 1);
    fBound.clear();
    XSync(fDisplay, False);
  }

  void Drain() {
    while (XPending(fDisplay)) {
      XEvent event;
      XNextEvent(fDisplay, &event);
    }
  }

  // Asks the target to take the focus and waits for the server's focus
  // events (and, managed, the manager's change of the active window) until
  // the focus is in the target, at most kFocusWait. The server delivers each
  // key to the window with the focus when it handles the key, and the target
  // reads its focus-in before the keys: once the focus is there, the keys may
  // follow at once.
  bool Focus(const TTarget& aTarget, bool aManaged) {
    const Window root = DefaultRootWindow(fDisplay);
    XSelectInput(fDisplay, aTarget.Client, FocusChangeMask);
    if (aManaged)
      XSelectInput(fDisplay, root, PropertyChangeMask);
    fX->Activate(aTarget.Client, aTarget.TopLevel, aManaged);
    const TClock::time_point deadline = TClock::now() + kFocusWait;
    bool focused = false;
    for (;;) {
      focused = fX->FocusIsIn(aTarget.Client);
      if (focused || (XQLength(fDisplay) == 0 && !WaitReadable(ConnectionNumber(fDisplay), deadline)))
        break;
      bool lost = false;
      while (XPending(fDisplay)) {
        XEvent event;
        XNextEvent(fDisplay, &event);
        lost |= event.type == FocusOut;
      }
      // Without a manager, a focus taken away again is asked back.
      if (lost && !aManaged)
        fX->Activate(aTarget.Client, aTarget.TopLevel, aManaged);
    }
    XSelectInput(fDisplay, aTarget.Client, NoEventMask);
    if (aManaged)
      XSelectInput(fDisplay, root, NoEventMask);
    XSync(fDisplay, False);
    Drain();
    return focused;
  }

  static inline TTypingSession* fCurrent = nullptr;

  Display* fDisplay;
  std::unique_ptr<TX11> fX;
  int fFirst = 0, fWidth = 0;
  std::vector<KeySym> fMap;
  std::vector<KeyCode> fSpare;
  std::map<KeySym, KeyCode> fBound;
  std::deque<TJob> fQueue;
  QTimer fSettle;
};

} // namespace

bool TypeIntoWindowBehind(const QWidget& aOwn, std::u32string_view aText, TWindowTypeMode aMode) {
  auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
  Display* display = x11 ? x11->display() : nullptr;
  const QWindow* handle = aOwn.window()->windowHandle();
  if (!display || !handle)
    return false;
  // Our own display connection has its own order: what the program asked of
  // the server so far (a menu letting go of its keyboard grab as it runs the
  // action) is done before the focus moves and the keys go out.
  XSync(display, False);
  TTypingSession* session = TTypingSession::For(display);
  if (!session)
    return false;
  bool sent = false;
  {
    const TXErrorTrap errors(session->Dpy());
    TJob job;
    job.Own = static_cast<Window>(handle->winId());
    job.Target = FindTargetBelow(session->X(), job.Own, job.Managed);
    if (aMode == TWindowTypeMode::wtmPlain) {
      for (const char32_t c : aText)
        if (IsCharacter(c))
          job.Strokes.push_back({KeysymOf(c), false, false});
    } else {
      job.Strokes.push_back({XK_v, true, true});
    }
    if (!job.Target.Client) {
      // Our window comes back to the front whatever happened.
      const Window ownTop = session->X().TopLevelOf(job.Own);
      session->X().Activate(job.Own, ownTop ? ownTop : job.Own, job.Managed);
    } else if (session->Queued()) {
      session->Enqueue(std::move(job));
      sent = true;
    } else {
      sent = session->Run(std::move(job));
    }
  }
  session->EndWhenIdle();
  return sent;
}

bool IsWindowTypingPending() {
  const TTypingSession* session = TTypingSession::Current();
  return session && session->Pending();
}

} // namespace qv
