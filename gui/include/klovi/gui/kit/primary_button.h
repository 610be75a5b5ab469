// kit::PrimaryButton: the one primary action of a window, sheet or card: a
// rounded button filled with Brand::ember(). Its label is Brand::onEmber()
// while the button is enabled in the active window, and the palette's
// button text otherwise. The button keeps the role its host gives it: a
// cancel button is clicked by Escape in its window, and a button box
// places each role where the desktop expects it (dialogRole()).
//
// Threading: main thread.
#pragma once

#include <QColor>
#include <QDialogButtonBox>
#include <QPushButton>

class QShortcut;

namespace klovi::gui::kit {

class PrimaryButton : public QPushButton {
 public:
  enum class Role { None, Cancel, Destructive };

  explicit PrimaryButton(const QString& text, QWidget* parent = nullptr);

  void setRole(Role role);
  Role role() const { return role_; }
  // The role to add the button to a QDialogButtonBox under: accept for
  // none, reject for cancel, destructive for destructive.
  QDialogButtonBox::ButtonRole dialogRole() const;

  // The colour the label is drawn in now.
  QColor labelColour() const;

  QSize sizeHint() const override;

 protected:
  bool event(QEvent* event) override;
  void paintEvent(QPaintEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  Role role_ = Role::None;
  QShortcut* escape_ = nullptr;
};

}  // namespace klovi::gui::kit
