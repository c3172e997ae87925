#pragma once
// TApplicationMetaData: the INI text a plug-in row carries to say how to
// find the application the plug-in belongs to and where the plug-in goes.
// Every INI section names a section kind in its key "type"; the factory
// makes one section object per INI section, in file order, and each
// evaluates itself. The first that does not hold ends the parse with the
// application not installed. When all hold, the section named exactly
// "metainfo" supplies app_install_path, plg_install_path and
// plg_install_name.
//
// The four kinds of this unit (registry, module, eval, info) evaluate to
// false: what their keys would mean on this system is not fixed, so a text
// with any section leaves the application not installed. Other kinds may be
// registered with the factory.
#include "foundation/oop/patterns/classfactory.h"

#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace qv {

class TApplicationMetaData;
class TMemIniFile;

QV_DECLARE_EXCEPTION(EAppMetaDataException, Exception);

class TAbstractAppMetaDataSection : public TObjectEx {
  QV_OBJECT(TAbstractAppMetaDataSection, EAppMetaDataException)

public:
  TAbstractAppMetaDataSection(std::string aName, TApplicationMetaData& aParent);
  ~TAbstractAppMetaDataSection() override;

  // Whether the section holds.
  virtual bool Evaluate() = 0;
  // False for a name the kind does not know (names compare exactly).
  virtual bool GetValue(std::string_view aName, std::string& aValue) = 0;

  const std::string& Name() const { return fName; }

protected:
  std::string fName;
  TApplicationMetaData* fParent;
  const TMemIniFile* fIniData;
};

// A class reference: the kind's class name and how to make one.
struct TAppMetaDataClassInfo {
  const char* ClassName;
  std::unique_ptr<TAbstractAppMetaDataSection> (*Create)(std::string aName, TApplicationMetaData& aParent);
};
using TAppMetaDataClass = const TAppMetaDataClassInfo*;

template <class T>
TAppMetaDataClass AppMetaDataClassOf() {
  static const TAppMetaDataClassInfo info{
      T::StaticClassName(), [](std::string aName, TApplicationMetaData& aParent) -> std::unique_ptr<TAbstractAppMetaDataSection> {
        return std::make_unique<T>(std::move(aName), aParent);
      }};
  return &info;
}

// Type names compare without regard to case.
class TAppMetaDataFactory : public TClassFactory<TAppMetaDataFactory, TAppMetaDataClass, TAbstractAppMetaDataSection> {
public:
  static std::unique_ptr<TAbstractAppMetaDataSection> DoCreateInstance(TAppMetaDataClass aClass, std::string aName,
                                                                       TApplicationMetaData& aParent) {
    return aClass->Create(std::move(aName), aParent);
  }
  // A new section of the kind registered under aType; it enters aParent's
  // section list, which owns it.
  static TAbstractAppMetaDataSection& CreateSection(std::string_view aType, std::string aName,
                                                    TApplicationMetaData& aParent);
};

class TRegistryAppMetaDataSection : public TAbstractAppMetaDataSection {
  QV_OBJECT(TRegistryAppMetaDataSection, EAppMetaDataException)

public:
  using TAbstractAppMetaDataSection::TAbstractAppMetaDataSection;
  bool Evaluate() override { return false; }
  bool GetValue(std::string_view aName, std::string& aValue) override;

private:
  std::string fValue;
};

class TModuleAppMetaDataSection : public TAbstractAppMetaDataSection {
  QV_OBJECT(TModuleAppMetaDataSection, EAppMetaDataException)

public:
  using TAbstractAppMetaDataSection::TAbstractAppMetaDataSection;
  bool Evaluate() override;
  // major, minor, release, build of the product version; "-" while not valid.
  bool GetValue(std::string_view aName, std::string& aValue) override;

private:
  bool fValid = false;
  uint16_t fVersion[4] = {};
};

class TEvalAppMetaDataSection : public TAbstractAppMetaDataSection {
  QV_OBJECT(TEvalAppMetaDataSection, EAppMetaDataException)

public:
  using TAbstractAppMetaDataSection::TAbstractAppMetaDataSection;
  bool Evaluate() override { return false; }
  // value1, value2, result ("True"/"False").
  bool GetValue(std::string_view aName, std::string& aValue) override;

private:
  std::string fValue1;
  std::string fValue2;
  bool fResult = false;
};

class TInfoAppMetaDataSection : public TAbstractAppMetaDataSection {
  QV_OBJECT(TInfoAppMetaDataSection, EAppMetaDataException)

public:
  using TAbstractAppMetaDataSection::TAbstractAppMetaDataSection;
  bool Evaluate() override { return false; }
  // plg_install_path, plg_install_name, app_install_path.
  bool GetValue(std::string_view aName, std::string& aValue) override;

private:
  std::string fPlgInstallPath;
  std::string fPlgInstallName;
  std::string fAppInstallPath;
};

class TApplicationMetaData : public TObjectEx {
  QV_OBJECT(TApplicationMetaData, EAppMetaDataException)

public:
  TApplicationMetaData();
  ~TApplicationMetaData() override;

  void Clear();
  // False (logged) when the text cannot be evaluated: an unknown kind, no
  // metainfo section, a path missing from it. True otherwise, with
  // AppInstalled telling whether every section held.
  bool Parse(std::string_view aText);

  bool AppInstalled() const { return fAppInstalled; }
  const std::string& AppInstallPath() const { return fAppInstallPath; }
  const std::string& PlgInstallPath() const { return fPlgInstallPath; }
  const std::string& PlgInstallName() const { return fPlgInstallName; }
  const TMemIniFile& IniData() const { return *fIniData; }
  void AddSection(std::unique_ptr<TAbstractAppMetaDataSection> aSection);

private:
  bool fAppInstalled = false;
  std::string fAppInstallPath;
  std::string fPlgInstallPath;
  std::string fPlgInstallName;
  std::unique_ptr<TMemIniFile> fIniData;
  std::vector<std::unique_ptr<TAbstractAppMetaDataSection>> fSections;
};

} // namespace qv
