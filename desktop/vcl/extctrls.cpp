/*
 * Keeps a column of radio buttons in a QButtonGroup whose ids are the item indexes, 0 from the
 * top. Counting, choosing and renaming all go through these ids, so SetItems, which builds the
 * buttons, must number them without gaps.
 */
#include "desktop/vcl/extctrls.h"

#include <QAbstractButton>
#include <QButtonGroup>
#include <QRadioButton>
#include <QVBoxLayout>

namespace qv {

TRadioGroup::TRadioGroup(QWidget* aParent) : QGroupBox(aParent), fGroup(new QButtonGroup(this)) {
  new QVBoxLayout(this);
}

QStringList TRadioGroup::Items() const {
  QStringList items;
  for (QAbstractButton* button : fGroup->buttons())
    items << button->text();
  return items;
}

void TRadioGroup::SetItems(const QStringList& aItems) {
  const int chosen = ItemIndex();
  for (QAbstractButton* button : fGroup->buttons()) {
    fGroup->removeButton(button);
    delete button;
  }
  for (int i = 0; i < aItems.size(); ++i) {
    auto* button = new QRadioButton(aItems[i], this);
    fGroup->addButton(button, i);
    layout()->addWidget(button);
  }
  // With item 2 chosen, three new items keep 2 chosen, while two new items leave none.
  SetItemIndex(chosen < aItems.size() ? chosen : -1);
}

void TRadioGroup::SetItemText(int aIndex, const QString& aText) {
  if (QAbstractButton* button = fGroup->button(aIndex))
    button->setText(aText);
}

int TRadioGroup::Count() const { return static_cast<int>(fGroup->buttons().size()); }

int TRadioGroup::ItemIndex() const { return fGroup->checkedId(); }

void TRadioGroup::SetItemIndex(int aIndex) {
  if (QAbstractButton* button = fGroup->button(aIndex)) {
    button->setChecked(true);
  } else if (QAbstractButton* checked = fGroup->checkedButton()) {
    // An exclusive group does not let its checked button be unchecked, so exclusivity is lifted
    // for that one step.
    fGroup->setExclusive(false);
    checked->setChecked(false);
    fGroup->setExclusive(true);
  }
}

} // namespace qv
