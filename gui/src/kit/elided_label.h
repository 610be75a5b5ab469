// kit::ElidedLabel and kit::ElidedCheckBox: a one-line label and a
// check box whose text is cut (in the middle unless told otherwise) to the
// width the layout gives them; the whole text is their size hint and their
// accessible name, so a screen reader hears what the cut hides. The
// label's shown text is its QLabel text, so a selectable label selects
// what it shows.
//
// Threading: main thread.
#pragma once

#include <QCheckBox>
#include <QLabel>
#include <QString>

namespace klovi::gui::kit {

class ElidedLabel : public QLabel {
 public:
  ElidedLabel(const QString& text, Qt::TextElideMode mode, QWidget* parent = nullptr);

  void setFullText(const QString& text);
  const QString& fullText() const { return full_; }
  // The text as shown at the present width.
  QString shownText() const { return text(); }

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 protected:
  void resizeEvent(QResizeEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  void relabel();

  QString full_;
  Qt::TextElideMode mode_;
};

class ElidedCheckBox : public QCheckBox {
 public:
  explicit ElidedCheckBox(const QString& text, QWidget* parent = nullptr);

  void setFullText(const QString& text);
  const QString& fullText() const { return full_; }
  QString shownText() const;

  QSize minimumSizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  int textRoom() const;

  QString full_;
};

}  // namespace klovi::gui::kit
