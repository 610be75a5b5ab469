// The destination screens' text styles and small composite lines: the
// sizes their texts are set in (relative to the application's font: the
// callout is 12/13 of it, a caption 10/13, a card's icon 15/13), the
// secondary and warning colours (kept through palette changes), a line led
// by a mark or a symbol, and the progress line of a step under way.
//
// Threading: main thread.
#pragma once

#include <QLabel>
#include <QString>
#include <QWidget>
#include <optional>
#include <string>

#include "kit/wrapped_label.h"
#include "klovi/app/destinations/destination_step.h"
#include "klovi/app/notion/credential_keeping.h"
#include "klovi/gui/kit/mark.h"
#include "klovi/gui/kit/symbols.h"
#include "klovi/gui/kit/ui_clock.h"

namespace klovi::gui::destinations::internal {

enum class TextSize { body, callout, caption };
enum class Tone { primary, secondary, warning };

inline QString q(const std::string& text) { return QString::fromStdString(text); }

// The point size of `size` for a base font of `base` points.
double pointSize(TextSize size, double base);

// A label in a size and tone that wraps onto as many lines as it needs
// (unless `wraps` is false) and selects nothing; its colour follows its
// palette. It keeps its heights for the widths last asked about.
class ToneLabel : public kit::WrappedLabel {
 public:
  ToneLabel(const QString& text, TextSize size, Tone tone, QWidget* parent = nullptr,
            bool wraps = true);
  void setTone(Tone tone);
  Tone tone() const { return tone_; }
  void setSemibold(bool on);

 protected:
  void changeEvent(QEvent* event) override;

 private:
  void recolour();
  Tone tone_;
  bool recolouring_ = false;
};

// A label on one line that cuts its text in the middle when it is too
// narrow; the whole text is its tooltip and its accessible name.
class ElidedLabel : public ToneLabel {
 public:
  ElidedLabel(const QString& text, TextSize size, Tone tone, QWidget* parent = nullptr);
  void setFullText(const QString& text);
  const QString& fullText() const { return full_; }
  QString shownText() const;
  QSize minimumSizeHint() const override;
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QString full_;
};

// Puts every widget under `container` that Tab can reach into the window's
// focus chain in the order they sit in the container (the order they were
// made in), right after the last focusable widget before `anchor` (the
// container itself when none is given: a view built anew lands at the end
// of the chain, its holder where it was made), so that Tab follows reading
// order after a view was built anew.
void orderFocus(QWidget* container, QWidget* anchor = nullptr);

// Keeps the keyboard focus of a view being built anew: parkFocus() moves
// the focus onto `holder` when it is inside `old` (which is about to go)
// or already parked on `holder`, and answers whether it did; placeFocus()
// then gives it to the first control of `fresh` that Tab reaches, or
// leaves it parked for the next view.
bool parkFocus(QWidget* holder, QWidget* old);
void placeFocus(QWidget* fresh);

// A thin horizontal separator, the width of its column.
class Divider : public QWidget {
 public:
  explicit Divider(QWidget* parent = nullptr);

 protected:
  void paintEvent(QPaintEvent* event) override;
};

// A line led by a mark (the kit's warning triangle) or a symbol in the
// text's colour, then its text; a screen reader reads the text.
class MarkedLine : public QWidget {
 public:
  MarkedLine(kit::Mark mark, const QString& text, TextSize size, Tone tone,
             QWidget* parent = nullptr);
  MarkedLine(kit::Symbol symbol, const QString& text, TextSize size, Tone tone,
             QWidget* parent = nullptr);
  ToneLabel* label() const { return label_; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  MarkedLine(std::optional<kit::Mark> mark, std::optional<kit::Symbol> symbol, const QString& text,
             TextSize size, Tone tone, QWidget* parent);
  std::optional<kit::Mark> mark_;
  std::optional<kit::Symbol> symbol_;
  ToneLabel* label_;
};

// A small turning spinner and a message in the callout size and the
// secondary colour, 8 apart. `clock` must outlive the line.
QWidget* progressLine(const QString& message, kit::UiClock& clock, QWidget* parent);

// Where a service connection is kept, in the caption size: the sentence
// of where, then any advice, in the secondary colour, or in the warning
// colour behind a warning mark while the keeping wants the user's eye.
// A screen reader reads each sentence.
QWidget* keepingLines(const klovi::app::CredentialKeeping& keeping, QWidget* parent);

// `path` with the home folder at its start written "~".
std::string abbreviateHome(const std::string& path, const std::string& home);

// "Klovi also keeps a local folder for your recordings and for anything it
// can't deliver: " and the step's planned local folder (the home written
// "~"), with a full stop. Reads the settings file.
std::string localHomeNotice(const klovi::app::DestinationStep& step);

}  // namespace klovi::gui::destinations::internal
