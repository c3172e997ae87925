/*
 * Picks the suite's own message out of the window's traffic and passes it to the handler if the
 * sender's uid is accepted.
 */
#include "proxy/qvapi/messages/hook.h"

#include "proxy/qvapi/messages.h"

#include <unistd.h>

namespace qv::qvapi {

TQVAppMessageHook::TQVAppMessageHook(TQVAppMessageEvent aOnMessage, windows::THookableWindow* aWindow)
    : TWindowProcHook(aWindow != nullptr ? aWindow : windows::THookableWindow::Application()),
      fOnMessage(std::move(aOnMessage)) {}

TQVAppMessageHook::~TQVAppMessageHook() {
  // Out of the chain before the handler goes.
  Disable();
}

bool TQVAppMessageHook::SenderTrusted(const platform::MessageSender& aSender) {
  return aSender.uid == 0 || aSender.uid == ::geteuid();
}

void TQVAppMessageHook::WndProc(windows::TMessage& aMessage) {
  const std::uint32_t id = AppMessageId();
  // Zero means the registration failed; without this test a message numbered 0 would match.
  if (id != 0 && aMessage.Msg == id && fOnMessage) {
    const auto wParam = static_cast<std::uint32_t>(aMessage.WParam);
    const auto lParam = static_cast<std::uint32_t>(aMessage.LParam);
    LogText("Received a WM_QUORVANE_APPLICATION message! WParam: %.8x LParam: %.8x", {wParam, lParam});
    if (SenderTrusted(aMessage.Sender))
      fOnMessage(wParam, lParam);
    else
      LogWarning("Ignored a WM_QUORVANE_APPLICATION message from uid %d", {static_cast<int64_t>(aMessage.Sender.uid)});
  }
  // The base handler gets the suite's message too, whether its sender was accepted or not.
  TWindowProcHook::WndProc(aMessage);
}

} // namespace qv::qvapi
