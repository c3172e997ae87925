#pragma once
// TViewCompiler: turns a view's source, a small INI text written by the
// client, into one SELECT over the catalogue that yields the matching font
// ids in the column font_id. It only builds text; the statement is stored
// with the view and evaluated later.
//
// Client text enters the statement only through QuoteText: an SQL string
// literal with apostrophes doubled, a NUL refused. Text criteria match with
// LIKE '%...%' ESCAPE '\' and have \, % and _ escaped in the value first, so
// that they match literally; numbers are read as integers and written as
// numbers. The statement is select list + joins + conditions, then the
// grouping of a tags criterion, always last, so that every join condition
// stays in WHERE.
#include "service/lettermill/modules.h"

#include <memory>
#include <string>
#include <string_view>

namespace qv {

class TMemIniFile;

QV_DECLARE_EXCEPTION(EViewCompilerException, ELettermillModuleException);

class TViewCompiler : public TObjectEx {
  QV_OBJECT(TViewCompiler, EViewCompilerException)

public:
  // The statement of a source without a "fields" section: no rows.
  static constexpr const char* kEmptyView = "SELECT NULL AS font_id WHERE font_id < 0";

  TViewCompiler();
  ~TViewCompiler() override;

  // Parses aSource and builds its statement into aOutput. False (aOutput
  // unchanged, the reason logged) when the source cannot be compiled.
  bool Compile(std::string_view aSource, std::string& aOutput);

  // The parsed source of the last Compile (the compile job reads the display name).
  const TMemIniFile& Source() const { return *fSource; }

  // 'text' with every apostrophe doubled; raises for a text holding a NUL.
  static std::string QuoteText(std::string_view aText);
  // The quoted LIKE pattern that matches texts containing aText literally.
  static std::string QuoteContains(std::string_view aText);

  static int LogTagId();
  int GetLogTag() const override { return LogTagId(); }

private:
  void Build();
  void TextRule(std::string_view aKey);
  void FlagRule(std::string_view aKey, std::string_view aTable);
  void AvailableRule();
  void IntegerRule(std::string_view aKey);
  void ColorRule();
  void FeatureRule();
  void TagRule();
  bool ReadYes(std::string_view aKey) const;
  bool HasField(std::string_view aKey) const;

  std::unique_ptr<TMemIniFile> fSource;
  std::string fOutput;
  std::string fSelColumns;
  std::string fJoinTables;
  std::string fExpressions;
  std::string fGrouping;
  bool fFamiliesJoined = false;
};

} // namespace qv
