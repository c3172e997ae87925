// A plain X client that records what is typed into it, for the tests of
// typing into the window behind: it maps a window (named TITLE unless that
// is empty), says "ready 0x<window>" and then writes one line per event:
//   key <keysym, hex> <state, hex>     a key pressed, its keysym read from
//                                      the server's mapping as it arrives
//   clipboard <UTF-8 bytes, hex>       the clipboard's text, asked for on Ctrl+V
// and answers lines on its standard input:
//   focus    -> focus 0x<window with the keyboard focus>
//   mapping  -> mapping <hash of the whole keyboard mapping>
// It ends with exit code 0 when its standard input closes.
//   qv-keyrecorder TITLE
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>

#include <poll.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>

namespace {

void Say(const std::string& aLine) {
  std::fputs((aLine + "\n").c_str(), stdout);
  std::fflush(stdout);
}

std::string Hex(unsigned long aValue) {
  char text[32];
  std::snprintf(text, sizeof text, "%lx", aValue);
  return text;
}

std::uint64_t MappingHash(Display* aDisplay) {
  int first = 0, last = 0, width = 0;
  XDisplayKeycodes(aDisplay, &first, &last);
  KeySym* map = XGetKeyboardMapping(aDisplay, static_cast<KeyCode>(first), last - first + 1, &width);
  std::uint64_t hash = 1469598103934665603ULL;
  for (int i = 0; map && i < (last - first + 1) * width; ++i)
    hash = (hash ^ map[i]) * 1099511628211ULL;
  if (map)
    XFree(map);
  return hash ^ static_cast<std::uint64_t>(width);
}

} // namespace

int main(int argc, char** argv) {
  if (argc != 2)
    return 2;
  Display* display = XOpenDisplay(nullptr);
  if (!display)
    return 3;
  const Window window = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 320, 240, 0, 0,
                                            WhitePixel(display, DefaultScreen(display)));
  if (argv[1][0])
    XStoreName(display, window, argv[1]);
  XSelectInput(display, window, KeyPressMask | StructureNotifyMask);
  XMapWindow(display, window);
  for (XEvent event; XNextEvent(display, &event) == 0;)
    if (event.type == MapNotify)
      break;
  const Atom clipboard = XInternAtom(display, "CLIPBOARD", False);
  const Atom utf8 = XInternAtom(display, "UTF8_STRING", False);
  const Atom into = XInternAtom(display, "QV_KEYRECORDER_PASTE", False);
  Say("ready 0x" + Hex(window));

  // Every event the server sent so far, in order, before the next answer.
  const auto drain = [&] {
    while (XPending(display)) {
      XEvent event;
      XNextEvent(display, &event);
      if (event.type == KeyPress) {
        int width = 0;
        // The server's mapping as it is now, not a copy kept since start.
        KeySym* symbols = XGetKeyboardMapping(display, static_cast<KeyCode>(event.xkey.keycode), 1, &width);
        const KeySym keysym = symbols && width > 0 ? symbols[0] : NoSymbol;
        if (symbols)
          XFree(symbols);
        Say("key " + Hex(keysym) + " " + Hex(event.xkey.state));
        if (keysym == XK_v && (event.xkey.state & ControlMask))
          XConvertSelection(display, clipboard, utf8, into, window, event.xkey.time);
      } else if (event.type == SelectionNotify && event.xselection.property == into) {
        Atom type = 0;
        int format = 0;
        unsigned long count = 0, after = 0;
        unsigned char* data = nullptr;
        std::string text;
        if (XGetWindowProperty(display, window, into, 0, 1 << 16, True, AnyPropertyType, &type, &format, &count, &after,
                               &data) == Success &&
            data) {
          for (unsigned long i = 0; i < count; ++i) {
            char byte[4];
            std::snprintf(byte, sizeof byte, "%02x", data[i]);
            text += byte;
          }
          XFree(data);
        }
        Say("clipboard " + text);
      }
    }
  };

  std::string input;
  for (;;) {
    drain();
    pollfd fds[2] = {{ConnectionNumber(display), POLLIN, 0}, {STDIN_FILENO, POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0)
      continue;
    if (fds[1].revents) {
      char buffer[256];
      const ssize_t got = ::read(STDIN_FILENO, buffer, sizeof buffer);
      if (got <= 0)
        break;
      input.append(buffer, static_cast<std::size_t>(got));
      for (std::size_t end; (end = input.find('\n')) != std::string::npos; input.erase(0, end + 1)) {
        const std::string command = input.substr(0, end);
        XSync(display, False);
        drain();
        if (command == "focus") {
          Window focus = 0;
          int revert = 0;
          XGetInputFocus(display, &focus, &revert);
          Say("focus 0x" + Hex(focus));
        } else if (command == "mapping") {
          Say("mapping " + Hex(MappingHash(display)));
        }
      }
    }
  }
  XDestroyWindow(display, window);
  XCloseDisplay(display);
  return 0;
}
