#pragma once
// The file location dialog: one line per file of a font (collection members
// shown as their file), the chosen one to be shown in the file manager.
#include "desktop/vcl/forms/qvbase.h"

#include <string>
#include <vector>

class QListWidget;
class QListWidgetItem;
class QPushButton;

namespace qv::forms {

class TFontFileLocationForm : public vcl::forms::TQVBaseForm {
  Q_OBJECT

public:
  static constexpr int kClientWidth = 534;
  static constexpr int kClientHeight = 275;

  explicit TFontFileLocationForm(QWidget* aOwner = nullptr);

  // One line per resource path, cut at a collection member's "|"; the first
  // line selected.
  void FillList(const std::vector<std::string>& aResourcePaths);
  const std::string& SelectedPath() const { return fSelectedPath; }

  QListWidget* lbFiles;
  QPushButton* btnOpen;
  QPushButton* btnCancel;

private:
  void OpenSelected();

  std::string fSelectedPath;
};

} // namespace qv::forms
