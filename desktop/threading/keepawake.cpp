/*
 * Takes and drops a logind inhibitor lock, which is a file descriptor: the lock lasts until the
 * last copy of it is closed. Request goes through Acquire, which uses the installed test function
 * or else InhibitWithLogind, and Release closes the descriptor. Each holder guards its own state
 * with fLock, while the test function shared by all holders has a separate mutex.
 */
#include "desktop/threading/keepawake.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusUnixFileDescriptor>
#include <QVariant>

#include <fcntl.h>
#include <unistd.h>

namespace qv::threading {

namespace {

// A login manager that does not answer within this is taken as absent.
constexpr int kInhibitTimeoutMs = 2000;

std::mutex gAcquireLock;
std::function<int()> gAcquire;

int InhibitWithLogind() {
  QDBusConnection bus = QDBusConnection::systemBus();
  if (!bus.isConnected())
    return -1;
  QDBusMessage call = QDBusMessage::createMethodCall("org.freedesktop.login1", "/org/freedesktop/login1",
                                                     "org.freedesktop.login1.Manager", "Inhibit");
  call << QString("idle:sleep") << QString("Glyphwarden") << QString("Working on fonts") << QString("block");
  const QDBusMessage reply = bus.call(call, QDBus::Block, kInhibitTimeoutMs);
  if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
    return -1;
  const auto fd = qvariant_cast<QDBusUnixFileDescriptor>(reply.arguments().front());
  // The reply's descriptor closes with the reply: the lock lives in a copy.
  return fd.isValid() ? ::fcntl(fd.fileDescriptor(), F_DUPFD_CLOEXEC, 0) : -1;
}

// The function is copied out under gAcquireLock and called after it is let go, so a function that
// itself calls SetAcquireForTesting does not deadlock.
int Acquire() {
  std::function<int()> acquire;
  {
    std::lock_guard guard(gAcquireLock);
    acquire = gAcquire;
  }
  return acquire ? acquire() : InhibitWithLogind();
}

} // namespace

void TKeepAwake::Request() {
  std::lock_guard guard(fLock);
  if (fAsked)
    return;
  // Set before the outcome is known: a failed attempt leaves fFd at -1 and is not repeated until
  // Release clears the mark.
  fAsked = true;
  fFd = Acquire();
}

void TKeepAwake::Release() {
  std::lock_guard guard(fLock);
  if (fFd >= 0)
    ::close(fFd);
  fFd = -1;
  fAsked = false;
}

bool TKeepAwake::Held() const {
  std::lock_guard guard(fLock);
  return fFd >= 0;
}

void TKeepAwake::SetAcquireForTesting(std::function<int()> aAcquire) {
  std::lock_guard guard(gAcquireLock);
  gAcquire = std::move(aAcquire);
}

} // namespace qv::threading
