#include "klovi/gui/kit/settings_layout.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

#include "klovi/gui/kit/info_hint.h"

namespace klovi::gui::kit {
namespace {

constexpr int kCardSide = 16;

QColor separator(const QPalette& palette) {
  QColor c = palette.color(QPalette::WindowText);
  c.setAlphaF(0.12f);
  return c;
}

class Rule : public QWidget {
 public:
  explicit Rule(QWidget* parent) : QWidget(parent) {
    setFixedHeight(1);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.fillRect(rect(), separator(palette()));
  }
};

}  // namespace

int minimumContentHeight(RowHeight height) {
  switch (height) {
    case RowHeight::Single:
      return 30;
    case RowHeight::Double:
      return 60;
    case RowHeight::Triple:
      return 90;
  }
  return 30;
}

SettingsRow::SettingsRow(const SettingsRowOptions& options, QWidget* trailing, QWidget* parent)
    : QWidget(parent), trailing_(trailing) {
  auto* layout = new QHBoxLayout(this);
  layout->setContentsMargins(0, 7, 0, 7);
  layout->setSpacing(10);
  setMinimumHeight(minimumContentHeight(options.height) + 14);

  auto* column = new QWidget(this);
  column->setFixedWidth(options.labelWidth);
  auto* columnLayout = new QHBoxLayout(column);
  columnLayout->setContentsMargins(0, 0, 0, 0);
  columnLayout->setSpacing(5);
  label_ = new QLabel(options.label, column);
  label_->setWordWrap(true);
  const bool hasInfo = options.info && options.presenter;
  // A wrapping label asks for little width; it gets what it needs up to
  // the column, and wraps only past it.
  label_->setMinimumWidth(std::min(label_->fontMetrics().horizontalAdvance(options.label) + 1,
                                   options.labelWidth - (hasInfo ? 30 : 0)));
  columnLayout->addWidget(label_, 0, Qt::AlignVCenter);
  if (hasInfo) {
    info_ = new InfoHint(*options.info, *options.presenter, column);
    columnLayout->addWidget(info_, 0, Qt::AlignVCenter);
  }
  columnLayout->addStretch(1);
  layout->addWidget(column, 0, options.alignment);
  layout->addStretch(1);
  if (trailing_) {
    trailing_->setParent(this);
    layout->addWidget(trailing_, 0, options.alignment);
  }
}

SettingsCard::SettingsCard(bool padded, QWidget* parent) : QFrame(parent) {
  layout_ = new QVBoxLayout(this);
  layout_->setSpacing(0);
  layout_->setContentsMargins(0, padded ? 4 : 0, 0, padded ? 4 : 0);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
}

void SettingsCard::addRow(QWidget* row) {
  auto* holder = new QWidget(this);
  auto* l = new QHBoxLayout(holder);
  l->setContentsMargins(kCardSide, 0, kCardSide, 0);
  l->addWidget(row);
  layout_->addWidget(holder);
}

QWidget* SettingsCard::addRule() {
  auto* rule = new Rule(this);
  layout_->addWidget(rule);
  return rule;
}

void SettingsCard::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(QPen(separator(palette()), 1));
  p.setBrush(palette().color(QPalette::Base));
  p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 8, 8);
}

SettingsSection::SettingsSection(const SettingsSectionOptions& options, QWidget* parent)
    : QWidget(parent) {
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(7);
  if (options.title) {
    header_ = new QWidget(this);
    auto* h = new QHBoxLayout(header_);
    h->setContentsMargins(0, 0, 0, 0);
    h->setSpacing(5);
    auto* title = new QLabel(*options.title, header_);
    QFont f = title->font();
    f.setBold(true);
    title->setFont(f);
    h->addWidget(title);
    if (options.info && options.presenter) {
      h->addWidget(new InfoHint(*options.info, *options.presenter, header_));
    }
    h->addSpacing(8);
    h->addStretch(1);
    if (options.trailing) {
      options.trailing->setParent(header_);
      h->addWidget(options.trailing);
    }
    layout->addWidget(header_);
  } else if (options.trailing) {
    // Not shown without a title, but still the section's to delete.
    options.trailing->setParent(this);
    options.trailing->hide();
  }
  card_ = new SettingsCard(true, this);
  layout->addWidget(card_);
}

}  // namespace klovi::gui::kit
