// kit::KeyCap: a small key-glyph label, the keyboard hint beside a search
// field ("Ctrl+F"). Hidden from assistive technologies: the shortcut is
// the menu command's to announce.
//
// Threading: main thread.
#pragma once

#include <QString>
#include <QWidget>

namespace klovi::gui::kit {

class KeyCap : public QWidget {
 public:
  explicit KeyCap(const QString& label, QWidget* parent = nullptr);
  const QString& label() const { return label_; }
  void setDimmed(bool dimmed);
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QString label_;
  bool dimmed_ = false;
};

}  // namespace klovi::gui::kit
