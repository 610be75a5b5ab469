/*
 * Builds one card of the feature tour as a tree of plain widgets: a title row, the body, then
 * either a tinted box for each block or a single try-it box. Nothing is kept between calls, so
 * another step needs a new card. The small painted widgets here take their tints from accent(),
 * which puts an opacity on the brand's ember colour, and marked() lines up a symbol with the text
 * beside it.
 */
#include "general/feature_tour_card.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>
#include <algorithm>
#include <optional>
#include <string_view>

#include "kit/symbol_mark.h"
#include "kit/text_label.h"
#include "klovi/gui/kit/brand.h"
#include "klovi/gui/kit/symbols.h"

namespace klovi::gui::general::tour {

QColor accent(double alpha) {
  QColor colour = kit::Brand::ember();
  colour.setAlphaF(alpha);
  return colour;
}

namespace {

// The kit's symbol for a card's symbol name; none for a name the kit has
// no symbol for, whose card then shows its title alone.
std::optional<kit::Symbol> cardSymbol(std::string_view name) {
  if (name == "mic") return kit::Symbol::Microphone;
  if (name == "doc.text") return kit::Symbol::Document;
  if (name == "checklist") return kit::Symbol::Checklist;
  if (name == "waveform") return kit::Symbol::Waveform;
  return std::nullopt;
}

// A rounded box in the accent colour behind its children.
class AccentBox : public QWidget {
 public:
  AccentBox(double fill, double outline, QWidget* parent)
      : QWidget(parent), fill_(fill), outline_(outline) {}

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath shape;
    // A 1-wide pen is centred on its path, so moving the path in by half a unit keeps the whole
    // outline inside the widget and off its clipped edge.
    shape.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 8, 8);
    p.fillPath(shape, accent(fill_));
    p.setPen(QPen(accent(outline_), 1));
    p.drawPath(shape);
  }

 private:
  double fill_;
  double outline_;
};

// A card's symbol in the accent colour, centred in a 28-wide circle filled
// with the accent at 12 % and outlined in it at 30 %.
class StepSymbol : public QWidget {
 public:
  StepSymbol(kit::Symbol symbol, QWidget* parent) : QWidget(parent), symbol_(symbol) {
    setObjectName(QStringLiteral("cardSymbol"));
    setFixedSize(28, 28);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(accent(0.30), 1));
    p.setBrush(accent(0.12));
    p.drawEllipse(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5));
    // Drawn once for the screen it is on.
    if (mark_.isNull() || mark_.devicePixelRatio() != devicePixelRatioF())
      mark_ = kit::tinted(symbol_, kSide, accent(1.0), devicePixelRatioF());
    // Half of what the circle leaves over goes on each side: (28 - 14) / 2 puts the symbol 7 from
    // the left and the top.
    p.drawPixmap(QPointF((width() - kSide) / 2.0, (height() - kSide) / 2.0), mark_);
  }

 private:
  static constexpr int kSide = 14;
  kit::Symbol symbol_;
  QPixmap mark_;
};

// A symbol before a text that wraps, the symbol level with its first line.
QWidget* marked(kit::Symbol symbol, const char* name, int side, const QColor& colour, QLabel* text,
                QWidget* parent) {
  auto* row = new QWidget(parent);
  auto* line = new QHBoxLayout(row);
  line->setContentsMargins(0, 0, 0, 0);
  line->setSpacing(6);
  auto* mark = new kit::SymbolMark(symbol, side, colour, row);
  mark->setObjectName(QString::fromLatin1(name));
  const int lead = std::max(0, (text->fontMetrics().height() - side) / 2);
  line->addWidget(mark, 0, Qt::AlignTop);
  mark->setContentsMargins(0, lead, 0, 0);
  mark->setFixedSize(side, side + lead);
  // The label may come with another parent; the row takes it over, so text and symbol are deleted
  // together.
  text->setParent(row);
  line->addWidget(text, 1);
  return row;
}

}  // namespace

QWidget* card(const klovi::app::FeatureTourStep& step, QWidget* parent) {
  auto* card = new QWidget(parent);
  auto* column = new QVBoxLayout(card);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(14);
  auto* titleRow = new QHBoxLayout();
  titleRow->setSpacing(10);
  // Both a step without a symbol name and a name that cardSymbol does not know leave the row with
  // its title only.
  if (step.iconSystemName) {
    if (const auto symbol = cardSymbol(*step.iconSystemName))
      titleRow->addWidget(new StepSymbol(*symbol, card), 0, Qt::AlignVCenter);
  }
  QLabel* title = kit::textLabel(QString::fromStdString(step.title), 1.25, card);
  QFont bold = title->font();
  bold.setBold(true);
  title->setFont(bold);
  titleRow->addWidget(title, 1, Qt::AlignVCenter);
  column->addLayout(titleRow);
  column->addWidget(kit::textLabel(QString::fromStdString(step.body), 0.95, card));
  // Blocks win over the try-it text: a step that has both shows its blocks only, and a step with
  // neither ends after its body.
  if (!step.blocks.empty()) {
    for (const auto& block : step.blocks) {
      auto* box = new AccentBox(0.08, 0.20, card);
      auto* rows = new QVBoxLayout(box);
      rows->setContentsMargins(12, 12, 12, 12);
      rows->setSpacing(4);
      QLabel* name = kit::textLabel(QString::fromStdString(block.title), 0.95, box);
      QFont semibold = name->font();
      semibold.setWeight(QFont::DemiBold);
      name->setFont(semibold);
      rows->addWidget(name);
      rows->addWidget(kit::textLabel(QString::fromStdString(block.body), 0.95, box));
      if (block.command) {
        QLabel* command =
            kit::textLabel(QStringLiteral("Command palette \u2192 \"") +
                               QString::fromStdString(*block.command) + QLatin1Char('"'),
                           0.85, box);
        // The secondary colour is read before the label's own palette is replaced on the next
        // line, so that it is worked out from the inherited palette and not from one already
        // changed.
        const QColor secondary = kit::Brand::secondary(command->palette());
        command->setPalette(kit::Brand::secondaryText(command->palette()));
        rows->addWidget(
            marked(kit::Symbol::CommandPalette, "commandSymbol", 11, secondary, command, box));
      }
      column->addWidget(box);
    }
  } else if (step.tryIt) {
    auto* box = new AccentBox(0.10, 0.30, card);
    auto* rows = new QVBoxLayout(box);
    rows->setContentsMargins(12, 12, 12, 12);
    QLabel* tryIt = kit::textLabel(QString::fromStdString(*step.tryIt), 0.95, box);
    rows->addWidget(marked(kit::Symbol::TryIt, "tryItSymbol", 14,
                           tryIt->palette().color(QPalette::WindowText), tryIt, box));
    column->addWidget(box);
  }
  // The stretch takes the spare height, so a short card stays at the top instead of spreading its
  // rows.
  column->addStretch(1);
  return card;
}

}  // namespace klovi::gui::general::tour
