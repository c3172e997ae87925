#pragma once
// System information modules: each gathers one area of the machine (the
// operating system, the memory figures) and writes it as a section of an
// INI document. The factory keeps the module classes by name; each module's
// unit registers its class when it starts and removes it when it ends, so a
// report is made by creating every registered module.
#include "foundation/oop/patterns/classfactory.h"

#include <memory>

namespace qv {
class TMemIniFile;
}

namespace qv::desktop {

QV_DECLARE_EXCEPTION(ESystemInfoException, Exception);

class TSystemInfoModule;

// The class reference of a module class: its name and its constructor.
struct TSystemInfoModuleClass {
  const char* ClassName;
  std::unique_ptr<TSystemInfoModule> (*Create)();
};
using TSystemInfoModuleClassRef = const TSystemInfoModuleClass*;

template <class T>
std::unique_ptr<TSystemInfoModule> CreateSystemInfoModule() {
  return std::make_unique<T>();
}

// A module gathers its figures when it is made.
class TSystemInfoModule : public TObjectEx {
  QV_OBJECT(TSystemInfoModule, ESystemInfoException)

public:
  // Writes the module's section into aIniFile.
  virtual void ToIni(TMemIniFile& aIniFile) const = 0;
  // Gathers the figures again; nothing to gather in the base.
  virtual void Update() {}
};

class TSystemInfoFactory
    : public TClassFactory<TSystemInfoFactory, TSystemInfoModuleClassRef, TSystemInfoModule> {
public:
  // The module class's own constructor.
  static std::unique_ptr<TSystemInfoModule> DoCreateInstance(TSystemInfoModuleClassRef aClass);
};

} // namespace qv::desktop
