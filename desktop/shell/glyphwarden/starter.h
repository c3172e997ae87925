#pragma once
// The start-up state machine behind the splash: a step timer loads the
// client library, checks the font service, connects, waits until the
// service is ready and the settings are loaded, and selects the language;
// every step reports a line. A failure leaves its text for 8 seconds, then
// ends the program. The unit owns the program-wide client object and runs
// the program's unit finalisation.
#include "foundation/utils/exceptions.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

class QTimer;

namespace qv::datamodule {
class TResourceModule;
class TSharedModule;
} // namespace qv::datamodule

namespace qv::glyphwarden {

class TGlyphwardenClient;

QV_DECLARE_EXCEPTION(EGlyphwardenStarterException, Exception);

enum TStarterStatus : std::uint8_t { ssInfo, ssOk, ssFail, ssOops, ssPause, ssInvalidStep };

using TStarterStatusEvent = std::function<void(const std::string& aText, TStarterStatus aStatus)>;

// The clock and the intervals; tests make them short.
struct TStarterTimings {
  // GetTickCount: milliseconds since boot (CLOCK_BOOTTIME).
  std::function<std::uint64_t()> TickCount;
  int StepMs = 500;
  int FastMs = 10;
  int ResetMs = 1000;
  int FailMs = 8000;
};
TStarterTimings& StarterTimings();
void ResetStarterTimingsForTesting();

class TGlyphwardenStarter : public TObjectEx {
  QV_OBJECT(TGlyphwardenStarter, EGlyphwardenStarterException)

public:
  static constexpr unsigned kFailStep = 998;
  static constexpr unsigned kTerminateStep = 999;
  static constexpr unsigned kStoppedStep = 2011;

  // Creates the program-wide client object (on aLibraryPath, by default the
  // library in the program's folder) unless it exists.
  explicit TGlyphwardenStarter(std::string aLibraryPath = {});
  ~TGlyphwardenStarter() override;
  TGlyphwardenStarter(const TGlyphwardenStarter&) = delete;
  TGlyphwardenStarter& operator=(const TGlyphwardenStarter&) = delete;

  void Start();
  void Abort() { fAbort = true; }
  std::uint64_t Elapsed() const;
  void SetStatus(const std::string& aText, TStarterStatus aStatus);
  void Reset();
  void InitLanguage();
  void Step();

  unsigned CurrentStep() const { return fStep; }
  int Interval() const;
  bool TimerActive() const;

  TStarterStatusEvent OnStatus;

private:
  void Tick();
  void Advance() {
    if (fStep < 2000)
      ++fStep;
  }

  unsigned fStep = 0;
  std::uint64_t fStart;
  bool fAbort = false;
  std::unique_ptr<QTimer> fTimer;
};

// The program's client object: null before the first starter and after the
// unit finalisation.
TGlyphwardenClient* GlyphwardenClient();
// The program's resource module (start-up step 8) and shared actions module
// (step 9): null before those steps and after the unit finalisation.
const datamodule::TResourceModule* ResourceModule();
datamodule::TSharedModule* SharedActions();

// The starter unit: registers its finalisation (priority 50: the client
// object is disconnected and freed before every other unit ends) and closes
// the registration, so it must come last.
void RegisterStarterUnit();

} // namespace qv::glyphwarden
