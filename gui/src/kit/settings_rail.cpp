/*
 * Shows a column of clickable section rows, each with a symbol, a title and a state mark that may
 * pulse. The rail owns all the state (items, pulse origins, selection, hover), and a row holds
 * only its index and reads the rest from the rail as it paints. New items either refresh the rows
 * in place or rebuild them, and a repeating timer repaints the pulsing ones. A click only reports
 * the row's tag through the callback; the highlight moves when setSelection is called. Screen
 * readers get each row's state through an accessible interface made by a factory.
 */
#include "klovi/gui/kit/settings_rail.h"

#include <QAbstractButton>
#include <QAccessible>
#include <QAccessibleWidget>
#include <QFocusEvent>
#include <QPainter>
#include <QVBoxLayout>
#include <cmath>
#include <numbers>

#include "klovi/gui/kit/brand.h"
#include "klovi/gui/kit/focus_ring.h"
#include "klovi/gui/kit/mark.h"

namespace klovi::gui::kit {
namespace {

// Twenty repaints a second while a dot pulses.
constexpr double kTickSeconds = 0.05;

// Opacity over a period of 2.4 seconds: 1.0 at t = 0, down to 0.4 at t = 1.2, and back to 1.0 at
// 2.4.
double pulse(double t) { return 1.0 - 0.3 * (1.0 - std::cos(2.0 * std::numbers::pi * t / 2.4)); }

}  // namespace

QString railAccessibilityValue(const RailItem& item) {
  switch (item.indicator) {
    case RailIndicator::Processing:
      return QStringLiteral("Processing");
    case RailIndicator::None:
      return item.needsAttention ? QStringLiteral("Needs attention") : QString();
    case RailIndicator::Success:
      return QStringLiteral("Finished");
    case RailIndicator::Failure:
      return QStringLiteral("Failed");
    case RailIndicator::Attention:
      return QStringLiteral("Needs attention");
  }
  return {};
}

// Row i stands for items_[i], so the rail must keep its rows and items the same in number and
// order.
class SettingsRail::Row : public QAbstractButton {
 public:
  Row(SettingsRail* rail, int index) : QAbstractButton(rail), rail_(rail), index_(index) {
    // Before anything asks for the row's accessible interface.
    setObjectName(QStringLiteral("klovi-settings-rail-row"));
    setFixedHeight(30);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setFocusPolicy(Qt::StrongFocus);
    setAttribute(Qt::WA_Hover);
    connect(this, &QAbstractButton::clicked, this, [this] { rail_->select_(item().tag); });
    refresh();
  }

  // The reference lasts only until the rail's items are next replaced.
  const RailItem& item() const { return rail_->items_[static_cast<size_t>(index_)]; }
  int index() const { return index_; }
  bool selected() const { return rail_->selection_ == item().tag; }
  bool showsFocusRing() const { return ring_.shows(); }

  void refresh() {
    setAccessibleName(item().title);
    update();
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const RailItem& it = item();
    const QRectF box(rect());
    if (selected()) {
      p.setPen(Qt::NoPen);
      p.setBrush(Brand::ember());
      p.drawRoundedRect(box, 8, 8);
    } else if (rail_->hovered_ == it.tag) {
      QColor hover = palette().color(QPalette::WindowText);
      hover.setAlphaF(0.06f);
      p.setPen(Qt::NoPen);
      p.setBrush(hover);
      p.drawRoundedRect(box, 8, 8);
    }
    const QColor text = selected() ? Brand::onEmber() : palette().color(QPalette::WindowText);
    double x = 9;
    if (!it.symbol.isNull()) {
      p.setOpacity(selected() ? 1.0 : 0.85);
      it.symbol.paint(&p, QRect(static_cast<int>(x), (height() - 16) / 2, 16, 16));
      p.setOpacity(1.0);
    }
    // The space for the symbol is kept even when there is none, so that all titles start at 35.
    x += 17 + 9;
    // The mark sits at the trailing edge; the title never wraps.
    const double markRight = width() - 9;
    const double markWidth = 13;
    p.setPen(text);
    // In a row 200 wide the mark spans 178 to 191 and the title gets 134, from 35 to 169, which
    // leaves a gap of 9 before the mark.
    const QRectF titleBox(x, 0, markRight - markWidth - 9 - x, height());
    p.drawText(
        titleBox, Qt::AlignVCenter | Qt::AlignLeft | Qt::TextSingleLine,
        fontMetrics().elidedText(it.title, Qt::ElideRight, static_cast<int>(titleBox.width())));
    const QRectF mark(markRight - markWidth, (height() - markWidth) / 2.0, markWidth, markWidth);
    switch (it.indicator) {
      case RailIndicator::Processing: {
        p.setPen(Qt::NoPen);
        QColor dot = Brand::ember();
        if (selected()) dot = Brand::onEmber();
        p.setOpacity(rail_->dotOpacity(it.tag));
        p.setBrush(dot);
        p.drawEllipse(QRectF(mark.center().x() - 3.5, mark.center().y() - 3.5, 7, 7));
        p.setOpacity(1.0);
        break;
      }
      case RailIndicator::None:
        if (it.needsAttention) paintMark(p, Mark::Warning, mark);
        break;
      case RailIndicator::Success:
        paintMark(p, Mark::Check, mark);
        break;
      case RailIndicator::Failure:
      case RailIndicator::Attention:
        paintMark(p, Mark::Warning, mark);
        break;
    }
    ring_.paint(p, palette(), box, 8, 0, 2);
  }

  bool event(QEvent* e) override {
    if (e->type() == QEvent::HoverEnter) {
      rail_->hovered_ = item().tag;
      rail_->update();
      // Every row is repainted, since the row hovered before may not have had its leave event yet
      // and would still show its tint.
      for (Row* r : rail_->rows_) r->update();
    } else if (e->type() == QEvent::HoverLeave) {
      // A late leave of one row must not clear the row just entered.
      if (rail_->hovered_ == item().tag) rail_->hovered_.reset();
      update();
    }
    return QAbstractButton::event(e);
  }

  void focusInEvent(QFocusEvent* e) override {
    ring_.focusIn(e->reason());
    QAbstractButton::focusInEvent(e);
  }
  void focusOutEvent(QFocusEvent* e) override {
    ring_.focusOut();
    QAbstractButton::focusOutEvent(e);
  }

 private:
  SettingsRail* rail_;
  int index_;
  FocusRing ring_;
};

namespace {

class RowAccessible : public QAccessibleWidget {
 public:
  explicit RowAccessible(QWidget* w) : QAccessibleWidget(w, QAccessible::Button) {}
  QString text(QAccessible::Text t) const override {
    // The state reaches a screen reader over AT-SPI only as the
    // description: Qt sends a value there only for numbers.
    if (t == QAccessible::Value || t == QAccessible::Description) {
      return row() ? railAccessibilityValue(row()->item()) : QString();
    }
    return QAccessibleWidget::text(t);
  }
  QAccessible::State state() const override {
    QAccessible::State s = QAccessibleWidget::state();
    s.selectable = true;
    // The role is a plain button, so the current section is told apart by this state alone.
    s.selected = row() && row()->selected();
    return s;
  }
  int childCount() const override { return 0; }

 private:
  SettingsRail::Row* row() const;
};

// The row class has no Q_OBJECT of its own: its accessible interface is
// found by its object name instead.

SettingsRail::Row* RowAccessible::row() const { return static_cast<SettingsRail::Row*>(widget()); }

QAccessibleInterface* rowFactory(const QString&, QObject* object) {
  // Qt offers the factory other objects too. The name is all that vouches for the static_cast in
  // RowAccessible::row(), so no other kind of widget may bear it.
  if (object->objectName() == QLatin1String("klovi-settings-rail-row") && object->isWidgetType()) {
    return new RowAccessible(static_cast<QWidget*>(object));
  }
  // Null lets Qt go on to its other factories.
  return nullptr;
}

}  // namespace

SettingsRail::SettingsRail(UiClock& clock, std::function<void(const QString& tag)> select,
                           QWidget* parent)
    : QWidget(parent), clock_(clock), select_(std::move(select)) {
  // Factories are global to the process, so this one is installed once however many rails are
  // made.
  static const bool installed = [] {
    QAccessible::installFactory(rowFactory);
    return true;
  }();
  (void)installed;
  setAccessibleName(QStringLiteral("Settings sections"));
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(2);
  // Rows are inserted ahead of this stretch, which stays last and keeps them packed at the top.
  layout->addStretch(1);
}

SettingsRail::~SettingsRail() { tick_.cancel(); }

// Carries each pulse origin over by tag, so an update that leaves an item pulsing does not make
// its dot jump. A tag not seen before starts from now.
void SettingsRail::setItems(std::vector<RailItem> items) {
  std::vector<double> origins;
  const double now = clock_.now();
  for (const RailItem& item : items) {
    double origin = now;
    for (size_t i = 0; i < items_.size(); ++i) {
      if (items_[i].tag != item.tag) continue;
      const bool was = items_[i].indicator == RailIndicator::Processing && items_[i].pulses;
      const bool is = item.indicator == RailIndicator::Processing && item.pulses;
      // A dot that starts pulsing starts at full opacity; one that stops
      // keeps its origin.
      origin = (is && !was) ? now : origins_[i];
    }
    origins.push_back(origin);
  }
  // Order counts as well: the same tags in another order lead to a rebuild.
  const bool sameTags =
      items.size() == items_.size() &&
      std::equal(items.begin(), items.end(), items_.begin(),
                 [](const RailItem& a, const RailItem& b) { return a.tag == b.tag; });
  // Both must be in place before the rows are touched, because refresh() and the Row constructor
  // read their item through the rail.
  items_ = std::move(items);
  origins_ = std::move(origins);
  if (sameTags) {
    // Keeping the row widgets keeps the keyboard focus where it is.
    for (Row* r : rows_) r->refresh();
  } else {
    rebuild();
  }
  // The timer is stopped here and set again only if something pulses, as tick() renews itself
  // without asking.
  tick_.cancel();
  if (anyPulses()) tick_ = clock_.after(kTickSeconds, [this] { tick(); });
}

void SettingsRail::rebuild() {
  for (Row* r : rows_) delete r;
  rows_.clear();
  auto* layout = static_cast<QVBoxLayout*>(this->layout());
  for (size_t i = 0; i < items_.size(); ++i) {
    auto* r = new Row(this, static_cast<int>(i));
    layout->insertWidget(static_cast<int>(i), r);
    rows_.push_back(r);
  }
}

bool SettingsRail::anyPulses() const {
  for (const RailItem& item : items_) {
    if (item.indicator == RailIndicator::Processing && item.pulses) return true;
  }
  return false;
}

void SettingsRail::tick() {
  for (size_t i = 0; i < items_.size(); ++i) {
    if (items_[i].indicator == RailIndicator::Processing && items_[i].pulses) rows_[i]->update();
  }
  tick_ = clock_.after(kTickSeconds, [this] { tick(); });
}

void SettingsRail::setSelection(const std::optional<QString>& tag) {
  selection_ = tag;
  // Both the row losing the highlight and the one gaining it need a repaint.
  for (Row* r : rows_) r->update();
}

// Null for an unknown tag. The widget is deleted by the next setItems that changes the tags or
// their order.
QWidget* SettingsRail::row(const QString& tag) const {
  for (Row* r : rows_) {
    if (r->item().tag == tag) return r;
  }
  return nullptr;
}

double SettingsRail::dotOpacity(const QString& tag) const {
  for (size_t i = 0; i < items_.size(); ++i) {
    if (items_[i].tag != tag) continue;
    // A processing item that does not pulse has a steady, fully opaque dot.
    if (items_[i].indicator != RailIndicator::Processing || !items_[i].pulses) return 1.0;
    return pulse(clock_.now() - origins_[i]);
  }
  return 1.0;
}

}  // namespace klovi::gui::kit
