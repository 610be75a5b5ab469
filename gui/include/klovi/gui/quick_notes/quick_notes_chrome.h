// gui::quick_notes::QuickNotesChrome: the visual building blocks the Quick
// notes window, its rail and its primary action share: the glass look of a
// pane, toolbar or button, the section header, the reading body that lays
// a note's text out in paragraphs, the meta line, the one-line path text,
// and the state dot beside each note of the list (sent somewhere, kept only
// in Klovi, or text not matched).
//
// This desktop has no glass material, so every surface takes the look of
// systems without one: a `surface` is its content on a translucent fill
// with a 1 px inside border in the text colour at 12 % opacity, a
// `backdrop` leaves its content as it is, a glass button is a bordered
// button whatever its role, and glass identities (the morphing of one
// glass shape into another) have no effect.
//
// Threading: main thread.
#pragma once

#include <QFrame>
#include <QLabel>
#include <QPixmap>
#include <QString>
#include <QToolButton>
#include <QWidget>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "klovi/app/destinations/quick_note_routing_wording.h"

class QAbstractButton;
class QPainter;

namespace klovi::gui::kit {
class LabelDocument;
class LabelMeasure;
}  // namespace klovi::gui::kit

namespace klovi::gui::quick_notes {

namespace QuickNotesChrome {

// How a glass surface relates to its content: its own background (a
// toolbar cluster), or behind scrolling content (the rail's list).
enum class GlassRole { surface, backdrop };

// The text sizes of the design, relative to the application's font.
enum class TextSize { body, callout, subheadline, caption, caption2, title2 };
QFont font(TextSize size, const QFont& base);

// The secondary and tertiary text colours of `palette`.
QColor secondary(const QPalette& palette);
QColor tertiary(const QPalette& palette);

// The glass look of `role` around its children: a plain rectangle
// (radius 0) or a rounded one.
class GlassFrame : public QFrame {
 public:
  GlassFrame(GlassRole role, double radius, QWidget* parent = nullptr);
  GlassRole role() const { return role_; }
  // Whether anything of the look is drawn (false for a backdrop).
  bool drawsSurface() const { return role_ == GlassRole::surface; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  GlassRole role_;
  double radius_;
  QPixmap surface_;
  QColor surfaceWindow_, surfaceText_;
};

// Gives `button` the glass button look (the bordered look here).
void glassButton(QAbstractButton& button, GlassRole role);

// A tool button the style draws with the application's kept palette of
// its colours (kit::keptPalette), so that its panel, drawn for the first
// window, serves the next ones. Drawn as a QToolButton is.
class ToolButton : public QToolButton {
 public:
  using QToolButton::QToolButton;

 protected:
  void paintEvent(QPaintEvent* event) override;
};

// The section header: caption size, semibold, secondary colour, upper
// case, 0.6 pt of extra letter spacing.
QFont sectionHeaderFont(const QFont& base);
QString sectionHeaderText(const QString& title);
QLabel* sectionHeader(const QString& title, QWidget* parent);

// The note laid out as paragraphs (QuickNoteTextLayout), 14 apart, each in
// the body size with 7 pt of line spacing, wrapping, selectable, in a
// column at most 540 wide. Its labels stay when it is given another text.
inline constexpr int kReadingWidth = 540;
class ReadingBody : public QWidget {
 public:
  explicit ReadingBody(QWidget* parent = nullptr);
  void setText(const std::string& text);
  // The paragraphs shown, as a screen reader reads them.
  std::vector<QString> paragraphs() const;

 private:
  QLabel* addParagraph();
  std::vector<QLabel*> labels_;
};
QWidget* readingBody(const std::string& text, QWidget* parent);

// A line of meta text: caption size, secondary colour.
QLabel* metaText(const QString& text, QWidget* parent);

// One line of a path: caption-2 size, monospaced, secondary colour, the
// middle elided when it does not fit. Its accessible name and tooltip are
// the whole path.
class PathText : public QLabel {
 public:
  PathText(const QString& path, QWidget* parent = nullptr);
  ~PathText() override;
  const QString& path() const { return path_; }
  void setPath(const QString& path);
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  void elide();
  QString path_;
  // Its sizes, measured once per text shown (each elision is one), and
  // its text painted from a document laid out once per text and width.
  std::unique_ptr<kit::LabelMeasure> measure_;
  std::unique_ptr<kit::LabelDocument> painted_;
};

}  // namespace QuickNotesChrome

// The state mark beside a note of the list: an arrow in the accent colour
// for a sent note (tooltip and accessible label: the wording's sent label,
// "Sent to your vault"), a small filled circle for a note kept in Klovi
// ("Kept in Klovi"), an orange question mark for a note whose text was not
// matched (tooltip "This note's text couldn't be matched in its month
// file", accessible label "Text unavailable").
class QuickNoteStateDot : public QWidget {
 public:
  struct State {
    enum class Kind { sent, keptInKlovi, textUnresolved };
    Kind kind = Kind::keptInKlovi;
    // sent: where the note went.
    std::optional<klovi::app::QuickNoteDestinationWording> sentTo = std::nullopt;

    static State sent(klovi::app::QuickNoteDestinationWording to) { return {Kind::sent, to}; }
    static State keptInKlovi() { return {Kind::keptInKlovi, std::nullopt}; }
    static State textUnresolved() { return {Kind::textUnresolved, std::nullopt}; }
    friend bool operator==(const State&, const State&) = default;
  };

  static constexpr int kSize = 12;

  explicit QuickNoteStateDot(State state, QWidget* parent = nullptr);
  const State& state() const { return state_; }

  static QString tooltip(const State& state);
  static QString accessibleLabel(const State& state);
  // Draws the mark of `state` centred in `box`. The mark is drawn once
  // into an image kept in the application's pixmap cache for its look, size
  // and place within a device pixel, and copied from there after: a list
  // paints one for every row on screen.
  static void paint(QPainter& painter, const QRectF& box, const State& state,
                    const QPalette& palette, const QFont& base);
  // Draws the mark itself, antialiased, with no kept image.
  static void drawMark(QPainter& painter, const QRectF& box, const State& state,
                       const QPalette& palette, const QFont& base);

  QSize sizeHint() const override { return QSize(kSize, kSize); }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  State state_;
};

}  // namespace klovi::gui::quick_notes
