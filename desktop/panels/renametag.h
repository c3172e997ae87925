#pragma once
// The small dialog that asks for a new name of a named item (a tag, a
// view): the caller gives the current name, the item kind for the captions
// and a name check. OK closes only for a name the check accepts or for the
// unchanged name (the case of A-Z aside, without asking the check).
#include "desktop/vcl/forms/qvbase.h"

#include <functional>
#include <string>

class QGroupBox;
class QLineEdit;
class QPushButton;

namespace qv::desktop {

using TValidateMethod = std::function<bool(const std::string& aName)>;

class TRenameTagForm : public vcl::forms::TQVBaseForm {
public:
  static constexpr int kClientWidth = 348;
  static constexpr int kClientHeight = 104;

  explicit TRenameTagForm(QWidget* aOwner = nullptr);

  void Initialize(const std::string& aCurrentName, const std::string& aItemKind);
  void Finalize() {}
  TValidateMethod IsValidNameCheck;
  // The edit's text without leading and trailing blanks.
  std::string NewName() const;
  const std::string& InitialTag() const { return fInitialTag; }
  void btnOkClick();

  QGroupBox* gbNewTagName;
  QLineEdit* edTag;
  QPushButton* btnOk;
  QPushButton* btnNo;

private:
  std::string fInitialTag;
};

} // namespace qv::desktop
