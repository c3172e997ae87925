#pragma once
// TRadioGroup: a group box whose items are a column of radio buttons, one
// of them chosen (ItemIndex, -1 for none).
#include <QGroupBox>
#include <QStringList>

class QButtonGroup;
class QRadioButton;

namespace qv {

class TRadioGroup : public QGroupBox {
  Q_OBJECT

public:
  explicit TRadioGroup(QWidget* aParent = nullptr);

  QStringList Items() const;
  // Replaces the buttons; the chosen index stays when it still exists.
  void SetItems(const QStringList& aItems);
  // Renames one button in place.
  void SetItemText(int aIndex, const QString& aText);
  int Count() const;
  int ItemIndex() const;
  void SetItemIndex(int aIndex);

private:
  QButtonGroup* fGroup;
};

} // namespace qv
