/*
 * Draws one recording as a row: an icon, its lines of text, a main button and a menu of further
 * actions. shown() gathers what the row takes from its entry and the model into one snapshot;
 * follow() makes a fresh one when the model or its splits signal a change, and rebuild() runs if
 * the two differ. rebuild() replaces the content widget whole, while the frame layout and the menu
 * button stay. A deferred row takes new entries but has no content until build(), which adds the
 * menu button before the first rebuild(), because rebuild() measures it.
 */
#include "klovi/gui/history/history_row_view.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QDateTime>
#include <QDialog>
#include <QFontMetricsF>
#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QMenu>
#include <QMessageBox>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <utility>

#include "history/row_icon.h"
#include "klovi/app/history/history_delivery_caption.h"
#include "klovi/app/history/history_derived.h"
#include "klovi/app/history/history_in_flight.h"
#include "klovi/app/history/kept_recording_actions.h"
#include "klovi/app/history/note_open_failure.h"
#include "klovi/app/recording/stats_blurb.h"
#include "klovi/gui/history/resummarize_sheet.h"
#include "klovi/gui/history/split_sheet.h"
#include "klovi/gui/history/transcribe_log_sheet.h"
#include "klovi/gui/kit/brand.h"
#include "klovi/gui/kit/confirmation.h"
#include "klovi/gui/kit/focus_return.h"
#include "klovi/gui/kit/share_picker_anchor.h"

namespace klovi::gui::history {
namespace {

namespace Derived = klovi::app::HistoryDerived;
namespace Kept = klovi::app::KeptQuickNoteAudio;
using Action = klovi::app::HistoryRowAction;
using library::HistoryRunStatus;
using library::HistorySummaryStatus;

// The length is passed along because a string_view need not end in a null character.
QString q(std::string_view text) {
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

enum class Tone { secondary, warning };

// The height a row not yet built stands in with: a finished row's title,
// statistics and retention lines.
constexpr int kDeferredHeight = 56;

// A label that remembers its height for the last few widths it was asked
// about: a list lays a row out several times over at the same width, and
// each answer of a wrapping QLabel lays its text out anew. Its text is
// set once, when it is made; a change of font or style forgets them.
class WrappingLabel final : public QLabel {
 public:
  WrappingLabel(const QString& text, QWidget* parent) : QLabel(text, parent) {}

  // Looks through the four remembered widths first. On a miss QLabel lays the text out and the
  // answer goes into the oldest slot, next_ running 0, 1, 2, 3 and back to 0. After widths 300,
  // 310, 320, 330 and 340, the answer for 300 is gone and the one for 340 stands in its place. The
  // store is mutable because Qt declares this method const.
  int heightForWidth(int width) const override {
    for (const auto& [w, h] : heights_) {
      if (w == width) return h;
    }
    const int height = QLabel::heightForWidth(width);
    heights_[next_] = {width, height};
    next_ = (next_ + 1) % heights_.size();
    return height;
  }

 protected:
  // Heights measured with the old font or style no longer hold, so they go before QLabel handles
  // the change. A width of -1 marks an unused slot.
  void changeEvent(QEvent* event) override {
    heights_.fill({-1, 0});
    QLabel::changeEvent(event);
  }

 private:
  mutable std::array<std::pair<int, int>, 4> heights_{{{-1, 0}, {-1, 0}, {-1, 0}, {-1, 0}}};
  mutable std::size_t next_ = 0;
};

// A label of one line, never wrapped. A QLabel measures its text three
// times for its size hints (its natural size, its height for one line, its
// narrowest width), each a layout of the text; for one line they are all
// the same, and this one measures once for each text and font it shows.
class LineLabel : public QLabel {
 public:
  LineLabel(const QString& text, QWidget* parent) : QLabel(text, parent) {}

  // Margins are added on each call and not stored, so changing them needs no new measurement.
  // ensurePolished() comes first because the style may still change the font, which clears
  // measured_ through changeEvent(). The text has to be compared here, since QLabel::setText()
  // sends no change event.
  QSize sizeHint() const override {
    ensurePolished();
    if (!measured_ || measuredText_ != text()) {
      measuredText_ = text();
      // The flags lack Qt::TextWordWrap, so the 2000 by 2000 rectangle sets no width at which the
      // text would wrap.
      measured_ =
          fontMetrics()
              .boundingRect(0, 0, 2000, 2000, Qt::AlignLeft | Qt::TextExpandTabs, measuredText_)
              .size();
    }
    const QMargins margins = contentsMargins();
    return (*measured_ + QSize(margins.left() + margins.right(), margins.top() + margins.bottom()))
        .expandedTo(minimumSize());
  }
  // As large as the natural size, so a layout short of room takes it from something else, such as
  // the title, which can elide.
  QSize minimumSizeHint() const override { return sizeHint(); }

 protected:
  void changeEvent(QEvent* event) override {
    measured_.reset();
    QLabel::changeEvent(event);
  }

 private:
  mutable std::optional<QSize> measured_;
  mutable QString measuredText_;
};

// A caption that wraps onto as many lines as its text needs.
QLabel* caption(const QString& text, Tone tone, QWidget* parent, bool small = false,
                bool wraps = true) {
  // The cast gives both arms of the conditional the same type.
  QLabel* label =
      wraps ? static_cast<QLabel*>(new WrappingLabel(text, parent)) : new LineLabel(text, parent);
  label->setWordWrap(wraps);
  label->setAccessibleName(text);
  QFont font = label->font();
  // A 10 point font becomes 9 points, or 8 when small. The new font reaches the label's
  // changeEvent(), which drops sizes measured before it.
  font.setPointSizeF(font.pointSizeF() * (small ? 0.8 : 0.9));
  label->setFont(font);
  QPalette palette = kit::Brand::secondaryText(label->palette());
  // Starts from the secondary palette and replaces its text colour alone, so the two tones share
  // the rest.
  if (tone == Tone::warning)
    palette.setColor(QPalette::WindowText, kit::Brand::warningText(palette));
  label->setPalette(palette);
  return label;
}

// A caption of a few words that always fits its line (a date, the days of
// audio left): it does without the height-for-width measuring of a
// wrapping one, which is most of what laying out a row costs.
QLabel* shortCaption(const QString& text, Tone tone, QWidget* parent, bool small = false) {
  return caption(text, tone, parent, small, false);
}

// A small lozenge ("import", "split", "structured"): its text in `colour`
// on a faint capsule. Painted rather than styled: a style sheet per badge
// costs more than the rest of its row.
class Badge final : public LineLabel {
 public:
  // The margins, 5 at the sides and 1 above and below, count towards the size hint. The capsule
  // fills the whole widget, so they are what keeps the text off its edge. A 10 point font is drawn
  // here at 7.5 points.
  Badge(const QString& text, QColor colour, QWidget* parent) : LineLabel(text, parent) {
    setAccessibleName(text);
    QFont font = this->font();
    font.setPointSizeF(font.pointSizeF() * 0.75);
    setFont(font);
    setContentsMargins(5, 1, 5, 1);
    QPalette palette = this->palette();
    palette.setColor(QPalette::WindowText, colour);
    setPalette(palette);
  }

 protected:
  // The inner scope ends the first painter before QLabel paints the text over the capsule: Qt
  // allows one active painter on a widget at a time.
  void paintEvent(QPaintEvent* event) override {
    {
      QPainter p(this);
      p.setRenderHint(QPainter::Antialiasing);
      p.setPen(Qt::NoPen);
      // An alpha of 38 out of 255 is about 15 percent, so the background shows through the grey.
      p.setBrush(QColor(128, 128, 128, 38));
      p.drawRoundedRect(QRectF(rect()), 6, 6);
    }
    QLabel::paintEvent(event);
  }
};

QLabel* badge(const QString& text, QColor colour, QWidget* parent) {
  return new Badge(text, colour, parent);
}

// A progress line: an optional busy indicator and its label.
QWidget* progressLine(const QString& text, bool spinning, const QString& spoken, QWidget* parent) {
  auto* line = new QWidget(parent);
  auto* layout = new QHBoxLayout(line);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(5);
  if (spinning) {
    auto* spinner = new QProgressBar(line);
    // A range from 0 to 0 makes a QProgressBar show a moving busy bar instead of a share done.
    spinner->setRange(0, 0);
    spinner->setTextVisible(false);
    spinner->setFixedSize(40, 8);
    layout->addWidget(spinner);
  }
  if (!text.isEmpty()) {
    // Text without a spinner takes the warning tone. An empty text adds no label, and the spoken
    // name below still describes the line.
    layout->addWidget(caption(text, spinning ? Tone::secondary : Tone::warning, line));
  }
  layout->addStretch();
  line->setAccessibleName(spoken);
  return line;
}

// The icon of a finished row and its help text, from its run, then its
// summary.
std::pair<RowIcon::Kind, QString> statusIcon(const klovi::app::HistoryEntry& entry,
                                             const library::DeliveryJoin* join,
                                             bool summaryRetryAvailable) {
  // The first match wins, so the run outranks the summary: a failed run shows the cross even when
  // its summary failed too. The question mark needs a join that is itself failed and
  // indeterminate; a failed run with no join gets the cross. A summary status not tested for here
  // ends at the last return.
  if (entry.runStatus() == HistoryRunStatus::queued) {
    return {RowIcon::Kind::tray,
            "Awaiting delivery. The transcript is saved and Klovi will finish delivering it."};
  }
  if (entry.runStatus() == HistoryRunStatus::failed) {
    if (join != nullptr && join->status == library::DeliveryJoinStatus::failed &&
        join->indeterminate) {
      return {RowIcon::Kind::question,
              "Klovi couldn't tell whether this delivery landed. Check the destination, then mark "
              "it delivered under Awaiting delivery on the Recordings tab."};
    }
    return {RowIcon::Kind::cross,
            "This run failed. Choose Open log in the \u2026 menu to see what happened."};
  }
  if (entry.summaryStatus() == HistorySummaryStatus::failed) {
    return {RowIcon::Kind::warning,
            summaryRetryAvailable
                ? "The summary failed. Choose Retry summary in the \u2026 menu."
                : "The summary failed and retry is no longer available (its audio or transcript "
                  "is gone)."};
  }
  if (entry.summaryStatus() == HistorySummaryStatus::skipped) {
    return {RowIcon::Kind::check, "Transcript landed (summary skipped)."};
  }
  return {RowIcon::Kind::check, "Transcript landed with a summary."};
}

}  // namespace

// A row's title on one line, at most kWidest wide and narrower when the
// row is, its middle elided to the room it gets. Its narrowest is a few
// letters, so a long title never pushes the row's actions out of a narrow
// list.
class TitleLabel final : public QLabel {
 public:
  static constexpr int kWidest = 320;

  // The label's text may be shortened, so the whole title is kept in title_, the tooltip and the
  // accessible name. It is elided to kWidest at once, then to the real width on the first resize.
  TitleLabel(const QString& title, QWidget* parent) : QLabel(parent), title_(title) {
    setAccessibleName(title);
    setToolTip(title);
    setText(elided(kWidest));
  }

  // Worked out from the whole title and not from the text on show. Otherwise a title once elided
  // would ask for its shortened width and could not grow back when the row widens. A title 400
  // pixels wide asks for 320 plus margins, one of 150 for 150 plus margins.
  QSize sizeHint() const override {
    ensurePolished();
    const QMargins margins = contentsMargins();
    return {std::min(wholeWidth(), kWidest) + margins.left() + margins.right(),
            fontMetrics().height() + margins.top() + margins.bottom()};
  }
  // The room for three letters and an ellipsis, or the natural width when that is smaller, so a
  // title of one or two letters does not claim more than it needs.
  QSize minimumSizeHint() const override {
    const QSize natural = sizeHint();
    const int narrowest = fontMetrics().horizontalAdvance(title_.left(3) + QChar(0x2026));
    return {std::min(natural.width(), narrowest), natural.height()};
  }

 protected:
  void resizeEvent(QResizeEvent* event) override {
    QLabel::resizeEvent(event);
    refit();
  }
  // addTitleLine() sets the weight after the label is made, so the first elision was measured with
  // another font. The layout is told of the new size hint and the text is cut afresh.
  void changeEvent(QEvent* event) override {
    QLabel::changeEvent(event);
    if (event->type() == QEvent::FontChange) {
      updateGeometry();
      refit();
    }
  }

 private:
  // The whole title's width, rounded up: the whole-pixel advance rounds to
  // the nearest pixel and can fall short of what the elider measures, which
  // then cuts a title given exactly that width.
  int wholeWidth() const {
    return static_cast<int>(std::ceil(QFontMetricsF(font()).horizontalAdvance(title_)));
  }
  // Compares against the rounded-up width, so a title that just fits is returned untouched and
  // without an ellipsis.
  QString elided(int room) const {
    if (wholeWidth() <= room) return title_;
    return fontMetrics().elidedText(title_, Qt::ElideMiddle, room);
  }
  // Skips setText() when nothing changes, because QLabel answers it with a new layout request and
  // this runs on each resize.
  void refit() {
    const QString shown = elided(std::min(contentsRect().width(), kWidest));
    if (shown != text()) setText(shown);
  }

  QString title_;
};

// Makes the deferred row first, then fills it at once, so both constructors share one set-up.
HistoryRowView::HistoryRowView(klovi::app::HistoryEntry entry, RecordingsHistoryModel& model,
                               std::optional<std::string> vault, int retentionDays,
                               HistoryRowHost host, int verticalPadding, QWidget* parent)
    : HistoryRowView(Deferred{}, std::move(entry), model, std::move(vault), retentionDays,
                     std::move(host), verticalPadding, parent) {
  build();
}

// Leaves the row standing at its placeholder height. The signals are connected already, but
// follow() returns early until build() has run.
HistoryRowView::HistoryRowView(Deferred, klovi::app::HistoryEntry entry,
                               RecordingsHistoryModel& model, std::optional<std::string> vault,
                               int retentionDays, HistoryRowHost host, int verticalPadding,
                               QWidget* parent)
    : QWidget(parent),
      entry_(std::move(entry)),
      model_(model),
      vault_(std::move(vault)),
      retentionDays_(retentionDays),
      host_(std::move(host)) {
  // The lines, then the "More actions" button, which outlives them.
  auto* frame = new QHBoxLayout(this);
  frame->setContentsMargins(0, verticalPadding, 0, verticalPadding);
  frame->setSpacing(8);
  connect(&model_, &RecordingsHistoryModel::stateChanged, this, &HistoryRowView::follow);
  connect(&model_.splits(), &klovi::app::SplitRunRegistry::progressChanged, this,
          &HistoryRowView::follow);
  connect(&model_.splits(), &klovi::app::SplitRunRegistry::failuresChanged, this,
          &HistoryRowView::follow);
}

// Safe to repeat: a second call does nothing. The menu button has to exist before rebuild(), which
// reads its width and asks whether its menu is open. updateGeometry() tells the parent layout that
// the placeholder height no longer applies.
void HistoryRowView::build() {
  if (built_) return;
  built_ = true;
  addMoreActions();
  rebuild(shown());
  updateGeometry();
}

// Takes the snapshot that follow() compares. A new line or button that reads the model needs a
// field here too, or a change in that value alone would not redraw the row. Values are copied out
// of the model, so the old snapshot stays as it was while the model moves on.
HistoryRowView::Shown HistoryRowView::shown() const {
  const std::string id = entry_.id();
  Shown now;
  if (const auto* j = join()) now.join = *j;
  now.presentation = Derived::deliveryPresentation(join(), model_.drainOwnership(),
                                                   model_.foldedAt(), model_.defaults());
  // Uses the presentation just made, which spares the menu from working it out a second time.
  now.menu = menu(*now.presentation);
  if (const auto p = model_.splits().progress().find(id); p != model_.splits().progress().end()) {
    now.splitProgress = p->second;
  }
  if (const auto f = model_.splits().failures().find(id); f != model_.splits().failures().end()) {
    now.splitFailure = f->second;
  }
  now.activity = model_.activities()[id];
  if (const auto k = model_.keptActionFailed().find(id); k != model_.keptActionFailed().end()) {
    now.keptFailed = k->second;
  }
  if (const auto r = model_.resummarizeFailed().find(id); r != model_.resummarizeFailed().end()) {
    now.resummarize = r->second;
  }
  now.retryFailed = model_.retryFailedIds().contains(id);
  if (const auto failure = model_.summaryRetryFailed()[id]) {
    now.summaryRetryKind = failure->kind;
    now.summaryRetryReason = failure->reason;
  }
  if (const auto m = model_.noteMissing().find(id); m != model_.noteMissing().end()) {
    now.noteMissing = m->second;
  }
  // These two are handed the file system and the audio path, so they are asked for a failed
  // summary alone and not for every row on each signal. In other rows summaryRetryAvailable keeps
  // its starting value.
  if (!entry_.kept && entry_.summaryStatus() == HistorySummaryStatus::failed) {
    now.sidecarClass = Derived::sidecarErrorClass(model_.fs(), entry_.audio());
    now.summaryRetryAvailable = Derived::summaryRetryAvailable(
        model_.fs(), entry_.audio(), entry_.source(), entry_.id(), model_.env().stateDir);
  }
  if (!entry_.kept) now.retention = retentionCaption();
  return now;
}

// Runs for each of the three connected signals, whichever recording they concern, so comparing
// snapshots is what keeps unaffected rows from being rebuilt.
void HistoryRowView::follow() {
  if (!built_) return;
  Shown now = shown();
  if (shown_ && now == *shown_) return;
  rebuild(std::move(now));
}

// An unbuilt row has no lines to measure, so it answers with the fixed height. That gives the list
// a plausible length to scroll before its rows are built.
QSize HistoryRowView::sizeHint() const {
  if (built_) return QWidget::sizeHint();
  return {QWidget::sizeHint().width(), kDeferredHeight};
}

QSize HistoryRowView::minimumSizeHint() const {
  if (built_) return QWidget::minimumSizeHint();
  return {0, kDeferredHeight};
}

// Returns true when the content was rebuilt. An unbuilt row stores the new values and returns
// false, and build() picks them up later. Comparing all three arguments first lets the list hand
// the same entry over repeatedly at little cost.
bool HistoryRowView::setEntry(klovi::app::HistoryEntry entry, std::optional<std::string> vault,
                              int retentionDays) {
  if (entry == entry_ && vault == vault_ && retentionDays == retentionDays_) return false;
  entry_ = std::move(entry);
  vault_ = std::move(vault);
  retentionDays_ = retentionDays;
  if (!built_) return false;
  rebuild(shown());
  return true;
}

// Hides QWidget::layout() inside this class, which is why the Qt layout is fetched by its
// qualified name elsewhere. A kept entry wins over one in progress, and rebuild() relies on these
// tests when it dereferences entry_.kept and entry_.progress.
HistoryRowView::Layout HistoryRowView::layout() const {
  if (entry_.kept) return Layout::kept;
  if (entry_.progress) return Layout::inFlight;
  return Layout::finished;
}

// Null when the model has no delivery under this entry's id. The pointer leads to the model's own
// record, so it is used at once, and shown() stores a copy instead.
const library::DeliveryJoin* HistoryRowView::join() const {
  const auto found = model_.deliveries().find(entry_.id());
  return found == model_.deliveries().end() ? nullptr : &found->second;
}

// Works the presentation out anew from the model, for a menu about to open. shown_ is left out of
// it, so this also serves a row not yet built.
klovi::app::HistoryRowMenu HistoryRowView::menu() const {
  return menu(Derived::deliveryPresentation(join(), model_.drainOwnership(), model_.foldedAt(),
                                            model_.defaults()));
}

klovi::app::HistoryRowMenu HistoryRowView::menu(
    const klovi::app::HistoryDeliveryPresentation& presentation) const {
  std::optional<std::string> splitProgress;
  if (const auto p = model_.splits().progress().find(entry_.id());
      p != model_.splits().progress().end()) {
    splitProgress = p->second.caption();
  }
  return klovi::app::HistoryRowMenu::make(model_.fs(), model_.defaults(), entry_, join(), vault_,
                                          presentation.retryAvailable, splitProgress,
                                          model_.activities()[entry_.id()], model_.env().stateDir);
}

// No caption when retention does not apply to the source or no audio path is known. A known path
// whose file has gone reads "audio pruned". An unknown number of days gives no caption either.
std::optional<std::string> HistoryRowView::retentionCaption() const {
  if (!Derived::retentionApplies(entry_.source()) || !entry_.audio() || entry_.audio()->empty()) {
    return std::nullopt;
  }
  if (!Derived::fileExists(model_.fs(), entry_.audio())) return "audio pruned";
  const double now = std::chrono::duration<double>(model_.clock().now().time_since_epoch()).count();
  const auto left = Derived::retentionDaysLeft(model_.fs(), entry_.audio(), retentionDays_, now);
  if (!left) return std::nullopt;
  // Overdue audio shows no negative count: 3 gives "audio: 3d left", while -2 gives "audio: 0d
  // left".
  return "audio: " + std::to_string(std::max(0LL, *left)) + "d left";
}

// The snapshot is stored first because the lines built below read it. The old content is hidden at
// once, so it takes no room, but deleted later: the click that led here may have come from a
// button inside it.
void HistoryRowView::rebuild(Shown now) {
  shown_ = std::move(now);
  if (content_ != nullptr) {
    content_->hide();
    content_->deleteLater();
  }
  content_ = new QWidget(this);
  auto* frame = static_cast<QHBoxLayout*>(QWidget::layout());
  // Position 0 keeps the content ahead of the menu button, and the stretch of 1 gives it the width
  // the button leaves.
  frame->insertWidget(0, content_, 1);
  // Laid out at once where the row will put it: at a new widget's default
  // size its wrapping captions would be measured for a column a few words
  // wide first.
  const QMargins margins = frame->contentsMargins();
  // The width left after the button and the gap: a row 600 wide with no side margins and a button
  // 24 wide gives 600 - 24 - 8 = 568. The floor of 0 covers a row narrower than its button.
  content_->setGeometry(margins.left(), margins.top(),
                        std::max(0, width() - margins.left() - margins.right() -
                                        more_->sizeHint().width() - frame->spacing()),
                        std::max(0, height() - margins.top() - margins.bottom()));
  auto* row = new QHBoxLayout(content_);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(8);

  auto* icon = new RowIcon(content_);
  auto* text = new QVBoxLayout();
  text->setSpacing(2);
  row->addWidget(icon, 0, Qt::AlignTop);
  row->addLayout(text, 1);

  const std::string id = entry_.id();
  // Each case sets the icon and adds the title line first, so the three kinds of row start alike.
  switch (layout()) {
    case Layout::kept: {
      const auto help = q(Kept::iconHelp(*entry_.kept));
      icon->set(RowIcon::Kind::warning, help);
      addTitleLine(text);
      text->addWidget(caption(q(entry_.kept->reason), Tone::secondary, content_));
      if (const auto failed = model_.keptActionFailed().find(id);
          failed != model_.keptActionFailed().end()) {
        addFailureLine(text, q(failed->second), true, false);
      }
      break;
    }
    case Layout::inFlight: {
      icon->set(RowIcon::Kind::hidden, {});
      addTitleLine(text);
      const auto& progress = *entry_.progress;
      const QString label = q(progress.label());
      text->addWidget(progressLine(label, progress.showsSpinner(), label, content_));
      if (const auto detail = progress.detail()) {
        text->addWidget(caption(q(*detail), Tone::secondary, content_));
      }
      if (const auto& retention = shown_->retention) {
        text->addWidget(shortCaption(q(*retention), Tone::secondary, content_, true));
      }
      break;
    }
    case Layout::finished: {
      addFinishedLines(text);
      const auto [kind, help] = statusIcon(entry_, join(), shown_->summaryRetryAvailable);
      icon->set(kind, help);
      break;
    }
  }
  // Uses the menu in the snapshot, so the main button agrees with what follow() will compare
  // against next.
  addActions(row, shown_->menu);
  // An open menu is filled again where it stands: closing it under the
  // user's pointer would lose their place.
  if (moreMenu_->isVisible()) {
    moreMenu_->clear();
    fillMenu(moreMenu_);
  }
  // Built whole before it is shown: a child added to a row already on
  // screen shows only on the next turn of the event loop, and the row would
  // stand collapsed until then.
  content_->show();
}

// Needs content_ to be the new widget, as the labels are made its children. A kept row shows no
// source pill, and the scenario and structured badges are for finished rows.
void HistoryRowView::addTitleLine(QVBoxLayout* text) {
  auto* line = new QHBoxLayout();
  line->setSpacing(6);
  const auto* j = join();
  // The note title comes from the delivery when there is one; displayName() is given nothing in
  // its place otherwise.
  const QString title = q(
      klovi::app::HistoryInFlight::displayName(entry_, j != nullptr ? j->noteTitle : std::nullopt));
  auto* name = new TitleLabel(title, content_);
  QFont font = name->font();
  font.setWeight(QFont::Medium);
  name->setFont(font);
  line->addWidget(name);
  const QColor secondary = kit::Brand::secondary(palette());
  if (layout() != Layout::kept) {
    if (const auto pill = Derived::sourcePill(entry_.source())) {
      line->addWidget(badge(q(*pill), secondary, content_));
    }
  }
  if (layout() == Layout::finished) {
    if (const auto pill = Derived::scenarioPill(entry_.scenario())) {
      line->addWidget(badge(q(*pill), secondary, content_));
    }
    if (const auto& structured = entry_.structured()) {
      auto* b = badge("structured",
                      structured->status() == library::HistoryStructuredStatus::failed
                          ? kit::Brand::warningText(palette())
                          : secondary,
                      content_);
      b->setToolTip(q(structured->badgeHelp()));
      line->addWidget(b);
    }
  }
  // ts() is taken as seconds and Qt wants milliseconds: 1700000000.5 becomes 1700000000500. The C
  // locale keeps the month names English whatever the user's locale, and the time is shown in the
  // local zone.
  const QDateTime when = QDateTime::fromMSecsSinceEpoch(static_cast<qint64>(entry_.ts() * 1000));
  line->addWidget(
      shortCaption(QLocale::c().toString(when, "d MMM yyyy, HH:mm"), Tone::secondary, content_));
  line->addStretch();
  text->addLayout(line);
}

// The caption has the stretch, so a long message wraps within the row while the link keeps its own
// width. Aligning the link to the top holds it beside the first line of such a message.
void HistoryRowView::addFailureLine(QVBoxLayout* text, const QString& message, bool warning,
                                    bool withLog) {
  auto* line = new QHBoxLayout();
  line->setSpacing(4);
  line->addWidget(caption(message, warning ? Tone::warning : Tone::secondary, content_), 1);
  if (withLog) {
    auto* link = new QPushButton("Open log", content_);
    link->setFlat(true);
    link->setCursor(Qt::PointingHandCursor);
    link->setAccessibleName("Open log");
    link->setToolTip("Show this recording's lines from transcribe.log.");
    link->setStyleSheet("QPushButton { color: palette(link); border: none; padding: 0; }");
    connect(link, &QPushButton::clicked, this, [this] { openSheet(Sheet::log); });
    line->addWidget(link, 0, Qt::AlignTop);
  }
  text->addLayout(line);
}

// Adds lines from the steady facts to the passing ones: statistics and split, work under way,
// failures, then the audio's remaining time. Conditions are tested separately, so one row can show
// several failures at once. Some values come from the model and some from shown_, which rebuild()
// has just filled.
void HistoryRowView::addFinishedLines(QVBoxLayout* text) {
  const std::string id = entry_.id();
  addTitleLine(text);
  const auto stats = Derived::statsCaption(
      klovi::app::StatsBlurb::text(entry_.durationSec(), entry_.words(), entry_.talkSecMe(),
                                   entry_.talkSecOthers(), entry_.hasSpeakers()),
      Derived::summaryModelLabel(entry_.summaryModel()));
  if (stats) text->addWidget(caption(q(*stats), Tone::secondary, content_));
  if (const auto split = Derived::splitCaption(entry_.split())) {
    text->addWidget(caption(q(*split), Tone::secondary, content_));
  }
  if (const auto p = model_.splits().progress().find(id); p != model_.splits().progress().end()) {
    const QString label = q(p->second.caption());
    text->addWidget(progressLine(label, true, label, content_));
  }
  if (const auto activity = model_.activities()[id]) {
    text->addWidget(progressLine(q(klovi::app::label(*activity)), true,
                                 q(klovi::app::spokenLabel(*activity)), content_));
  }
  if (const auto f = model_.splits().failures().find(id); f != model_.splits().failures().end()) {
    if (const auto failure = f->second.caption()) {
      addFailureLine(text, q(*failure), true, f->second.opensLog());
    }
  }
  // A failed summary whose class could not be found adds no line here; the row's icon still
  // reports it. A class of "timeout" would read "summary failed (timeout)".
  if (entry_.summaryStatus() == HistorySummaryStatus::failed) {
    if (const auto& cls = shown_->sidecarClass) {
      text->addWidget(caption(q("summary failed (" + *cls + ")"), Tone::warning, content_));
    }
  }
  // shown() sets the presentation without condition, so it can be dereferenced here.
  const auto& presentation = *shown_->presentation;
  if (presentation.caption) {
    text->addWidget(caption(q(presentation.caption->text),
                            presentation.caption->awaitingDrain ? Tone::secondary : Tone::warning,
                            content_));
  }
  using Outcome = klovi::app::HistoryActions::ResummarizeOutcome;
  // The last arm takes whatever outcome is neither needsManual nor failed. The tone stays
  // secondary because the summary is as it was, and the log is offered for failed alone.
  if (const auto r = model_.resummarizeFailed().find(id); r != model_.resummarizeFailed().end()) {
    const char* line =
        r->second == Outcome::needsManual
            ? "couldn't find this recording's summary in the note, so nothing was changed"
        : r->second == Outcome::failed
            ? "the re-summarize didn't complete, so your summary is unchanged"
            : "couldn't start: this recording's files are gone, or its note already has a "
              "re-summarize running";
    addFailureLine(text, line, false, r->second == Outcome::failed);
  }
  if (model_.retryFailedIds().contains(id)) {
    addFailureLine(text, "the last delivery retry didn't complete", true, true);
  }
  // The log link is left out when the retry was unavailable.
  if (const auto failure = model_.summaryRetryFailed()[id]) {
    addFailureLine(text, q(failure->reason), true,
                   failure->kind != klovi::app::SummaryRetryFailure::Kind::unavailable);
  }
  if (const auto m = model_.noteMissing().find(id); m != model_.noteMissing().end()) {
    addFailureLine(text,
                   m->second == klovi::app::MovedNote::Miss::notFound
                       ? "Couldn't find this note."
                       : "More than one note matches, so nothing changed.",
                   true, false);
  }
  if (const auto& retention = shown_->retention) {
    text->addWidget(shortCaption(q(*retention), Tone::secondary, content_, true));
  }
}

// The stretch pushes the button to the far edge of the content, next to the menu button that
// follows it in the frame.
void HistoryRowView::addActions(QHBoxLayout* row, const klovi::app::HistoryRowMenu& current) {
  row->addStretch();
  const auto& primary = current.primary();
  auto* button = new QToolButton(content_);
  button->setText(q(primary.title));
  button->setAutoRaise(true);
  button->setEnabled(primary.isEnabled);
  button->setToolTip(q(primary.help));
  button->setAccessibleName(q(primary.title));
  // The action is captured by value: performing it may change the model and rebuild the row, which
  // replaces the menu that current refers to.
  connect(button, &QToolButton::clicked, this,
          [this, action = primary.action] { perform(action); });
  row->addWidget(button, 0, Qt::AlignVCenter);
}

// Called once, from build(). The button belongs to the row and not to content_, so an open menu
// and the button under it survive a rebuild.
void HistoryRowView::addMoreActions() {
  auto* more = new QToolButton(this);
  more->setText("\u2026");
  more->setAutoRaise(true);
  more->setPopupMode(QToolButton::InstantPopup);
  more->setToolTip(q(klovi::app::HistoryRowMenu::kMoreActionsLabel));
  more->setAccessibleName(q(klovi::app::HistoryRowMenu::kMoreActionsLabel));
  // Filled as it opens: most rows' menus are never opened, and what the
  // menu offers is read afresh each time.
  auto* popup = new QMenu(more);
  // Clearing first keeps the last opening's items from being listed again.
  connect(popup, &QMenu::aboutToShow, this, [this, popup] {
    popup->clear();
    fillMenu(popup);
  });
  // With InstantPopup set above, a plain click on the button opens this menu.
  more->setMenu(popup);
  static_cast<QHBoxLayout*>(QWidget::layout())->addWidget(more, 0, Qt::AlignVCenter);
  more_ = more;
  moreMenu_ = popup;
  anchor_ = more;
}

// Serves the menu button, the context menu and the refill of a menu already open. It appends
// without clearing, so a caller reusing a menu empties it first.
void HistoryRowView::fillMenu(QMenu* menu) {
  bool first = true;
  for (const auto& section : this->menu().sections) {
    // Separators stand between sections, so three sections get two and there is none at the top.
    if (!first) menu->addSeparator();
    first = false;
    for (const auto& item : section) {
      QAction* a = menu->addAction(q(item.title));
      a->setEnabled(item.isEnabled);
      a->setToolTip(q(item.help));
      connect(a, &QAction::triggered, this, [this, action = item.action] { perform(action); });
    }
  }
}

// Each right click gets a menu of its own, which deletes itself on closing. popup() returns at
// once, unlike exec(), so nothing here waits for a choice.
void HistoryRowView::contextMenuEvent(QContextMenuEvent* event) {
  auto* popup = new QMenu(this);
  popup->setAttribute(Qt::WA_DeleteOnClose);
  fillMenu(popup);
  popup->popup(event->globalPos());
}

}  // namespace klovi::gui::history
