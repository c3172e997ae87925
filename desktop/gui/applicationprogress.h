#pragma once
// One application-wide progress with listeners (the progress dialogs and the
// taskbar). Every operation but creation and the no-change test of
// SetProgress belongs to the GUI thread; misuse raises.
#include "foundation/oop/patterns/singleton.h"
#include "foundation/utils/exceptions.h"

#include <string>
#include <vector>

namespace qv::gui {

QV_DECLARE_EXCEPTION(EApplicationProgressException, Exception);

enum TApplicationProgressState { apsNormal, apsPause, apsError };

class TApplicationProgress;

class IApplicationProcessListener {
public:
  virtual ~IApplicationProcessListener() = default;
  virtual void ProgressBegin(TApplicationProgress* aSender) = 0;
  virtual void ProgressEnd(TApplicationProgress* aSender) = 0;
  virtual void ProgressChanged(TApplicationProgress* aSender, const std::string& aAction, int aPercentage) = 0;
  virtual void ProgressState(TApplicationProgress* aSender, TApplicationProgressState aState) = 0;
};

class TApplicationProgress : public TObjectEx {
  QV_OBJECT(TApplicationProgress, EApplicationProgressException)

public:
  TApplicationProgress() = default;
  // Logs listeners that never unregistered.
  ~TApplicationProgress() override;

  void BeginProgress();
  void EndProgress();
  void SetProgress(const std::string& aAction, int aPercentage);
  // Keeps the last action text.
  void SetProgress(int aPercentage) { SetProgress(fLastAction, aPercentage); }
  void SetProgressState(TApplicationProgressState aState);
  void AddListener(IApplicationProcessListener* aListener);
  void RemoveListener(IApplicationProcessListener* aListener);

  bool InProgress() const { return fInProgress; }
  int Progress() const { return fProgress; }
  const std::string& LastAction() const { return fLastAction; }

private:
  void RequireGuiThread() const;
  void RequireRunning() const;

  std::vector<IApplicationProcessListener*> fListeners;
  bool fInProgress = false;
  int fProgress = 0;
  std::string fLastAction;
};

// The program's instance, made by its unit (priority 7).
class TApplicationProgressSingleton : public TSingleton<TApplicationProgress> {};

void RegisterApplicationProgressUnit();

} // namespace qv::gui
