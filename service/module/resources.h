#pragma once
// TModuleResources: reads a program's own resources (platform/resources.h) by
// type and name, as the upgrader needs them: the list of names of one type and
// the text of a UTF-16LE resource that starts with a byte-order mark.
#include "foundation/utils/exceptions.h"

#include <string>
#include <string_view>
#include <vector>

namespace qv {

QV_DECLARE_EXCEPTION(EModuleResourcesException, Exception);

class TModuleResources : public TObjectEx {
  QV_OBJECT(TModuleResources, EModuleResourcesException)

public:
  // aModule names the module whose resources are read; none (the only form
  // the programs use) is the running program with every library it loaded.
  explicit TModuleResources(const void* aModule = nullptr) : fModule(aModule) {}

  // Appends the name of every resource of type aSection; the number appended.
  int GetResourceNames(std::string_view aSection, std::vector<std::string>& aNames) const;

  // The text of a UTF-16LE resource after its byte-order mark, in UTF-8.
  // False when the resource is missing, lacks the mark, or does not read whole.
  bool GetResouceContent(std::string_view aSection, std::string_view aName, std::string& aContent) const;

  const void* Module() const { return fModule; }

private:
  const void* fModule;
};

} // namespace qv
