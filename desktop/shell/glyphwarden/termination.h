#pragma once
// The end of the program from outside: SIGTERM (a shutdown, `kill`), SIGHUP
// (the login session that started it ended), SIGINT, and the session
// manager's request to save before the session ends. Each runs the given
// action once on the GUI thread, so the program ends through its normal
// close path (settings saved, exit 0) instead of dying on the signal.
#include <QObject>

#include <functional>
#include <memory>
#include <stdexcept>
#include <string>

class QSocketNotifier;

namespace qv::glyphwarden {

class ETerminationRequests : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};

class TTerminationRequests : public QObject {
  Q_OBJECT

public:
  // Installs the signal handlers: from now on a signal is kept until Listen
  // hands it on. Only one object at a time; the previous handlers come back
  // when it goes. Throws ETerminationRequests when they cannot be installed.
  TTerminationRequests();
  ~TTerminationRequests() override;

  // Runs aOnRequest on the GUI thread for a signal (also one that came
  // before) or the session manager's request. Needs the QGuiApplication.
  void Listen(std::function<void()> aOnRequest);

private:
  void Request();
  void Drain();

  std::function<void()> fOnRequest;
  std::unique_ptr<QSocketNotifier> fNotifier;
  bool fRequested = false;
};

} // namespace qv::glyphwarden
