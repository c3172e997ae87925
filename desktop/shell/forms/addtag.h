#pragma once
// The dialog that asks for the name of a new tag; OK closes only when the
// caller's check accepts the name without its leading and trailing blanks.
#include "desktop/vcl/forms/qvbase.h"

#include <functional>
#include <string>

class QLineEdit;
class QPushButton;

namespace qv::forms {

class TAddTagForm : public vcl::forms::TQVBaseForm {
  Q_OBJECT

public:
  static constexpr int kClientWidth = 290;
  static constexpr int kClientHeight = 85;

  explicit TAddTagForm(QWidget* aOwner = nullptr);

  void Initialize();
  void Finalize() {}
  std::function<bool(const std::string& aName)> fIsValidNameCheck;
  // The edit's text without leading and trailing blanks.
  std::string TagName() const;
  void btnOkClick();

  QLineEdit* edTag;
  QPushButton* btnOk;
  QPushButton* btnCancel;
};

} // namespace qv::forms
