#include "klovi/gui/kit/info_hint.h"

#include <QApplication>
#include <QFrame>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QUuid>
#include <QVBoxLayout>
#include <algorithm>

#include "klovi/gui/kit/brand.h"
#include "klovi/gui/kit/mark.h"

namespace klovi::gui::kit {
namespace {

// The hint's panel. A press outside a popup closes it; the panel tells the
// presenter whether that press landed on its own hint's button (the reopen
// guard then keeps a replayed press from opening it again). Platforms
// differ on whether that press reaches what lies under it: the panel never
// lets it, and hands it on itself only to another hint's button, so that
// one press there moves the open hint.
class Panel : public QFrame {
 public:
  Panel(const QString& text, InfoHint* hint, InfoHintPresenter& presenter)
      : QFrame(hint, Qt::Popup), hint_(hint), presenter_(presenter) {
    setFrameShape(QFrame::StyledPanel);
    setAttribute(Qt::WA_DeleteOnClose);
    setAttribute(Qt::WA_NoMouseReplay);
    setAccessibleName(text);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(12, 12, 12, 12);
    auto* label = new QLabel(text, this);
    label->setWordWrap(true);
    label->setFixedWidth(260 - 24);
    layout->addWidget(label);
  }

 protected:
  void mousePressEvent(QMouseEvent* event) override {
    if (!rect().contains(event->position().toPoint())) {
      const QPoint global = event->globalPosition().toPoint();
      const QRect button(hint_->mapToGlobal(QPoint(-4, -4)), hint_->size() + QSize(8, 8));
      closing_ = true;
      presenter_.dismissed(hint_->id(), button.contains(global));
      auto* other = dynamic_cast<InfoHint*>(QApplication::widgetAt(global));
      QFrame::mousePressEvent(event);
      if (other && other != hint_) other->click();
      return;
    }
    QFrame::mousePressEvent(event);
  }
  void keyPressEvent(QKeyEvent* event) override {
    if (event->key() == Qt::Key_Escape) {
      closing_ = true;
      presenter_.closeExplicitly(hint_->id());
      return;
    }
    QFrame::keyPressEvent(event);
  }
  void hideEvent(QHideEvent* event) override {
    // Closed by the system some other way (the window went away).
    if (!closing_) presenter_.dismissed(hint_->id(), false);
    QFrame::hideEvent(event);
  }

 private:
  InfoHint* hint_;
  InfoHintPresenter& presenter_;
  bool closing_ = false;
};

}  // namespace

InfoHint::InfoHint(const QString& text, InfoHintPresenter& presenter, QWidget* parent)
    : QAbstractButton(parent),
      text_(text),
      id_(QUuid::createUuid().toString(QUuid::WithoutBraces)),
      presenter_(presenter) {
  setFocusPolicy(Qt::StrongFocus);
  setAccessibleName(QStringLiteral("Info"));
  setAccessibleDescription(text);
  setFixedSize(25, 25);
  connect(this, &QAbstractButton::clicked, this, [this] { presenter_.activate(id_); });
  connect(&presenter_, &InfoHintPresenter::changed, this, [this] { sync(); });
}

InfoHint::~InfoHint() {
  if (panel_) delete panel_.data();
}

void InfoHint::setHintText(const QString& text) {
  text_ = text;
  setAccessibleDescription(text);
}

void InfoHint::setSubject(const QString& subject) {
  setAccessibleName(QStringLiteral("About ") + subject);
}

void InfoHint::sync() {
  const bool open = presenter_.isOpen(id_);
  if (open && !panel_) {
    auto* panel = new Panel(text_, this, presenter_);
    panel_ = panel;
    panel->adjustSize();
    const QWidget* top = window();
    const QPoint at = panelPosition(QRect(mapToGlobal(QPoint(0, 0)), size()), panel->size(),
                                    QRect(top->mapToGlobal(QPoint(0, 0)), top->size()));
    panel->move(at);
    panel->show();
    // Some window systems place a new window by a frame it does not have
    // (the offscreen one does); once shown it goes where it was asked.
    panel->move(at);
  } else if (!open && panel_) {
    panel_->close();
    panel_ = nullptr;
  }
  update();
}

QPoint InfoHint::panelPosition(const QRect& button, const QSize& panel, const QRect& window) {
  // Toward the content: on the left of a window the settings rail would
  // lie under a panel centred on its button.
  int x = std::min(button.left(), window.right() + 1 - panel.width());
  x = std::max(x, window.left());
  int y = button.bottom() + 1;
  if (y + panel.height() > window.bottom() + 1) y = button.top() - panel.height();
  y = std::max(y, window.top());
  return QPoint(x, y);
}

void InfoHint::paintEvent(QPaintEvent*) {
  QPainter p(this);
  const bool strong = presenter_.isOpen(id_) || hovering_;
  const QColor colour =
      strong ? palette().color(QPalette::WindowText) : Brand::secondary(palette());
  const QRectF box(4, 4, 17, 17);
  paintMark(p, Mark::Info, box.adjusted(1.5, 1.5, -1.5, -1.5), colour);
  // A circle 2 larger than the button on every side, inside the hit area.
  ring_.paint(p, palette(), box, 8.5, 2, 2);
}

void InfoHint::focusInEvent(QFocusEvent* event) {
  ring_.focusIn(event->reason());
  QAbstractButton::focusInEvent(event);
  update();
}

void InfoHint::focusOutEvent(QFocusEvent* event) {
  ring_.focusOut();
  QAbstractButton::focusOutEvent(event);
  update();
}

void InfoHint::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_Escape && presenter_.isOpen(id_)) {
    presenter_.closeExplicitly(id_);
    return;
  }
  QAbstractButton::keyPressEvent(event);
}

void InfoHint::enterEvent(QEnterEvent* event) {
  hovering_ = true;
  update();
  QAbstractButton::enterEvent(event);
}

void InfoHint::leaveEvent(QEvent* event) {
  hovering_ = false;
  update();
  QAbstractButton::leaveEvent(event);
}

}  // namespace klovi::gui::kit
