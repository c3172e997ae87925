#pragma once
// TGlobalAtom: a named marker that lives until the machine restarts, counted
// like a Windows global atom: each Open adds a use, each Close of a
// non-persistent atom takes one away, and the name exists while uses remain.
// The marker is a file in the run-time folder stamped with the boot id, so a
// marker from an earlier boot does not exist. Names compare without regard
// to ASCII case.
#include "foundation/utils/exceptions.h"

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace qv {

QV_DECLARE_EXCEPTION(EGlobalAtomException, Exception);

class TGlobalAtom : public TObjectEx {
  QV_OBJECT(TGlobalAtom, EGlobalAtomException)

public:
  explicit TGlobalAtom(std::string_view aName, bool aPersistent = false);
  // An object still open is reported (see Dispose) and its use stays, as
  // it would if the object were never freed.
  ~TGlobalAtom() override;

  bool Exists() const;
  void Open();
  void Close();
  // Deletes uses as long as the name exists (uses of other processes too);
  // the number deleted. 0 without deleting when this object was never opened.
  int ForceDeleteAtom();
  // Fails with "Destroying an atom that is still open "<name>"" while open.
  void Dispose();

  const std::string& Name() const { return fName; }
  uint16_t Atom() const { return fAtom; }
  bool IsOpen() const { return fIsOpen; }
  bool Persistent() const { return fPersistent; }

  // Where the current boot id comes from (tests simulate a restart); empty
  // restores the kernel's.
  static void SetBootIdSource(std::function<std::string()> aSource);

private:
  std::string fName;
  uint16_t fAtom = 0;
  bool fPersistent;
  bool fIsOpen = false;
};

} // namespace qv
