/*
 * Turns a WarmupState into a strip of widgets: a spinner with a headline and one bar per model
 * while preparation runs, a check mark with timings once it is ready, or a warning with the
 * message when it ends otherwise. A change signal from the state or a new note leads to rebuild(),
 * which deletes the old content widget and puts a fresh one into the lasting outer column. The
 * text helpers work from their arguments alone. Compact mode leaves out the padding, bars, timings
 * and card background.
 */
#include "klovi/gui/general/warmup_strip_view.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QStringList>
#include <QVBoxLayout>
#include <algorithm>
#include <limits>

#include "kit/glyph_mark.h"
#include "kit/record_spinner.h"
#include "kit/text_label.h"
#include "kit/tinted_card.h"
#include "klovi/gui/kit/brand.h"

namespace klovi::gui::general {
namespace {

QLabel* label(const QString& text, const QFont& font, const QColor& colour, QWidget* parent) {
  auto* l = new QLabel(text, parent);
  // Plain text, because a label otherwise guesses the format and would render markup found in a
  // model name or a failure message.
  l->setTextFormat(Qt::PlainText);
  l->setFont(font);
  QPalette palette = l->palette();
  palette.setColor(QPalette::WindowText, colour);
  l->setPalette(palette);
  return l;
}

// A label with its mark before it, as the system's labelled symbols.
QWidget* markedLabel(kit::Glyph glyph, const QString& text, const QColor& colour, const QFont& font,
                     bool wrap, QWidget* parent) {
  auto* row = new QWidget(parent);
  auto* layout = new QHBoxLayout(row);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(6);
  // Aligned to the top so that the mark stays beside the first line when the words wrap.
  layout->addWidget(new kit::GlyphMark(glyph, 14, colour, row), 0, Qt::AlignTop);
  QLabel* words = label(text, font, colour, row);
  words->setWordWrap(wrap);
  layout->addWidget(words, 1);
  return row;
}

}  // namespace

WarmupStripView::WarmupStripView(klovi::app::WarmupState& state, bool compact, QWidget* parent)
    : QWidget(parent), state_(state), compact_(compact) {
  setAccessibleName(QStringLiteral("Model preparation"));
  // Maximum makes the size hint the upper limit, so the strip takes no spare height from its
  // neighbours.
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Maximum);
  column_ = new QVBoxLayout(this);
  const int pad = compact ? 0 : 10;
  column_->setContentsMargins(pad, pad, pad, pad);
  column_->setSpacing(6);
  // With this view as the context object, the connection ends with the view. The state is held by
  // reference and has to outlive it.
  connect(&state_, &klovi::app::WarmupState::changed, this, [this] { rebuild(); });
  rebuild();
}

// The note stands in for the headline only while no terminal state is reached, and nullopt brings
// the headline back. An equal note returns early, so the widgets are not torn down for nothing.
void WarmupStripView::setNote(std::optional<QString> note) {
  if (note == note_) return;
  note_ = std::move(note);
  rebuild();
}

// Compiling wins over the percentages. With neither compiling nor any percentage, the elapsed time
// is left out altogether.
QString WarmupStripView::headline(const std::map<std::string, std::int64_t>& pcts, bool compiling,
                                  std::int64_t elapsedS) {
  std::int64_t minutes = 1;
  if (elapsedS >= 1) {
    // Capped before the sum so that rounding up cannot overflow.
    const std::int64_t seconds = std::min(elapsedS, std::numeric_limits<std::int64_t>::max() - 59);
    // Rounds up to whole minutes: 60 s gives 119 / 60 = 1 and 61 s gives 120 / 60 = 2. Zero and
    // negative times keep the 1 set above.
    minutes = (seconds + 59) / 60;
  }
  const QString soFar = QString::number(minutes) + QStringLiteral("m so far.");
  if (compiling)
    return QStringLiteral(
               "Compiling for the Neural Engine. This usually happens only on the first run. ") +
           soFar;
  if (pcts.empty()) return QString::fromUtf8(kPreparing);
  return QStringLiteral("Preparing models. This can take several minutes. ") + soFar;
}

// Takes the last non-empty piece, so "a/b/" gives "b". A name without any piece, such as "/" or an
// empty one, comes back unchanged.
QString WarmupStripView::shortName(const std::string& name) {
  const QStringList pieces =
      QString::fromStdString(name).split(QLatin1Char('/'), Qt::SkipEmptyParts);
  return pieces.isEmpty() ? QString::fromStdString(name) : pieces.last();
}

// Durations that are absent are skipped: prewarm 3 and decoder 5 give "Prepared in: prewarm 3s ·
// decoder 5s". With none present the result is nullopt, so the caller adds no bare prefix.
std::optional<QString> WarmupStripView::timingsLine(
    const std::optional<klovi::app::WarmupState::Timings>& timings) {
  if (!timings) return std::nullopt;
  QStringList parts;
  const auto add = [&parts](const char* what, const std::optional<std::int64_t>& seconds) {
    if (seconds) parts << QStringLiteral("%1 %2s").arg(QLatin1String(what)).arg(*seconds);
  };
  add("prewarm", timings->prewarmS);
  add("encoder", timings->encoderS);
  add("decoder", timings->decoderS);
  if (parts.isEmpty()) return std::nullopt;
  return QStringLiteral("Prepared in: ") + parts.join(QStringLiteral(" \u00b7 "));
}

void WarmupStripView::rebuild() {
  // Deleted at once and not through deleteLater(), so that the old content has left the column
  // before the new one is added.
  if (content_) delete content_.data();
  if (!state_.started()) {
    // Not started: no gap in the window.
    setVisible(false);
    return;
  }
  auto* content = new QWidget(this);
  content_ = content;
  auto* column = new QVBoxLayout(content);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(4);
  const QColor secondary = kit::Brand::secondary(palette());
  const QFont callout = kit::scaledFont(font(), 0.95);
  const QFont caption = kit::scaledFont(font(), 0.85);
  const auto terminal = state_.terminal();
  QString spoken;
  if (!terminal) {
    auto* row = new QWidget(content);
    auto* line = new QHBoxLayout(row);
    line->setContentsMargins(0, 0, 0, 0);
    line->setSpacing(8);
    line->addWidget(new kit::BusySpinner(14, row));
    const QString text = note_ ? *note_
                               : headline(state_.modelPcts(),
                                          state_.phase() == std::optional<std::string>("compiling"),
                                          state_.elapsedS());
    QLabel* words = label(text, callout, secondary, row);
    words->setWordWrap(true);
    line->addWidget(words, 1);
    column->addWidget(row);
    spoken = text;
    if (!compact_) {
      column->setSpacing(6);
      // The map is ordered by the full names.
      for (const auto& [name, pct] : state_.modelPcts()) {
        // Clamped while still 64 bits wide, so the cast cannot lose anything: 250 shows as 100 and
        // -5 as 0.
        const int value = static_cast<int>(std::clamp<std::int64_t>(pct, 0, 100));
        auto* barRow = new QWidget(content);
        auto* bar = new QHBoxLayout(barRow);
        bar->setContentsMargins(0, 0, 0, 0);
        bar->setSpacing(8);
        // Created empty, because the eliding below measures with the label's own font, which
        // label() has to set first. The full name stays reachable in the tooltip.
        QLabel* title = label(QString(), caption, palette().color(QPalette::WindowText), barRow);
        title->setFixedWidth(180);
        title->setText(title->fontMetrics().elidedText(shortName(name), Qt::ElideMiddle, 180));
        title->setToolTip(QString::fromStdString(name));
        bar->addWidget(title);
        auto* progress = new QProgressBar(barRow);
        progress->setRange(0, 100);
        progress->setValue(value);
        progress->setTextVisible(false);
        progress->setAccessibleName(shortName(name));
        bar->addWidget(progress, 1);
        QLabel* percent =
            label(QString::number(value) + QLatin1Char('%'), caption, secondary, barRow);
        // A fixed width keeps the bars of all rows equally long, whether the figure is 5% or 100%.
        percent->setFixedWidth(36);
        percent->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        bar->addWidget(percent);
        column->addWidget(barRow);
      }
    }
  } else if (terminal->kind == klovi::app::WarmupState::Terminal::Kind::ready) {
    column->addWidget(markedLabel(kit::Glyph::check, QString::fromUtf8(kReady),
                                  kit::Brand::systemGreen(), callout, false, content));
    spoken = QString::fromUtf8(kReady);
    if (!compact_) {
      if (auto timings = timingsLine(state_.timings())) {
        QFont digits = caption;
        digits.setStyleHint(QFont::Monospace);
        column->addWidget(label(*timings, digits, secondary, content));
      }
    }
  } else {
    // Any terminal kind other than ready ends up here, and its message may wrap since its length
    // is not known.
    spoken = QString::fromStdString(terminal->message);
    column->addWidget(markedLabel(kit::Glyph::warning, spoken, kit::Brand::warningText(palette()),
                                  callout, true, content));
  }
  column_->addWidget(content);
  // A widget added to a shown one would only show on the next turn.
  content->show();
  // Set from the main sentence of the branch taken, without the bars' figures or the timings.
  setAccessibleDescription(spoken);
  setVisible(true);
}

void WarmupStripView::paintEvent(QPaintEvent*) {
  if (compact_) return;
  kit::TintedCard::paint(*this, false);
}

}  // namespace klovi::gui::general
