#pragma once
// A fixed number of texts that take one pointer until one of them is
// written: every glyph and layer has six metric expressions, and nearly all
// of them stay empty. Reading through the const side never makes the texts;
// the other side makes them (empty) on first use.
#include <array>
#include <cstddef>
#include <memory>
#include <string>

namespace qv::fontengine {

template <std::size_t N>
class TSparseTexts {
public:
  using TArray = std::array<std::string, N>;

  TSparseTexts() = default;
  TSparseTexts(const TSparseTexts& aSource) { *this = aSource; }
  TSparseTexts(TSparseTexts&&) noexcept = default;
  TSparseTexts& operator=(const TSparseTexts& aSource) {
    if (this != &aSource)
      fTexts = aSource.fTexts ? std::make_unique<TArray>(*aSource.fTexts) : nullptr;
    return *this;
  }
  TSparseTexts& operator=(TSparseTexts&&) noexcept = default;
  TSparseTexts& operator=(const TArray& aTexts) {
    Texts() = aTexts;
    return *this;
  }
  TSparseTexts& operator=(TArray&& aTexts) {
    Texts() = std::move(aTexts);
    return *this;
  }
  operator TArray() const { return fTexts ? *fTexts : TArray{}; }

  const std::string& operator[](std::size_t aIndex) const { return Get()[aIndex]; }
  std::string& operator[](std::size_t aIndex) { return Texts()[aIndex]; }
  auto begin() const { return Get().begin(); }
  auto end() const { return Get().end(); }
  auto begin() { return Texts().begin(); }
  auto end() { return Texts().end(); }

  // All texts empty again, and no room held.
  void Clear() { fTexts.reset(); }

private:
  const TArray& Get() const {
    static const TArray kEmpty{};
    return fTexts ? *fTexts : kEmpty;
  }
  TArray& Texts() {
    if (!fTexts)
      fTexts = std::make_unique<TArray>();
    return *fTexts;
  }

  std::unique_ptr<TArray> fTexts;
};

} // namespace qv::fontengine
