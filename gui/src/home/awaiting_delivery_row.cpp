/*
 * Shows one outbox row as a status icon, a column of text lines and a set of action buttons. The
 * contents are never patched: setRow() and refresh() both go through rebuild(), which discards the
 * old content widget and makes a new one from row_ and the model's current state. addLines() and
 * addActions() ask the row which lines and buttons apply, and the buttons hand row_ to the model,
 * two of them only after a confirmation. The details popover and the log sheet open outside the
 * content widget, so a rebuild doesn't take them down with it.
 */
#include "home/awaiting_delivery_row.h"

#include <QApplication>
#include <QDateTime>
#include <QDialog>
#include <QFontDatabase>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>
#include <utility>

#include "home/awaiting_delivery_capsule.h"
#include "home/awaiting_delivery_icons.h"
#include "klovi/app/history/transcribe_log_subject.h"
#include "klovi/app/notion/notion_destination_setup.h"
#include "klovi/gui/kit/brand.h"
#include "klovi/gui/kit/confirmation.h"
#include "klovi/gui/kit/focus_return.h"
#include "klovi/gui/kit/info_hint.h"
#include "klovi/gui/kit/settings_layout.h"

namespace klovi::gui::home {
namespace {

using klovi::app::OutboxRow;
using klovi::app::RerouteCopy;

constexpr const char* kOriginalDestination = "its original destination";
constexpr const char* kLogHelp = "Show this item's lines from transcribe.log.";

// Reads the bytes as UTF-8 and passes the length along, so the view needs no terminating null.
QString q(std::string_view text) {
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

enum class Tone { secondary, warning };
enum class Size { callout, caption, caption2 };

// Scales from the font it is given: 10 points become 9 for a caption and 8 for caption2, and a
// callout stays at 10.
QFont sized(QFont font, Size size) {
  if (size == Size::caption) font.setPointSizeF(font.pointSizeF() * 0.9);
  if (size == Size::caption2) font.setPointSizeF(font.pointSizeF() * 0.8);
  return font;
}

QLabel* line(const QString& text, Tone tone, Size size, QWidget* parent, bool wraps = true) {
  auto* label = new QLabel(text, parent);
  label->setWordWrap(wraps);
  label->setAccessibleName(text);
  label->setFont(sized(label->font(), size));
  QPalette palette = kit::Brand::secondaryText(label->palette());
  // The warning colour replaces only the text colour of the secondary palette set up just above.
  if (tone == Tone::warning)
    palette.setColor(QPalette::WindowText, kit::Brand::warningText(palette));
  label->setPalette(palette);
  return label;
}

// One line that never wraps: the text cut in the middle to the width.
class ElidedLabel : public QLabel {
 public:
  // The label's own text stays empty here; the first resize event fills it in, when a width is
  // known. The full text goes to the tool tip and accessible name, so it can still be had when the
  // label is cut.
  ElidedLabel(QString text, QWidget* parent) : QLabel(parent), full_(std::move(text)) {
    setAccessibleName(full_);
    setToolTip(full_);
  }
  // Measured from the full text, not the text on show. Otherwise a label once cut would ask for
  // the cut width only and not grow back when room returns.
  QSize sizeHint() const override {
    return {fontMetrics().horizontalAdvance(full_) + 2, QLabel::sizeHint().height()};
  }
  // Lets a layout squeeze the label down to 40 pixels, or to its full width if that is less: a
  // text asking for 25 keeps 25 as its minimum.
  QSize minimumSizeHint() const override {
    return {std::min(40, sizeHint().width()), QLabel::sizeHint().height()};
  }

 protected:
  // Cuts again from full_ at each new width. The setText() call doesn't alter the width hints, so
  // it can't set off a cycle of resizes.
  void resizeEvent(QResizeEvent* event) override {
    QLabel::resizeEvent(event);
    setText(fontMetrics().elidedText(full_, Qt::ElideMiddle, width()));
  }

 private:
  QString full_;
};

QToolButton* iconButton(const QIcon& icon, const QString& help, const QString& name,
                        QWidget* parent) {
  auto* button = new QToolButton(parent);
  button->setIcon(icon);
  button->setIconSize(QSize(16, 16));
  button->setAutoRaise(true);
  button->setToolTip(help);
  button->setAccessibleName(name);
  return button;
}

QPushButton* textButton(const QString& title, const QString& help, const QString& name,
                        QWidget* parent) {
  auto* button = new QPushButton(title, parent);
  if (!help.isEmpty()) button->setToolTip(help);
  button->setAccessibleName(name);
  return button;
}

QPushButton* logLink(QWidget* parent, Size size) {
  auto* link = new QPushButton("Open log", parent);
  link->setFlat(true);
  link->setCursor(Qt::PointingHandCursor);
  link->setAccessibleName("Open log");
  link->setToolTip(kLogHelp);
  link->setFont(sized(link->font(), size));
  link->setStyleSheet("QPushButton { color: palette(link); border: none; padding: 0; }");
  return link;
}

// Serves as the reroute button's accessible description, naming both the new destination and the
// one given up. A row without a resolved destination name falls back to the general wording.
std::string rerouteHint(const OutboxRow& row, const std::string& newDestination) {
  return "Delivers this note to " + newDestination + " now and stops trying " +
         row.resolvedDestinationName.value_or(kOriginalDestination);
}

}  // namespace

// The outer layout made here lasts as long as the row and holds the content widget that rebuild()
// swaps. The model is kept by reference, so it must outlive the row.
AwaitingDeliveryRow::AwaitingDeliveryRow(OutboxRow row, klovi::app::OutboxModel& model,
                                         QWidget* parent, history::TranscribeLogSeams logSeams)
    : QWidget(parent), row_(std::move(row)), model_(model), logSeams_(std::move(logSeams)) {
  auto* frame = new QVBoxLayout(this);
  frame->setContentsMargins(0, 7, 0, 7);
  frame->setSpacing(0);
  // The 14 makes up for the top and bottom margins of 7 each, which leaves the full minimum height
  // to the content.
  setMinimumHeight(kit::minimumContentHeight(kit::RowHeight::Triple) + 14);
  rebuild();
}

void AwaitingDeliveryRow::setRow(OutboxRow row) {
  row_ = std::move(row);
  rebuild();
}

// For when the row is unchanged but the model's state isn't: notes access, busy ids, reroute
// outcomes or failed actions.
void AwaitingDeliveryRow::refresh() { rebuild(); }

void AwaitingDeliveryRow::rebuild() {
  if (content_ != nullptr) {
    content_->hide();
    // Deletion waits for the event loop because a rebuild may be reached from a click on a button
    // inside this very widget, and deleting the button during its own signal would crash. Hiding
    // it first takes it out of the layout at once, so old and new content don't share the space.
    content_->deleteLater();
  }
  // Must come before addLines() and addActions(), which parent their widgets to content_.
  content_ = new QWidget(this);
  static_cast<QVBoxLayout*>(layout())->addWidget(content_);
  auto* columns = new QHBoxLayout(content_);
  columns->setContentsMargins(0, 0, 0, 0);
  columns->setSpacing(10);
  columns->addWidget(new AwaitingDeliveryTrayIcon(row_.isAwaitingDrain, content_), 0, Qt::AlignTop);
  auto* text = new QVBoxLayout();
  text->setSpacing(2);
  addLines(text);
  text->addStretch(1);
  columns->addLayout(text, 1);
  addActions(columns);
  // Built whole before it is shown, so the row never stands collapsed for a
  // turn of the event loop.
  content_->show();
}

// Adds the lines from top to bottom: the headline with chip and time, destination, status, then
// those that only some rows have. An optional line that is absent adds no widget, so it leaves no
// gap.
void AwaitingDeliveryRow::addLines(QVBoxLayout* text) {
  const auto access = model_.notesAccess();
  const QColor secondary = kit::Brand::secondary(palette());

  auto* title = new QHBoxLayout();
  title->setSpacing(6);
  auto* headline = new ElidedLabel(q(row_.headline()), content_);
  QFont font = headline->font();
  font.setWeight(QFont::Medium);
  headline->setFont(font);
  title->addWidget(headline);
  if (row_.isQuickNote()) {
    auto* chip = new AwaitingDeliveryCapsule(0.8, QFont::Normal, 5, content_);
    QColor fill = kit::Brand::secondary(palette());
    fill.setAlphaF(0.15f);
    chip->set("quick note", secondary, fill);
    title->addWidget(chip, 0, Qt::AlignVCenter);
  }
  if (row_.when) {
    // The time is held in seconds and Qt wants milliseconds: 1.5 becomes 1500. The result is shown
    // in local time, and the C locale keeps the month names English whatever the system language.
    const auto when = QDateTime::fromMSecsSinceEpoch(static_cast<qint64>(*row_.when * 1000));
    title->addWidget(line(QLocale::c().toString(when, "d MMM yyyy, HH:mm"), Tone::secondary,
                          Size::caption, content_, false));
  }
  title->addStretch(1);
  text->addLayout(title);

  if (row_.destinationName) {
    auto* destination = new ElidedLabel("\u2192 " + q(*row_.destinationName), content_);
    destination->setFont(sized(destination->font(), Size::caption));
    destination->setPalette(kit::Brand::secondaryText(destination->palette()));
    text->addWidget(destination);
  }
  // A row the drain is working on isn't in trouble, so its status is spoken in the quiet tone;
  // otherwise it is a warning.
  text->addWidget(line(q(row_.statusLine(access)),
                       row_.isAwaitingDrain ? Tone::secondary : Tone::warning, Size::caption,
                       content_));
  if (const auto path = row_.accessPathLine(access)) {
    text->addWidget(line(q(*path), Tone::secondary, Size::caption, content_));
  }
  if (const auto behind = row_.leftBehindLabel()) {
    text->addWidget(line(q(*behind), Tone::secondary, Size::caption, content_));
  }
  const std::string id = row_.id();
  if (const auto outcome = model_.rerouteOutcomes().find(id);
      outcome != model_.rerouteOutcomes().end()) {
    // An outcome may have no line to show, so finding one for this id isn't enough.
    if (const auto said = RerouteCopy::outcomeLine(outcome->second)) {
      text->addWidget(line(q(*said), Tone::warning, Size::caption, content_));
    }
  }
  // Independent of the reroute outcome above, so a row can show both lines.
  if (model_.actionFailedIds().contains(id)) {
    auto* failure = new QHBoxLayout();
    failure->setSpacing(4);
    failure->addWidget(
        line("the last action didn't complete", Tone::warning, Size::caption, content_, false));
    QPushButton* link = logLink(content_, Size::caption);
    connect(link, &QPushButton::clicked, this, [this] { openLog(); });
    failure->addWidget(link);
    failure->addStretch(1);
    text->addLayout(failure);
  }
}

void AwaitingDeliveryRow::addActions(QHBoxLayout* columns) {
  auto* actions = new QHBoxLayout();
  actions->setSpacing(8);
  const auto access = model_.notesAccess();
  // While the model lists this id as busy, a progress bar stands in for the action buttons, so no
  // second action can be started from here. The details button below is added in either case.
  if (model_.busyIds().contains(row_.id())) {
    auto* working = new QProgressBar(content_);
    // An empty range makes Qt show a bar that moves without a known end.
    working->setRange(0, 0);
    working->setTextVisible(false);
    working->setFixedSize(40, 8);
    working->setToolTip("Working\u2026");
    working->setAccessibleName("Working\u2026");
    actions->addWidget(working);
  } else {
    if (row_.retryAvailable()) {
      auto* retry = iconButton(awaitingDeliveryRetryIcon(palette()),
                               "Deliver the saved transcript now (recover, then retry).",
                               "Retry delivery", content_);
      // The handlers capture the row widget, not a copy of its data, so they send row_ as it
      // stands at the click.
      connect(retry, &QToolButton::clicked, this, [this] { model_.retry(row_); });
      actions->addWidget(retry);
    }
    if (row_.openNotesAccessAvailable(access)) {
      auto* open = textButton("Open Apple Notes access", "Go to Apple Notes access in General.",
                              "Open Apple Notes access", content_);
      connect(open, &QPushButton::clicked, this, [this] { model_.openNotesAccess(row_); });
      actions->addWidget(open);
    }
    if (row_.reconnectNotionAvailable()) {
      const QString title = q(klovi::app::NotionDestinationSetup::reconnectTitle);
      auto* reconnect = textButton(title, {}, title, content_);
      connect(reconnect, &QPushButton::clicked, this, [this] { model_.reconnectNotion(row_); });
      actions->addWidget(reconnect);
    }
    if (row_.deliverAvailable()) {
      auto* deliver =
          textButton("Deliver", "Deliver the saved transcript to your current destination.",
                     "Deliver saved transcript", content_);
      connect(deliver, &QPushButton::clicked, this, [this] { model_.deliver(row_); });
      actions->addWidget(deliver);
    }
    // The route is checked as well because its name is read right below.
    if (row_.rerouteAvailable() && row_.currentRoute) {
      const std::string& name = row_.currentRoute->name;
      auto* reroute =
          textButton("Send here instead\u2026",
                     "Deliver this note to your current destination and stop trying the old one.",
                     q("Send to " + name + " instead"), content_);
      reroute->setAccessibleDescription(q(rerouteHint(row_, name)));
      connect(reroute, &QPushButton::clicked, this, [this] { confirmReroute(); });
      actions->addWidget(reroute);
    }
    if (row_.ackAvailable()) {
      auto* ack = textButton("Mark delivered\u2026",
                             "Record that this note is already at the destination. Nothing is "
                             "written to your notes.",
                             "Mark delivered\u2026", content_);
      connect(ack, &QPushButton::clicked, this, [this] { confirmAck(); });
      actions->addWidget(ack);
    }
  }
  auto* info = iconButton(awaitingDeliveryInfoIcon(palette()), "Show details for this delivery.",
                          "Show details", content_);
  connect(info, &QToolButton::clicked, this, [this, info] { openDetails(info); });
  actions->addWidget(info);
  columns->addLayout(actions);
  columns->setAlignment(actions, Qt::AlignTop);
}

// Asks first, and calls the model only on a yes. The route is checked again since this method
// reads it for itself, and the name is copied for the texts. Without a route there is nothing to
// offer, so no dialog opens.
void AwaitingDeliveryRow::confirmReroute() {
  if (!row_.currentRoute) return;
  const std::string name = row_.currentRoute->name;
  const QString title = q(RerouteCopy::confirmTitle(name));
  dialog_ =
      kit::askToConfirm({.icon = QMessageBox::Question,
                         .title = title,
                         .text = title,
                         .informativeText = q(RerouteCopy::confirmMessage(
                             row_.resolvedDestinationName.value_or(kOriginalDestination), name)),
                         .action = q(RerouteCopy::confirmAction(name))},
                        this, [this](bool send) {
                          if (send) model_.reroute(row_);
                        });
}

// Works like confirmReroute(), but needs no route: a yes only has the model record the row as
// delivered.
void AwaitingDeliveryRow::confirmAck() {
  const QString title = "Mark this delivery as done?";
  dialog_ = kit::askToConfirm(
      {.icon = QMessageBox::Question,
       .title = title,
       .text = title,
       .informativeText =
           "Only do this if you've checked the destination and the content is there. Klovi "
           "records your answer and stops offering this item. It writes nothing to your notes.",
       .action = "Mark delivered"},
      this, [this](bool mark) {
        if (mark) model_.ack(row_);
      });
}

// Closes the details already open before making new ones. The popover is a child of the row but a
// window of its own, and it deletes itself when closed. It shows row_ as it was on opening; a
// later rebuild doesn't update it.
void AwaitingDeliveryRow::openDetails(QWidget* anchor) {
  if (details_ != nullptr) details_->close();
  auto* popover = new QFrame(this, Qt::Popup);
  popover->setAttribute(Qt::WA_DeleteOnClose);
  popover->setFrameShape(QFrame::StyledPanel);
  popover->setAccessibleName("Details");
  popover->setFixedWidth(380);
  auto* layout = new QVBoxLayout(popover);
  layout->setContentsMargins(12, 12, 12, 12);
  layout->setSpacing(6);
  auto* headline = new QLabel(q(row_.headline()), popover);
  headline->setWordWrap(true);
  headline->setAccessibleName(headline->text());
  QFont font = headline->font();
  font.setWeight(QFont::DemiBold);
  headline->setFont(font);
  layout->addWidget(headline);

  auto* grid = new QGridLayout();
  grid->setHorizontalSpacing(10);
  grid->setVerticalSpacing(3);
  int at = 0;
  // One grid line per field, label left and value right. Identifiers are set in a fixed-width font
  // and can be selected for copying, but don't wrap; other values wrap within the popover's width.
  for (const auto& field : row_.detailFields()) {
    QLabel* label = line(q(field.label), Tone::secondary, Size::caption, popover, false);
    auto* value = new QLabel(q(field.value), popover);
    value->setAccessibleName(value->text());
    if (field.isIdentifier) {
      QFont mono = QFontDatabase::systemFont(QFontDatabase::FixedFont);
      // The system's fixed font brings its own size, so it is given the caption size to match the
      // values around it.
      mono.setPointSizeF(sized(value->font(), Size::caption).pointSizeF());
      value->setFont(mono);
      value->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    } else {
      value->setFont(sized(value->font(), Size::caption));
      value->setWordWrap(true);
    }
    grid->addWidget(label, at, 0, Qt::AlignLeft | Qt::AlignTop);
    grid->addWidget(value, at, 1, Qt::AlignTop);
    ++at;
  }
  // Gives spare width to the values, so the labels stay as narrow as their text.
  grid->setColumnStretch(1, 1);
  layout->addLayout(grid);
  if (const auto guidance = row_.guidance()) {
    layout->addWidget(line(q(*guidance), Tone::secondary, Size::caption, popover));
  }
  auto* log = new QPushButton("Open log", popover);
  log->setAccessibleName("Open log");
  log->setToolTip(kLogHelp);
  connect(log, &QPushButton::clicked, this, [this] {
    // The popover goes away first, so it doesn't stand over the sheet.
    if (details_ != nullptr) details_->close();
    openLog();
  });
  layout->addWidget(log, 0, Qt::AlignLeft);
  // The size must be settled before the popover is placed, because panelPosition() works from it.
  popover->adjustSize();
  // Both rectangles are in screen coordinates, as a popup is moved on the screen and not within
  // its parent.
  const QRect button(anchor->mapToGlobal(QPoint(0, 0)), anchor->size());
  const QRect frame(window()->mapToGlobal(QPoint(0, 0)), window()->size());
  popover->move(kit::InfoHint::panelPosition(button, popover->size(), frame));
  details_ = popover;
  popover->show();
}

// The item's lines of the outbox's own state folder's log.
void AwaitingDeliveryRow::openLog() {
  // The subject made from row_ tells the sheet which item to show, and the seams are those handed
  // to the constructor.
  QDialog* sheet = history::TranscribeLogSheetHost::make(
      model_.env().stateDir, klovi::app::TranscribeLogSubject::outbox(row_), logSeams_, window());
  sheet->setAttribute(Qt::WA_DeleteOnClose);
  kit::returnFocusWhenClosed(*sheet);
  dialog_ = sheet;
  // Returns at once, unlike exec(), so the sheet outlives this call and deletes itself on closing.
  sheet->open();
}

}  // namespace klovi::gui::home
