// The Quick notes view's panes (the reading pane, the missing-text pane and
// their footer), its meta line, and its own controls.
#include <QHBoxLayout>
#include <QIcon>
#include <QLocale>
#include <QPainter>
#include <QStyleOptionButton>
#include <QStylePainter>
#include <QVBoxLayout>

#include "kit/hairline_rule.h"
#include "kit/kept_palette.h"
#include "klovi/gui/kit/brand.h"
#include "klovi/gui/kit/mark.h"
#include "klovi/gui/kit/symbols.h"
#include "klovi/gui/quick_notes/quick_notes_chrome.h"
#include "klovi/gui/quick_notes/quick_notes_view.h"
#include "klovi/platform/file_util.h"
#include "quick_notes/note_dates.h"
#include "quick_notes/view_parts.h"

namespace klovi::gui::quick_notes {

namespace chrome = QuickNotesChrome;

namespace {

// The pane shows this text twice over: escaped inside rich text on the label, and as it stands for
// the screen reader. Keep it plain text, with no markup.
constexpr const char* kMissingExplanation =
    "Klovi pairs each capture with its line in the month file by day, time, and length. When "
    "that line has been edited by hand, or two captures share the same minute and the same "
    "length, Klovi drops the match rather than risk showing you the wrong note's words. Open "
    "the file to see what's there.";

// A small painted mark: a warning triangle, or a question mark in a ring,
// in the system orange.
class MarkIcon : public QWidget {
 public:
  // The missing-text pane uses `question` beside its title; the error banner uses `warning`.
  enum class Kind { warning, question };
  MarkIcon(Kind kind, int size, QWidget* parent) : QWidget(parent), kind_(kind) {
    // The fixed square keeps layouts from stretching the mark. Callers pass the height of the font
    // beside it, so that the mark is as tall as one line of that text.
    setFixedSize(size, size);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // The inset of one pixel leaves room for the ring's pen, which is 1.4 wide and so reaches 0.7
    // outside the box. At size 16 the box is 14 on a side and the question mark gets a pixel size
    // of 9 (14 * 0.7 = 9.8, cut to an int).
    const QRectF box = QRectF(rect()).adjusted(1, 1, -1, -1);
    if (kind_ == Kind::warning) return kit::paintMark(p, kit::Mark::Warning, box);
    p.setPen(QPen(kit::Brand::systemOrange(), 1.4));
    p.drawEllipse(box);
    QFont f = font();
    f.setBold(true);
    f.setPixelSize(static_cast<int>(box.height() * 0.7));
    p.setFont(f);
    p.drawText(box, Qt::AlignCenter, QStringLiteral("?"));
  }

 private:
  Kind kind_;
};

// The accessible name is set from the first text and does not follow later `setText` calls.
// Callers that start with an empty text therefore set both, as the `present` methods below do.
QLabel* wrapped(const QString& text, const QFont& font, QWidget* parent) {
  auto* label = new QLabel(text, parent);
  label->setFont(font);
  label->setWordWrap(true);
  label->setAccessibleName(text);
  label->setTextInteractionFlags(Qt::TextSelectableByMouse);
  return label;
}

// A button drawn as a link, in caption size.
QPushButton* linkButton(const QString& title, QWidget* parent) {
  auto* button = new QPushButton(title, parent);
  button->setAccessibleName(title);
  button->setFlat(true);
  button->setCursor(Qt::PointingHandCursor);
  QFont f = chrome::font(chrome::TextSize::caption, button->font());
  f.setUnderline(true);
  button->setFont(f);
  // The text takes the palette's link colour through the ButtonText role, so the colour comes from
  // the user's theme and not from a constant here.
  QPalette palette = button->palette();
  palette.setColor(QPalette::ButtonText, palette.color(QPalette::Link));
  button->setPalette(palette);
  // Without border and padding the link's text starts at the same left edge as the footer's other
  // lines.
  button->setStyleSheet(
      QStringLiteral("QPushButton { border: none; padding: 0; text-align: left; }"));
  button->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  return button;
}

}  // namespace

// Builds the line from three parts joined by middle dots: when the note was captured, where it is
// kept, and its length. The time is the wall clock of `zone`, so one capture can read differently
// in two zones. For a note that was not sent and has a length of 1, the line ends "kept in Klovi ·
// 1 character"; lengths of 0 or 2 take the plural.
QString QuickNotesView::metaLine(
    const QuickNotesListModel::Item& item,
    const std::optional<klovi::app::QuickNoteDestinationWording>& sentTo,
    const platform::TimeZone& zone, const QLocale& locale) {
  const QDateTime at = note_dates::wallClock(item.capturedAt, zone);
  QString when = note_dates::abbreviatedDate(at.date(), locale, false, true);
  // The joining word of a date and a time is the locale's; English says
  // "at", the others take the comma of their lists.
  when += locale.language() == QLocale::English ? QStringLiteral(" at ") : QStringLiteral(", ");
  when += note_dates::shortTime(at.time(), locale);
  // A sent note still says "kept in Klovi", because the destination's fragment is added to that
  // phrase and does not replace it.
  const QString kept = sentTo ? QStringLiteral("kept in Klovi \u00b7 ") +
                                    QString::fromStdString(sentTo->metaFragment())
                              : QStringLiteral("kept in Klovi");
  const QString length = item.textLength == 1
                             ? QStringLiteral("1 character")
                             : QString::number(item.textLength) + QStringLiteral(" characters");
  return when + QStringLiteral(" \u00b7 ") + kept + QStringLiteral(" \u00b7 ") + length;
}

// With `showsOpenLink` false, `open_` stays null for the footer's whole life; `present` tests for
// that. The link goes straight to the view's `openMonthFile`, so the footer holds no file path of
// its own to open.
QuickNotesView::Footer::Footer(QuickNotesView& view, bool showsOpenLink, QWidget* parent)
    : QWidget(parent) {
  setObjectName(QStringLiteral("footer"));
  setMaximumWidth(chrome::kReadingWidth);
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(6);
  auto* rule = new kit::HairlineRule(this);
  QPalette palette = rule->palette();
  palette.setColor(QPalette::WindowText, chrome::tertiary(palette));
  rule->setPalette(palette);
  column->addWidget(rule);
  column->addSpacing(4);
  meta_ = chrome::metaText(QString(), this);
  column->addWidget(meta_);
  path_ = new chrome::PathText(QString(), this);
  column->addWidget(path_);
  if (showsOpenLink) {
    column->addSpacing(2);
    open_ = linkButton(QStringLiteral("Open month file"), this);
    open_->setObjectName(QStringLiteral("footer-open"));
    connect(open_, &QPushButton::clicked, &view, &QuickNotesView::openMonthFile);
    column->addWidget(open_);
  }
}

void QuickNotesView::Footer::present(const QString& meta, const QString& path, bool revealable) {
  meta_->setText(meta);
  // A label's accessible name was fixed when it was made, so it has to be renewed with each new
  // text.
  meta_->setAccessibleName(meta);
  path_->setPath(path);
  // The link is hidden, not disabled, when the month file cannot be revealed. The meta line and
  // the path stay in either case.
  if (open_) open_->setVisible(revealable);
}

QuickNotesView::ReadingPane::ReadingPane(QuickNotesView& view, QWidget* parent) : QWidget(parent) {
  setAccessibleName(QStringLiteral("Note"));
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(24, 4, 24, 24);
  column->setSpacing(24);
  // Each part keeps its leading edge and at most its own width; wrapped
  // lines need the whole of that width to find their height.
  body_ = new chrome::ReadingBody(this);
  column->addWidget(body_);
  footer_ = new Footer(view, true, this);
  column->addWidget(footer_);
  // The stretch takes up the spare height, which keeps a short note and its footer together at the
  // top of the pane.
  column->addStretch();
}

void QuickNotesView::ReadingPane::present(const std::string& text, const QString& meta,
                                          const QString& path, bool revealable) {
  body_->setText(text);
  footer_->present(meta, path, revealable);
}

// The content sits in an inner widget capped at the reading width, while the outer layout supplies
// the margins and the spare height below. The title, the buttons and the footer hold no note yet:
// `present` fills them in for each selection.
QuickNotesView::MissingPane::MissingPane(QuickNotesView& view, QWidget* parent) : QWidget(parent) {
  setAccessibleName(QStringLiteral("Text unavailable"));
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(24, 4, 24, 24);
  auto* inner = new QWidget(this);
  inner->setMaximumWidth(chrome::kReadingWidth);
  auto* column = new QVBoxLayout(inner);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(14);

  auto* head = new QHBoxLayout;
  head->setSpacing(8);
  const QFont callout = chrome::font(chrome::TextSize::callout, font());
  // The mark is aligned to the top, so it stays beside the first line when a long file name wraps
  // the title. The title has the stretch and takes the rest of the row.
  head->addWidget(new MarkIcon(MarkIcon::Kind::question, QFontMetrics(callout).height(), inner), 0,
                  Qt::AlignTop);
  QFont medium = callout;
  medium.setWeight(QFont::Medium);
  title_ = wrapped(QString(), medium, inner);
  head->addWidget(title_, 1);
  column->addLayout(head);
  QLabel* why = wrapped(QString(), callout, inner);
  // Rich text is used for the line height of 130%. The explanation is escaped before it goes into
  // the markup, so that its characters are shown and not parsed.
  why->setTextFormat(Qt::RichText);
  why->setText(QStringLiteral("<div style=\"line-height:130%\">%1</div>")
                   .arg(QString::fromUtf8(kMissingExplanation).toHtmlEscaped()));
  // The accessible name is the plain explanation, or a screen reader might be given the markup.
  why->setAccessibleName(QString::fromUtf8(kMissingExplanation));
  why->setPalette(kit::Brand::secondaryText(why->palette()));
  column->addWidget(why);
  actions_ = new QWidget(inner);
  auto* actions = new QHBoxLayout(actions_);
  actions->setContentsMargins(0, 2, 0, 0);
  actions->setSpacing(12);
  open_ = new QPushButton(QStringLiteral("Open month file"), actions_);
  open_->setObjectName(QStringLiteral("missing-open"));
  open_->setAccessibleName(open_->text());
  connect(open_, &QPushButton::clicked, &view, &QuickNotesView::openMonthFile);
  reveal_ = new QPushButton(QStringLiteral("Reveal in file manager"), actions_);
  reveal_->setObjectName(QStringLiteral("missing-reveal"));
  reveal_->setAccessibleName(reveal_->text());
  reveal_->setFlat(true);
  connect(reveal_, &QPushButton::clicked, &view, &QuickNotesView::reveal);
  actions->addWidget(open_);
  actions->addWidget(reveal_);
  actions->addStretch();
  column->addWidget(actions_);
  // This footer goes without its link because the pane has its own "Open month file" button above.
  footer_ = new Footer(view, false, inner);
  column->addWidget(footer_);
  outer->addWidget(inner);
  outer->addStretch();
}

// Three cases follow from the arguments. Without `meta` the buttons and the footer both hide; with
// `meta` but a file that cannot be revealed, only the buttons hide; with both, everything shows.
// The title is set in each case.
void QuickNotesView::MissingPane::present(const std::string& monthFile,
                                          const std::optional<QString>& meta, const QString& path,
                                          bool revealable) {
  const QString title = QStringLiteral("Text for this capture couldn't be matched in ") +
                        QString::fromStdString(platform::baseName(monthFile));
  title_->setText(title);
  title_->setAccessibleName(title);
  actions_->setVisible(meta.has_value() && revealable);
  footer_->setVisible(meta.has_value());
  // Without `meta` the footer keeps its previous texts, which do no harm while it is hidden; the
  // next note overwrites them.
  if (meta) footer_->present(*meta, path, revealable);
}

QuickNotesView::PrimaryButton::PrimaryButton(kit::UiClock* clock, QWidget* parent)
    : QPushButton(parent), clock_(clock) {
  setObjectName(QStringLiteral("primary"));
  chrome::glassButton(*this, chrome::GlassRole::surface);
  // The empty layout is there for the busy chip, which `present` adds and centres over the button.
  // The label and icon are drawn by the button itself.
  auto* inside = new QHBoxLayout(this);
  inside->setContentsMargins(0, 0, 0, 0);
}

void QuickNotesView::PrimaryButton::present(const QuickNotesPrimaryAction& action) {
  // An unchanged action returns early, so repeated calls leave a running chip in place and do not
  // rebuild it. The second test compares against the chip that really exists, not just the stored
  // action.
  if (action == action_ && (busy_ != nullptr) == action.busy) return;
  action_ = action;
  const QString label = QString::fromStdString(action.label);
  const QString help = QString::fromStdString(action.help);
  setVisible(action.shown);
  setEnabled(action.enabled);
  setToolTip(help);
  setAccessibleName(label);
  // The help says why a sent note's button does nothing.
  setAccessibleDescription(help);
  // Deleting the chip also takes it out of the layout. The pointer must be cleared at once,
  // because `sizeHint` and the next `present` read it to tell whether the button is busy.
  delete busy_;
  busy_ = nullptr;
  if (action.busy) {
    // Text and icon are emptied so that they are not drawn beneath the chip. Their space goes with
    // them, which is why `sizeHint` counts the chip.
    setText(QString());
    setIcon(QIcon());
    busy_ = clock_ ? new kit::StatusChip(label, kit::StatusTone::Busy, *clock_, this)
                   : new kit::StatusChip(label, kit::StatusTone::Busy, this);
    // The chip covers part of the button, so mouse events have to pass through it to the button
    // below.
    busy_->setAttribute(Qt::WA_TransparentForMouseEvents);
    // The chip stands for the label: a screen reader reads the button.
    busy_->setAccessibleName(label);
    // The cast relies on the constructor having installed a QHBoxLayout; change both together.
    static_cast<QHBoxLayout*>(layout())->addWidget(busy_, 0, Qt::AlignCenter);
    busy_->show();
    updateGeometry();
    return;
  }
  setText(label);
  switch (action.mark) {
    case QuickNotesPrimaryAction::Mark::open:
      setIcon(QIcon::fromTheme(QStringLiteral("document-open")));
      break;
    case QuickNotesPrimaryAction::Mark::sent:
      setIcon(kit::symbol(kit::Symbol::Copied));
      break;
    case QuickNotesPrimaryAction::Mark::send:
      setIcon(QIcon::fromTheme(QStringLiteral("document-send")));
      break;
    case QuickNotesPrimaryAction::Mark::none:
      setIcon(QIcon());
      break;
  }
  updateGeometry();
}

// A busy button has no text, so the base hint alone could be too small for its chip. The larger
// value wins in each direction: a chip of 100 by 20 in a button with a base hint of 60 by 28 gives
// 124 by 28.
QSize QuickNotesView::PrimaryButton::sizeHint() const {
  QSize hint = QPushButton::sizeHint();
  if (busy_) {
    const QSize chip = busy_->sizeHint();
    hint.setWidth(std::max(hint.width(), chip.width() + 24));
    hint.setHeight(std::max(hint.height(), chip.height() + 8));
  }
  return hint;
}

void QuickNotesView::PrimaryButton::paintEvent(QPaintEvent*) {
  QStylePainter p(this);
  QStyleOptionButton option;
  // `initStyleOption` fills the whole option, palette included, so the palette can be replaced
  // only after it.
  initStyleOption(&option);
  option.palette = kit::keptPalette(option.palette);
  p.drawControl(QStyle::CE_PushButton, option);
}

QuickNotesView::Banner::Banner(std::function<void()> dismissed, QWidget* parent) : QFrame(parent) {
  setObjectName(QStringLiteral("banner"));
  setAccessibleName(QStringLiteral("Error"));
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(24, 8, 24, 8);
  row->setSpacing(8);
  const QFont caption = chrome::font(chrome::TextSize::caption, font());
  row->addWidget(new MarkIcon(MarkIcon::Kind::warning, QFontMetrics(caption).height(), this), 0,
                 Qt::AlignTop);
  message_ = wrapped(QString(), caption, this);
  row->addWidget(message_, 1, Qt::AlignTop);
  dismiss_ = new QToolButton(this);
  dismiss_->setIcon(kit::symbol(kit::Symbol::Dismiss));
  dismiss_->setAutoRaise(true);
  dismiss_->setToolTip(QStringLiteral("Dismiss"));
  dismiss_->setAccessibleName(QStringLiteral("Dismiss"));
  // The banner does not hide itself on a click: it calls `dismissed` and leaves the rest to its
  // owner. An empty function is allowed and makes the click do nothing.
  connect(dismiss_, &QToolButton::clicked, this, [dismissed = std::move(dismissed)] {
    if (dismissed) dismissed();
  });
  row->addWidget(dismiss_, 0, Qt::AlignTop);
}

void QuickNotesView::Banner::present(const std::string& message) {
  const QString text = QString::fromStdString(message);
  message_->setText(text);
  message_->setAccessibleName(text);
  // The frame is named "Error", so the message goes into its description and a screen reader can
  // give both.
  setAccessibleDescription(text);
}

void QuickNotesView::Banner::paintEvent(QPaintEvent* event) {
  QPainter p(this);
  // The tint is painted first, at a tenth of full strength, so that whatever the frame draws lies
  // over it.
  QColor fill = kit::Brand::systemOrange();
  fill.setAlphaF(0.10);
  p.fillRect(rect(), fill);
  QFrame::paintEvent(event);
}

}  // namespace klovi::gui::quick_notes
