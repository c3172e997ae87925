#pragma once
// TClassFactory: a process-wide registry of classes by name. Each
// instantiation owns one list of (name, class reference) entries in
// registration order; the list exists only while something is registered.
// Registrations happen while units start and end, so look-ups during normal
// operation run without a lock.
//
// `Derived` is the concrete factory (CRTP); it supplies DoCreateInstance and
// may declare `static constexpr bool kCaseSensitive = true` for names that
// differ only in case (sfnt table tags). `TClassRef` is the class reference
// type (a pointer to a class descriptor), `T` the base class it creates.
#include "foundation/utils/exceptions.h"

#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qv {

QV_DECLARE_EXCEPTION(EClassFactoryException, Exception);

template <class Derived, class TClassRef, class T>
class TClassFactory : public TObjectEx {
  QV_OBJECT(TClassFactory, EClassFactoryException)

public:
  using ClassRef = TClassRef;
  using Entries = std::vector<std::pair<std::string, TClassRef>>;

  template <class... A>
  static std::unique_ptr<T> DoCreateInstance(TClassRef, A&&...) {
    RaiseError("DoCreateInstance: Implement DoCreateInstance in the descendant class");
  }

  static TClassRef FindClassType(std::string_view aName) {
    const Entries* list = List().get();
    if (!list)
      RaiseError("FindClassType: Empty factory, cannot create instance");
    const int index = IndexOf(*list, aName);
    if (index < 0)
      RaiseError("FindClassType: Class not registered \"%s\"", {aName});
    return (*list)[index].second;
  }

  template <class... A>
  static std::unique_ptr<T> CreateInstance(std::string_view aName, A&&... aArgs) {
    return Derived::DoCreateInstance(FindClassType(aName), std::forward<A>(aArgs)...);
  }

  static void RegisterClass(std::string_view aName, TClassRef aClass) {
    std::unique_ptr<Entries>& list = List();
    if (!list)
      list = std::make_unique<Entries>();
    if (IndexOf(*list, aName) >= 0)
      RaiseError("RegisterClass: Class already registered \"%s\"", {aName});
    list->emplace_back(std::string(aName), aClass);
  }

  static void RegisterClass(std::initializer_list<std::string_view> aNames, TClassRef aClass) {
    for (std::string_view name : aNames)
      RegisterClass(name, aClass);
  }

  static void UnRegisterClass(std::string_view aName) {
    std::unique_ptr<Entries>& list = List();
    if (!list)
      RaiseError("UnRegisterClass: Empty factory, cannot unregister");
    const int index = IndexOf(*list, aName);
    if (index < 0)
      RaiseError("UnRegisterClass: Class not registered, cannot unregister");
    list->erase(list->begin() + index);
    if (list->empty())
      list.reset();
  }

  static void UnRegisterClass(TClassRef aClass) {
    std::unique_ptr<Entries>& list = List();
    if (!list)
      RaiseError("UnRegisterClass: Empty factory, cannot unregister");
    std::erase_if(*list, [&](const auto& entry) { return entry.second == aClass; });
    if (list->empty())
      list.reset();
  }

  static bool Registered(std::string_view aName) {
    const Entries* list = List().get();
    return list && IndexOf(*list, aName) >= 0;
  }

  static bool Registered(TClassRef aClass) {
    const Entries* list = List().get();
    if (!list)
      return false;
    for (const auto& entry : *list)
      if (entry.second == aClass)
        return true;
    return false;
  }

  static void RegisteredClasses(Entries* aList) {
    if (!aList)
      RaiseError("RegisteredClasses: Cannot store registered classes into a nil pointer");
    aList->clear();
    if (const Entries* list = List().get())
      *aList = *list;
  }

  static void UnRegisterAll() { List().reset(); }

  // A unit's registrations: made, in order, when the unit starts (the
  // object is constructed) and removed by class when it ends.
  class TUnitRegistration {
  public:
    TUnitRegistration(std::initializer_list<std::pair<const char*, TClassRef>> aEntries) : fEntries(aEntries) {
      for (const auto& [name, cls] : fEntries)
        RegisterClass(name, cls);
    }
    ~TUnitRegistration() {
      for (const auto& entry : fEntries)
        if (Registered(entry.second))
          UnRegisterClass(entry.second);
    }
    TUnitRegistration(const TUnitRegistration&) = delete;
    TUnitRegistration& operator=(const TUnitRegistration&) = delete;

  private:
    std::vector<std::pair<const char*, TClassRef>> fEntries;
  };

  // The entries in registration order; empty when nothing is registered.
  static const Entries& Items() {
    static const Entries none;
    const Entries* list = List().get();
    return list ? *list : none;
  }

private:
  static std::unique_ptr<Entries>& List() {
    static std::unique_ptr<Entries> list;
    return list;
  }

  static bool SameName(std::string_view a, std::string_view b) {
    if constexpr (requires { Derived::kCaseSensitive; }) {
      if (Derived::kCaseSensitive)
        return a == b;
    }
    if (a.size() != b.size())
      return false;
    for (size_t i = 0; i < a.size(); ++i) {
      char x = a[i], y = b[i];
      if (x >= 'A' && x <= 'Z')
        x = static_cast<char>(x + 32);
      if (y >= 'A' && y <= 'Z')
        y = static_cast<char>(y + 32);
      if (x != y)
        return false;
    }
    return true;
  }

  static int IndexOf(const Entries& aList, std::string_view aName) {
    for (size_t i = 0; i < aList.size(); ++i)
      if (SameName(aList[i].first, aName))
        return static_cast<int>(i);
    return -1;
  }
};

} // namespace qv
