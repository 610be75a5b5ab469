// kit::InfoHint: the small info button after a setting's title or a
// section heading; pressing it opens a panel (a popup 260 wide, attached
// to the button's bottom edge and opening toward the trailing side, kept
// inside the button's window) with the hint text. Which hint is open is the presenter's, so
// opening one closes any other; a press on the open hint's button closes
// it; Escape closes it. Tab onto the button draws the focus ring, a click
// does not. Accessible as "About <subject>" (the setting or section it
// explains; "Info" until it is given one), with the text as its
// description.
//
// Threading: main thread.
#pragma once

#include <QAbstractButton>
#include <QPointer>

#include "klovi/gui/kit/focus_ring.h"
#include "klovi/gui/kit/info_hint_presenter.h"

class QLabel;

namespace klovi::gui::kit {

class InfoHint : public QAbstractButton {
  Q_OBJECT

 public:
  // `presenter` must outlive the hint.
  InfoHint(const QString& text, InfoHintPresenter& presenter, QWidget* parent = nullptr);
  ~InfoHint() override;

  const QString& id() const { return id_; }
  const QString& hintText() const { return text_; }
  // A new text for the hint (and its description); an open panel keeps the
  // text it opened with until it is opened again.
  void setHintText(const QString& text);
  // What the hint explains, for its accessible name: "About " + `subject`,
  // so that a screen reader tells hints apart.
  void setSubject(const QString& subject);
  // The open panel, or null while closed.
  QWidget* panel() const { return panel_; }
  bool showsFocusRing() const { return ring_.shows(); }

  QSize sizeHint() const override { return QSize(25, 25); }

  // Where a panel of `panel` size opens for a button at `button` in a
  // window at `window` (all global): its top at the button's bottom edge
  // and its leading edge at the button's, moved left only as far as the
  // window's trailing edge needs; above the button when there is no room
  // below. A panel larger than the window keeps to its top-left corner.
  static QPoint panelPosition(const QRect& button, const QSize& panel, const QRect& window);

 protected:
  void paintEvent(QPaintEvent* event) override;
  void focusInEvent(QFocusEvent* event) override;
  void focusOutEvent(QFocusEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void enterEvent(QEnterEvent* event) override;
  void leaveEvent(QEvent* event) override;

 private:
  void sync();

  QString text_;
  QString id_;
  InfoHintPresenter& presenter_;
  QPointer<QWidget> panel_;
  FocusRing ring_;
  bool hovering_ = false;
};

}  // namespace klovi::gui::kit
