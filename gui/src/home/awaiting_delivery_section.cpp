/*
 * Shows the outbox's undelivered notes as a tinted box of rows under a header with a count badge,
 * and hides itself when there is neither a row nor a load error. Six model signals lead to
 * rebuild(), which first matches the row widgets to the model's list by id and then sets badge,
 * tint and error line from the model's state. A load error takes the place of the rows on screen
 * while their widgets stay alive. The section keeps a reference to the model, so the model must
 * outlive it.
 */
#include "klovi/gui/home/awaiting_delivery_section.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>
#include <set>

#include "home/awaiting_delivery_capsule.h"
#include "home/awaiting_delivery_row.h"
#include "kit/wrapped_label.h"
#include "klovi/app/delivery/outbox_model.h"
#include "klovi/gui/kit/brand.h"
#include "klovi/gui/kit/mark.h"

namespace klovi::gui::home {
namespace {

QString q(const std::string& text) { return QString::fromStdString(text); }

QColor withAlpha(QColor colour, double alpha) {
  colour.setAlphaF(static_cast<float>(alpha));
  return colour;
}

// The load error: a warning mark and the message, wrapping.
class ErrorLine : public kit::WrappedLabel {
 public:
  // The left margin of 20 keeps the text clear of the mark painted at the left edge. Top alignment
  // holds the first line beside the mark when the message wraps.
  explicit ErrorLine(QWidget* parent) : kit::WrappedLabel(parent) {
    setContentsMargins(20, 0, 0, 0);
    setAlignment(Qt::AlignLeft | Qt::AlignTop);
    QFont f = font();
    f.setPointSizeF(f.pointSizeF() * 0.9);
    setFont(f);
    QPalette p = palette();
    p.setColor(QPalette::WindowText, kit::Brand::warningText(p));
    setPalette(p);
  }

 protected:
  void paintEvent(QPaintEvent* event) override {
    QLabel::paintEvent(event);
    QPainter p(this);
    // The mark's side is one line height, so it grows with the font and stays level with the first
    // line of text.
    const double s = fontMetrics().height();
    kit::paintMark(p, kit::Mark::Warning, QRectF(0, 0, s, s));
  }
};

}  // namespace

// The tinted box that holds the rows: a rounded rectangle filled with the
// tint at 7 %.
class AwaitingDeliverySection::Box : public QWidget {
 public:
  explicit Box(QWidget* parent) : QWidget(parent) {
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
  }
  void setTint(const QColor& tint) {
    tint_ = tint;
    update();
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(withAlpha(tint_, 0.07));
    p.drawRoundedRect(QRectF(rect()), 8, 8);
  }

 private:
  QColor tint_;
};

AwaitingDeliverySection::AwaitingDeliverySection(klovi::app::OutboxModel& model, QWidget* parent,
                                                 history::TranscribeLogSeams logSeams)
    : QWidget(parent), model_(model), logSeams_(std::move(logSeams)) {
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(6);

  auto* header = new QHBoxLayout();
  header->setSpacing(8);
  auto* title = new QLabel("Awaiting delivery", this);
  title->setAccessibleName(title->text());
  QFont bold = title->font();
  bold.setBold(true);
  title->setFont(bold);
  header->addWidget(title);
  badge_ = new AwaitingDeliveryCapsule(0.85, QFont::DemiBold, 7, this);
  header->addWidget(badge_, 0, Qt::AlignVCenter);
  header->addStretch(1);
  layout->addLayout(header);

  box_ = new Box(this);
  auto* inside = new QVBoxLayout(box_);
  inside->setContentsMargins(12, 12, 12, 12);
  inside->setSpacing(10);
  error_ = new ErrorLine(box_);
  inside->addWidget(error_);
  rowsHolder_ = new QWidget(box_);
  auto* holder = new QVBoxLayout(rowsHolder_);
  holder->setContentsMargins(0, 0, 0, 0);
  holder->setSpacing(10);
  // The rows have a layout of their own inside the holder, so syncRows() can insert at index 0
  // upwards without counting the footer, which stays beneath them.
  rowsLayout_ = new QVBoxLayout();
  rowsLayout_->setSpacing(10);
  holder->addLayout(rowsLayout_);
  auto* footer = new kit::WrappedLabel(
      "These transcripts are saved. They haven't landed in a note yet.", rowsHolder_);
  footer->setAccessibleName(footer->text());
  QFont small = footer->font();
  small.setPointSizeF(small.pointSizeF() * 0.8);
  footer->setFont(small);
  footer->setPalette(kit::Brand::secondaryText(footer->palette()));
  holder->addWidget(footer);
  inside->addWidget(rowsHolder_);
  layout->addWidget(box_);

  using Model = klovi::app::OutboxModel;
  // The braced list needs one common pointer type, so a signal added here must have the same
  // signature as the others.
  for (auto signal : {&Model::rowsChanged, &Model::loadErrorChanged, &Model::busyIdsChanged,
                      &Model::actionFailedIdsChanged, &Model::rerouteOutcomesChanged,
                      &Model::notesAccessChanged}) {
    connect(&model_, signal, this, [this] { rebuild(); });
  }
  // Draws what the model holds already, since no signal announces it.
  rebuild();
}

// Null when the id was not listed at the last sync.
QWidget* AwaitingDeliverySection::rowView(const std::string& id) const {
  const auto found = rows_.find(id);
  return found == rows_.end() ? nullptr : found->second;
}

QWidget* AwaitingDeliverySection::countBadge() const { return badge_; }

// The sync comes before the early return, so the view of a last delivered note is dropped even
// though the section then just hides.
void AwaitingDeliverySection::rebuild() {
  const auto& rows = model_.rows();
  const auto& loadError = model_.loadError();
  syncRows();
  if (rows.empty() && !loadError) {
    hide();
    return;
  }
  calm_ = model_.isCalm();
  // A calm outbox takes both colours from the secondary one. Otherwise the tint is orange and the
  // accent is the warning text colour.
  const QColor tint = calm_ ? kit::Brand::secondary(palette()) : kit::Brand::systemOrange();
  const QColor accent =
      calm_ ? kit::Brand::secondary(palette()) : kit::Brand::warningText(palette());
  // The badge follows the rows alone: with a load error and 3 rows still listed it shows 3,
  // although the rows themselves are hidden below.
  badge_->setVisible(!rows.empty());
  if (!rows.empty()) {
    const QString count = QString::number(rows.size());
    badge_->set(count, accent, withAlpha(tint, 0.2));
    badge_->setAccessibleName(
        count + (calm_ ? " finishing delivery to Apple Notes" : " awaiting delivery"));
  }
  box_->setTint(tint);
  error_->setVisible(loadError.has_value());
  rowsHolder_->setVisible(!loadError.has_value());
  if (loadError) {
    error_->setText(q(*loadError));
    error_->setAccessibleName(error_->text());
  }
  show();
}

// Row views live as long as the list keeps their row's id, so a dialog,
// popover or sheet open on a row survives every redraw; a row that leaves
// takes them with it.
void AwaitingDeliverySection::syncRows() {
  std::set<std::string> listed;
  for (const auto& row : model_.rows()) listed.insert(row.id());
  for (auto it = rows_.begin(); it != rows_.end();) {
    if (listed.contains(it->first)) {
      ++it;
      continue;
    }
    // deleteLater() keeps the widget alive until control is back in the event loop, so a row whose
    // own action led to this sync is not destroyed under its running code. hide() takes it out of
    // sight until then, and an id that comes back gets a new view.
    it->second->hide();
    it->second->deleteLater();
    it = rows_.erase(it);
  }
  int at = 0;
  for (const auto& row : model_.rows()) {
    // For a new id the map makes a null entry, and the reference writes the new view straight into
    // it.
    AwaitingDeliveryRow*& view = rows_[row.id()];
    if (view == nullptr) {
      view = new AwaitingDeliveryRow(row, model_, rowsHolder_, logSeams_);
    } else {
      view->setRow(row);
    }
    // Taking each view out and putting it back at the running index gives the model's order: if A,
    // B becomes B, A, then B goes to 0 and A to 1. For a view not yet in the layout the removal
    // does nothing.
    rowsLayout_->removeWidget(view);
    rowsLayout_->insertWidget(at++, view);
  }
}

}  // namespace klovi::gui::home
