#pragma once
// The checks of the combining-mark repair: which marks may stack on one
// base character in a script. Each validator counts the marks of one base
// by class; a class counted twice (or, in Arabic, two vowel classes that
// exclude each other) makes the combination invalid, and the shaper then
// gives the offending mark a dotted circle to sit on.
#include "foundation/utils/exceptions.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace qv::fontengine {

class TAbstractInvalidCombiningMarks : public TObjectEx {
public:
  virtual void Reset();
  // Counts the mark in the first class that holds it; others are ignored.
  virtual void AddMark(int32_t aCodepoint);
  virtual bool IsValid() const;

  // The validator of the script ('arab', 'hebr', 'thai', 'lao '), or nullptr.
  static std::unique_ptr<TAbstractInvalidCombiningMarks> ForScript(uint32_t aScript);

protected:
  explicit TAbstractInvalidCombiningMarks(std::vector<std::vector<int32_t>> aClasses);
  int32_t Counter(size_t aClass) const { return fCounters[aClass]; }

private:
  std::vector<std::vector<int32_t>> fClasses;
  std::vector<int32_t> fCounters;
};

class TInvalidCombiningMarksArabic : public TAbstractInvalidCombiningMarks {
public:
  TInvalidCombiningMarksArabic();
  // DIAC1 and DIAC2 (the vowels above and below) exclude each other.
  bool IsValid() const override;
};

class TInvalidCombiningMarksHebrew : public TAbstractInvalidCombiningMarks {
public:
  TInvalidCombiningMarksHebrew();
};

class TInvalidCombiningMarksThai : public TAbstractInvalidCombiningMarks {
public:
  TInvalidCombiningMarksThai();
};

class TInvalidCombiningMarksLao : public TAbstractInvalidCombiningMarks {
public:
  TInvalidCombiningMarksLao();
};

} // namespace qv::fontengine
