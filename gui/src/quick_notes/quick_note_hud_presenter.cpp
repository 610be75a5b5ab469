#include "klovi/gui/quick_notes/quick_note_hud_presenter.h"

#include <QGuiApplication>
#include <QScreen>
#include <QVBoxLayout>
#include <QWidget>

#include "klovi/gui/kit/qt_clipboard.h"
#include "klovi/gui/quick_notes/quick_note_hud_view.h"
#include "klovi/platform/x11/x_window_state.h"

namespace klovi::gui::quick_notes {
namespace {

// The toolkit's own X connection, when the application runs on X11.
_XDisplay* toolkitDisplay() {
  auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
  return x11 ? x11->display() : nullptr;
}

}  // namespace

QuickNoteHUDPresenter::QuickNoteHUDPresenter(platform::Clipboard* clipboard, QObject* parent)
    : QObject(parent), clipboard_(clipboard ? *clipboard : kit::QtClipboard::application()) {}

QuickNoteHUDPresenter::~QuickNoteHUDPresenter() = default;

QWidget* QuickNoteHUDPresenter::window() const { return window_.get(); }

void QuickNoteHUDPresenter::render(const std::optional<klovi::voice::HUDViewState>& state) {
  if (dismantled_) return;
  if (state == shown_) {
    if (state) place();
    return;
  }
  shown_ = state;
  if (!state) {
    if (window_) window_->hide();
    return;
  }
  if (!window_) {
    // Parentless: a window of its own, deleted with the presenter.
    window_ = std::make_unique<QWidget>(nullptr, Qt::Tool | Qt::FramelessWindowHint |
                                                     Qt::WindowStaysOnTopHint |
                                                     Qt::WindowDoesNotAcceptFocus);
    window_->setAttribute(Qt::WA_ShowWithoutActivating);
    window_->setAttribute(Qt::WA_TranslucentBackground);
    window_->setAccessibleName(QStringLiteral("Quick note status"));
    auto* column = new QVBoxLayout(window_.get());
    column->setContentsMargins(0, 0, 0, 0);
    column->setSizeConstraint(QLayout::SetFixedSize);
    view_ = new QuickNoteHUDView(clipboard_, window_.get());
    column->addWidget(view_);
  }
  // The callbacks as they are now: the owner may set them after the first
  // state.
  view_->render(*state, onDismiss, onImport);
  window_->adjustSize();
  place();
  const bool appearing = !window_->isVisible();
  window_->show();
  window_->raise();
  // A window manager drops the states of a window it no longer shows, so
  // each appearance asks again.
  if (appearing) platform::x11::keepOnAllDesktops(toolkitDisplay(), window_->winId());
}

void QuickNoteHUDPresenter::place() {
  QWidget& window = *window_;
  const QScreen* screen = window.screen();
  if (screen == nullptr) screen = QGuiApplication::primaryScreen();
  // Without a screen only the size is known.
  if (screen == nullptr) return;
  const QRect area = screen->availableGeometry();
  const QPoint corner(area.right() + 1 - window.width() - kInset, area.top() + kInset);
  if (window.pos() != corner) window.move(corner);
}

void QuickNoteHUDPresenter::dismantle() {
  dismantled_ = true;
  if (window_) window_->hide();
  view_ = nullptr;
  window_.reset();
  onDismiss = nullptr;
  onImport = nullptr;
}

}  // namespace klovi::gui::quick_notes
