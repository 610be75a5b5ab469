/*
 * Shows a recording's progress as one row with an error row beneath it, and turns clicks into
 * calls on the model or the host's callbacks. Model signals lead to render(), which updates the
 * lasting widgets in place and replaces the state-specific content when its key string changes.
 * The key is stored before the rebuild, because the processing row reads its text back from it.
 * Polling starts when the bar is shown and stops when it is hidden or destroyed.
 */
#include "klovi/gui/home/record_bar.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QToolButton>
#include <QUrl>
#include <QVBoxLayout>
#include <algorithm>

#include "kit/record_spinner.h"
#include "klovi/app/destinations/destination_check_wording.h"
#include "klovi/app/history/history_progress.h"
#include "klovi/app/notes/note_opener.h"
#include "klovi/gui/kit/brand.h"
#include "klovi/gui/kit/mark.h"
#include "klovi/gui/kit/warning_label.h"
#include "klovi/library/pipeline_phase.h"

namespace klovi::gui::home {
namespace {

using klovi::app::RecordBarModel;
using klovi::app::RecordBarState;
using Kind = RecordBarState::Kind;

QString q(const std::string& text) { return QString::fromStdString(text); }

QColor systemRed() { return QColor(0xff, 0x3b, 0x30); }

QFont callout(bool medium) {
  QFont f;
  if (medium) f.setWeight(QFont::Medium);
  return f;
}

QFont captionFont() {
  QFont f;
  f.setPointSizeF(f.pointSizeF() * 0.85);
  return f;
}

QLabel* text(const QString& content, QWidget* parent, const QFont& font = callout(false)) {
  auto* label = new QLabel(content, parent);
  // An explicit accessible name does not follow later setText() calls, so code that changes such a
  // label must set both, as render() does.
  label->setAccessibleName(content);
  label->setFont(font);
  return label;
}

void tint(QLabel* label, const QColor& colour) {
  QPalette p = label->palette();
  p.setColor(QPalette::WindowText, colour);
  label->setPalette(p);
}

// A label of at most `lines` wrapped lines that keeps to one line where
// its text fits in 240 pixels (a wrapping label alone asks for less).
void limitLines(QLabel* label, int lines) {
  // Measures the label's current text and font, so both must be set before the call. Text 100
  // pixels wide gets a minimum width of 102; text 500 pixels wide gets 240 and wraps. Text beyond
  // the height limit is cut off.
  label->setWordWrap(true);
  label->setMinimumWidth(std::min(label->fontMetrics().horizontalAdvance(label->text()) + 2, 240));
  label->setMaximumHeight(label->fontMetrics().lineSpacing() * lines + 2);
}

// One line, shortened in the middle when it does not fit.
class MiddleElidedLabel : public QLabel {
 public:
  MiddleElidedLabel(const QString& full, QWidget* parent) : QLabel(full, parent), full_(full) {
    setAccessibleName(full);
    setMinimumWidth(40);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
  }
  // Lets the layout shrink the label below its text width; otherwise a long name would force the
  // bar wide instead of being shortened.
  QSize minimumSizeHint() const override { return {40, QLabel::minimumSizeHint().height()}; }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setPen(palette().color(QPalette::WindowText));
    // Shortened at paint time from the full string, so a resize brings hidden characters back. The
    // base label still holds the full text and uses it for its preferred size.
    p.drawText(rect(), Qt::AlignVCenter | Qt::AlignLeft,
               fontMetrics().elidedText(full_, Qt::ElideMiddle, width()));
  }

 private:
  QString full_;
};

// A painted symbol of the bar.
class Symbol : public QWidget {
 public:
  enum class Kind { dot, check, tray, warning };
  Symbol(Kind kind, int size, QWidget* parent) : QWidget(parent), kind_(kind) {
    setFixedSize(size, size);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF box(rect());
    switch (kind_) {
      case Kind::dot:
        p.setPen(Qt::NoPen);
        p.setBrush(systemRed());
        p.drawEllipse(box);
        break;
      case Kind::check:
        kit::paintMark(p, kit::Mark::Check, box);
        break;
      case Kind::warning:
        kit::paintMark(p, kit::Mark::Warning, box);
        break;
      case Kind::tray: {
        p.setPen(QPen(kit::Brand::secondary(palette()), 1.3));
        // In a 16 pixel box the tray runs from y 5.6 to 14.5, with its inner line near 9.6. The
        // two strokes above it lie at about 1.9 and 3.8, clear of the tray's top edge.
        const QRectF tray = box.adjusted(1.5, box.height() * 0.35, -1.5, -1.5);
        p.drawRoundedRect(tray, 2, 2);
        p.drawLine(QPointF(tray.left(), tray.top() + tray.height() * 0.45),
                   QPointF(tray.right(), tray.top() + tray.height() * 0.45));
        for (double y : {0.12, 0.24}) {
          p.drawLine(QPointF(box.left() + 4, box.height() * y),
                     QPointF(box.right() - 4, box.height() * y));
        }
        break;
      }
    }
  }

 private:
  Kind kind_;
};

// The record glyph of the start button: a ring around a dot.
QIcon recordIcon(const QPalette& palette) {
  QPixmap pixmap(32, 32);
  pixmap.fill(Qt::transparent);
  QPainter p(&pixmap);
  p.setRenderHint(QPainter::Antialiasing);
  const QColor ink = palette.color(QPalette::ButtonText);
  p.setPen(QPen(ink, 2.5));
  // Radius 13.5 plus half the 2.5 pen reaches 14.75, inside the 16 available, so the ring is not
  // clipped. The dot of radius 8 leaves a gap of 4.25 to the ring's inner edge.
  p.drawEllipse(QPointF(16, 16), 13.5, 13.5);
  p.setPen(Qt::NoPen);
  p.setBrush(ink);
  p.drawEllipse(QPointF(16, 16), 8, 8);
  return QIcon(pixmap);
}

QIcon crossIcon(const QPalette& palette) {
  QPixmap pixmap(32, 32);
  pixmap.fill(Qt::transparent);
  QPainter p(&pixmap);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(QPen(kit::Brand::secondary(palette), 3, Qt::SolidLine, Qt::RoundCap));
  p.drawLine(QPointF(9, 9), QPointF(23, 23));
  p.drawLine(QPointF(23, 9), QPointF(9, 23));
  return QIcon(pixmap);
}

QPushButton* button(const QString& label, const QString& name, QWidget* parent) {
  auto* b = new QPushButton(label, parent);
  b->setAccessibleName(name);
  // Keeps Enter in a surrounding dialog from pressing this button.
  b->setAutoDefault(false);
  return b;
}

// What decides the main row's content; the elapsed time is set in place.
std::string contentKey(const RecordBarModel& model) {
  const RecordBarState& s = model.state();
  switch (s.kind) {
    case Kind::recording:
      // Busy is part of the key because the Stop button's enabled state is set when the row is
      // built; without it the button would keep its old state.
      return std::string("recording|") + (model.busy() ? "busy" : "");
    case Kind::processing:
      // A wait for the speech model says what it waits for after its label
      // (which holds no "|").
      if (s.modelWait) {
        return "processing|" + std::string(klovi::app::HistoryProgress::kWaitingForModelLabel) +
               "|" + s.modelWait->sentence() +
               " Stop it from the recording's \u2026 menu under Recordings.";
      }
      return "processing|" +
             library::PipelinePhase::label(
                 s.phase, s.percent,
                 s.stage ? std::optional<std::string_view>(*s.stage) : std::nullopt);
    case Kind::completed:
      return "completed";
    case Kind::queued:
      return "queued";
    case Kind::failed:
      return "failed|" + s.message;
    case Kind::idle:
      break;
  }
  const auto& d = model.destination();
  if (!d) return "idle|";
  // The \x01 marks an absent value, so a missing name and an empty one give different keys. A
  // valid destination named "Notes" without detail gives "idle|1|Notes|\x01".
  return "idle|" + std::string(d->valid ? "1" : "0") + "|" + d->displayName.value_or("\x01") + "|" +
         d->detail.value_or("\x01");
}

}  // namespace

RecordBar::RecordBar(RecordBarModel& model, RecordBarHost host, QWidget* parent)
    : QWidget(parent), model_(&model), host_(std::move(host)), lastState_(model.state()) {
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(20, 10, 20, 10);
  column->setSpacing(4);
  main_ = new QHBoxLayout();
  main_->setSpacing(10);
  column->addLayout(main_);

  startGroup_ = new QWidget(this);
  auto* group = new QHBoxLayout(startGroup_);
  group->setContentsMargins(0, 0, 0, 0);
  group->setSpacing(6);
  start_ =
      button(QStringLiteral("Start recording"), QStringLiteral("Start recording"), startGroup_);
  start_->setIcon(recordIcon(palette()));
  start_->setIconSize(QSize(16, 16));
  startSpinner_ = new kit::RecordSpinner(14, startGroup_);
  startSpinner_->hide();
  group->addWidget(start_);
  group->addWidget(startSpinner_);
  // Kept outside the replaceable content, so the start button survives rebuilds and render() can
  // just show, hide or disable it.
  main_->addWidget(startGroup_, 0, Qt::AlignVCenter);
  connect(start_, &QPushButton::clicked, this, [this] {
    if (model_) model_->startRecording();
  });

  errorRow_ = new QWidget(this);
  auto* errors = new QHBoxLayout(errorRow_);
  errors->setContentsMargins(0, 0, 0, 0);
  errors->setSpacing(6);
  error_ = text(QString(), errorRow_, captionFont());
  error_->setWordWrap(true);
  tint(error_, systemRed());
  // A link: no bezel, the palette's link colour.
  auto* log = new QToolButton(errorRow_);
  log->setText(QStringLiteral("Open log"));
  log->setAccessibleName(QStringLiteral("Open log"));
  log->setAutoRaise(true);
  log->setFont(captionFont());
  log->setCursor(Qt::PointingHandCursor);
  log->setStyleSheet(QStringLiteral("QToolButton { border: none; padding: 0; }"));
  QPalette link = log->palette();
  link.setColor(QPalette::ButtonText, link.color(QPalette::Link));
  log->setPalette(link);
  // Aligned to the top so the link stays level with the first line when the error wraps.
  errors->addWidget(error_, 0, Qt::AlignTop);
  errors->addWidget(log, 0, Qt::AlignTop);
  errors->addStretch();
  connect(log, &QToolButton::clicked, this, [this] { openLog(); });
  column->addWidget(errorRow_);
  errorRow_->hide();

  connect(&model, &RecordBarModel::stateChanged, this, [this] {
    const RecordBarState& now = model_->state();
    // Compared before lastState_ is overwritten, so the destination is looked up again when the
    // bar arrives at a different idle state, not on a repeated signal with an equal one.
    if (lastState_ != now && now.kind == Kind::idle) model_->refreshDestination();
    lastState_ = now;
    render();
  });
  connect(&model, &RecordBarModel::busyChanged, this, [this] { render(); });
  connect(&model, &RecordBarModel::actionErrorChanged, this, [this] { render(); });
  connect(&model, &RecordBarModel::destinationChanged, this, [this] { render(); });
  render();
}

RecordBar::~RecordBar() {
  // Once this destructor has finished, the base class can no longer reach this class's
  // hideEvent(), so a bar destroyed while shown has to end its polling here.
  if (polling_ && model_) model_->stopPolling();
}

void RecordBar::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // Show events can repeat, for example when a window is restored. The flag keeps starts and stops
  // paired.
  if (!polling_ && model_) {
    polling_ = true;
    model_->startPolling();
    model_->refreshDestination();
  }
}

void RecordBar::hideEvent(QHideEvent* event) {
  if (polling_) {
    polling_ = false;
    if (model_) model_->stopPolling();
  }
  QWidget::hideEvent(event);
}

void RecordBar::render() {
  if (!model_) {
    setEnabled(false);
    return;
  }
  const RecordBarState& state = model_->state();
  const bool busy = model_->busy();
  startGroup_->setVisible(state.allowsStartRecording());
  start_->setEnabled(!busy);
  startSpinner_->setVisible(busy);
  const std::string key = contentKey(*model_);
  // A tick that changes just the elapsed time leaves the key equal, so the Stop button stays the
  // same widget and keeps its focus or a press in progress.
  if (key != contentKey_) {
    contentKey_ = key;
    rebuildContent();
  }
  // Must follow the rebuild, which creates this label empty for a recording and leaves the pointer
  // null for other states.
  if (elapsed_) {
    QString line = QStringLiteral("Recording");
    if (state.elapsed) {
      line += QStringLiteral(" \u00b7 ") + q(RecordBarModel::formatElapsed(*state.elapsed));
    }
    if (elapsed_->text() != line) {
      elapsed_->setText(line);
      elapsed_->setAccessibleName(line);
    }
  }
  const auto& error = model_->actionError();
  errorRow_->setVisible(error.has_value());
  const QString message = error ? q(*error) : QString();
  if (error_->text() != message) {
    error_->setText(message);
    error_->setAccessibleName(message);
    limitLines(error_, 100);
    // Lifts the height limit just set by limitLines(), keeping its wrapping and minimum width, so
    // a long error is shown in full.
    error_->setMaximumHeight(QWIDGETSIZE_MAX);
  }
}

void RecordBar::rebuildContent() {
  if (content_) {
    // Later, not now: the click that changed the state may be running in
    // one of its buttons.
    main_->removeWidget(content_);
    // The old content lives until control returns to the event loop; out of the layout and hidden,
    // it cannot share the row with its replacement.
    content_->hide();
    content_->deleteLater();
  }
  // Both pointers refer to children of the old content. Clearing them keeps render() from writing
  // to a label that is about to be deleted.
  elapsed_ = nullptr;
  stop_ = nullptr;
  content_ = new QWidget(this);
  auto* row = new QHBoxLayout(content_);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(10);
  main_->addWidget(content_, 1);
  const RecordBarState& state = model_->state();
  // Called after the row's stretch, which puts the cross at the far end. It reads content_ when
  // called, so the button belongs to the new content.
  const auto dismiss = [this, row] {
    auto* close = new QToolButton(content_);
    close->setAutoRaise(true);
    close->setIcon(crossIcon(palette()));
    close->setIconSize(QSize(12, 12));
    close->setAccessibleName(QStringLiteral("Dismiss"));
    close->setToolTip(QStringLiteral("Dismiss"));
    connect(close, &QToolButton::clicked, this, [this] {
      if (model_) model_->dismiss();
    });
    row->addWidget(close);
  };
  switch (state.kind) {
    case Kind::recording: {
      row->addWidget(new Symbol(Symbol::Kind::dot, 9, content_));
      elapsed_ = text(QString(), content_, callout(true));
      row->addWidget(elapsed_);
      row->addStretch();
      stop_ = button(QStringLiteral("Stop"), QStringLiteral("Stop recording"), content_);
      stop_->setEnabled(!model_->busy());
      connect(stop_, &QPushButton::clicked, this, [this] {
        if (model_) model_->stopRecording();
      });
      row->addWidget(stop_);
      break;
    }
    case Kind::processing: {
      row->addWidget(new kit::RecordSpinner(14, content_));
      // Drops "processing|" and splits the rest at the next bar: "processing|A|B" gives the label
      // A and the explanation B. Without a second bar, find() returns npos and the whole rest
      // becomes the label.
      const std::string shown = contentKey_.substr(contentKey_.find('|') + 1);
      const std::size_t bar = shown.find('|');
      auto* phase = text(q(shown.substr(0, bar)), content_);
      tint(phase, kit::Brand::secondary(palette()));
      row->addWidget(phase);
      if (bar != std::string::npos) {
        auto* why = text(q(shown.substr(bar + 1)), content_);
        limitLines(why, 6);
        row->addWidget(why, 1);
      } else {
        row->addStretch();
      }
      break;
    }
    case Kind::completed: {
      row->addWidget(new Symbol(Symbol::Kind::check, 16, content_));
      row->addWidget(text(QStringLiteral("Notes ready"), content_, callout(true)));
      auto* open = button(QStringLiteral("Open note"), QStringLiteral("Open note"), content_);
      connect(open, &QPushButton::clicked, this, [this] { openNote(); });
      row->addWidget(open);
      row->addStretch();
      dismiss();
      break;
    }
    case Kind::queued: {
      row->addWidget(new Symbol(Symbol::Kind::tray, 16, content_));
      auto* line = text(QStringLiteral("Transcript saved, finishing delivery"), content_);
      limitLines(line, 2);
      row->addWidget(line);
      row->addStretch();
      dismiss();
      break;
    }
    case Kind::failed: {
      row->addWidget(new Symbol(Symbol::Kind::warning, 16, content_));
      auto* message = text(q(state.message), content_);
      limitLines(message, 3);
      row->addWidget(message);
      auto* log = button(QStringLiteral("Open log"), QStringLiteral("Open log"), content_);
      connect(log, &QPushButton::clicked, this, [this] { openLog(); });
      row->addWidget(log);
      row->addStretch();
      dismiss();
      break;
    }
    case Kind::idle: {
      const auto& d = model_->destination();
      // A valid destination with a name gets the arrow line. One that is invalid, or valid but
      // nameless, gets a warning with its detail or the generic wording. With no destination
      // result yet, the space stays empty.
      if (d && d->valid && d->displayName) {
        auto* line =
            new MiddleElidedLabel(QStringLiteral("\u2192 ") + q(*d->displayName), content_);
        tint(line, kit::Brand::secondary(palette()));
        row->addWidget(line, 1);
      } else if (d) {
        row->addWidget(new Symbol(Symbol::Kind::warning, 14, content_));
        const QString why =
            q(d->detail.value_or(std::string(klovi::app::DestinationCheckWording::kGeneric)));
        auto* line = new kit::WarningLabel(why, content_);
        line->setAccessibleName(why);
        limitLines(line, 2);
        row->addWidget(line, 1);
      } else {
        row->addStretch();
      }
      break;
    }
  }
  // Children added to a parent already on screen start out hidden; showing the content after its
  // row is filled makes it appear complete.
  content_->show();
}

void RecordBar::openNote() {
  if (!model_) return;
  // The callback may run after the bar is gone, so it holds a guarded pointer and tests it before
  // touching any member.
  QPointer<RecordBar> self(this);
  model_->openNoteURL([self](std::optional<std::string> url) {
    // The model has already said why, where there was something to say.
    if (!self || !self->model_ || !url) return;
    if (klovi::app::NoteOpener::opensInApp(*url)) {
      if (self->host_.openAppleNotesURL) self->host_.openAppleNotesURL(*url);
      return;
    }
    // A missing handler counts as a failure, just like one returning false, and the model is told.
    // The in-app branch above returns no result, so it reports nothing.
    const bool opened = self->host_.openUrl && self->host_.openUrl(*url);
    if (!opened) self->model_->noteOpenFailed();
  });
}

void RecordBar::openLog() {
  // Serves both log buttons, in the error row and in the failed row. The subject is read at click
  // time, so it matches the model's current state.
  if (model_ && host_.openLog) host_.openLog(model_->logSubject());
}

}  // namespace klovi::gui::home
