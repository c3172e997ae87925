#pragma once
// The progress shown on the program's taskbar button. Linux desktops offer
// no such button through a common interface, so the component keeps its
// values and has no effect, as on a system without the taskbar list.
#include <cstdint>

namespace qv::win7 {

enum TProgressState : std::uint8_t { pbsNoProgress, pbsIndeterminate, pbsNormal, pbsError, pbsPaused };

class TTaskbarProgress {
public:
  TTaskbarProgress() = default;

  // State normal with these values.
  void Progress(int aPosition, int aMaximum);
  // A full red bar: state error, position and maximum 100.
  void SetError();

  int Position() const { return fPosition; }
  void SetPosition(int aValue) { fPosition = aValue; }
  int MaxPos() const { return fMaxPos; }
  void SetMaxPos(int aValue) { fMaxPos = aValue; }
  TProgressState State() const { return fState; }
  void SetState(TProgressState aValue) { fState = aValue; }

private:
  int fPosition = 0;
  int fMaxPos = 100;
  TProgressState fState = pbsNoProgress;
};

} // namespace qv::win7
