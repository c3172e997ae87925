#pragma once
// Typing a character into the application behind the main window: below
// ours in the stacking order, the first top-level window that shows, is not
// minimised and has a title gets the keyboard focus and the text as key
// presses, or as Ctrl+V for text the caller put on the clipboard; the focus
// then returns to our window. X11 only: on other platforms (Wayland,
// offscreen) nothing is sent.
#include <string_view>

class QWidget;

namespace qv {

enum class TWindowTypeMode { wtmPlain, wtmPaste };

// Sends aText to the top-level window just below aOwn's window in the stacking order, as keys
// (plain) or as Ctrl+V (paste; the caller put the text on the clipboard first); returns false when
// there is no X11 display or no such window (the caller then ends silently). Also false when
// that window does not take the keyboard focus, or the keyboard has no spare keycode for plain mode.
// The call returns once the keys are sent: the spare keycodes they were typed with keep their
// symbols a moment longer, until the target has read them, and are given back on the event loop
// (at the latest when the application quits). Keys that find no free keycode meanwhile, and those
// of later calls behind them, follow in order once the keycodes are back; such a call returns true.
bool TypeIntoWindowBehind(const QWidget& aOwn, std::u32string_view aText, TWindowTypeMode aMode);

// Whether keys of an earlier call still wait to be typed, or keycodes bound for them to be given
// back (a fraction of a second, on the event loop).
bool IsWindowTypingPending();

} // namespace qv
