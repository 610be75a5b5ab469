// The name and subtitle of a template row, drawn by the row itself. A
// layout item takes the room that a one-line label of the name with the
// "default" chip after it, over a wrapped caption of the subtitle, would
// take, measured and placed as those labels are; it keeps its texts laid
// out, where a label per text was two widgets a row, each shaping its
// text anew for every measure and paint. The chip, a widget of the row
// that the item places, is never squeezed: where the whole name and the
// chip do not fit side by side, the chip stands on a line of its own under
// the name, and the name is cut at its end only when it alone is wider
// than the item. The subtitle is small and dimmed, and dimmer
// while the row is disabled, as its name is.
//
// Threading: main thread.
#pragma once

#include <QFont>
#include <QLayoutItem>
#include <QRect>
#include <QString>
#include <QTextLayout>
#include <utility>
#include <vector>

class QPainter;

namespace klovi::gui::ai {

class TemplateHeading final : public QLayoutItem {
 public:
  // Measured in `host`'s font and drawn by it (paint()); `host` outlives
  // the item.
  TemplateHeading(const QString& name, const QString& subtitle, QWidget& host);

  // The chip after the name (a child of the host), or none. While hidden
  // it takes no room.
  void setChip(QWidget* chip);
  // Drops what was measured: the host's font or style changed.
  void refont();

  const QString& name() const { return name_; }
  const QString& subtitle() const { return subtitle_; }
  // The name as drawn at the present width.
  const QString& shownName() const { return shown_; }
  // Where the name and the subtitle are drawn, in the host; the subtitle's
  // is empty when there is none.
  QRect nameRect() const { return nameRect_; }
  QRect subtitleRect() const { return subtitleRect_; }
  void paint(QPainter& painter) const;

  QSize sizeHint() const override;
  QSize minimumSize() const override;
  QSize maximumSize() const override;
  Qt::Orientations expandingDirections() const override { return Qt::Horizontal; }
  bool isEmpty() const override { return false; }
  void setGeometry(const QRect& rect) override;
  QRect geometry() const override { return geometry_; }
  // With a caption or the chip, the height follows the width.
  bool hasHeightForWidth() const override;
  int heightForWidth(int width) const override;

 private:
  static constexpr int kChipGap = 6;
  static constexpr int kLineGap = 2;
  static constexpr int kKept = 4;
  // A text as a label lays it out: its widest line and its height, the
  // height unrounded as the label centres it, and rounded as it measures.
  struct Laid {
    qreal widest = 0;
    qreal exact = 0;
    int height = 0;
  };
  struct Measures {
    bool valid = false;
    QFont captionFont;
    int fullWidth = 0;  // the whole name, one line
    int nameHeight = 0;
    Laid oneLine;         // the caption unwrapped
    qreal wordWidth = 0;  // its widest word
    QSize captionHint;
    QSize captionMinimum;
  };

  const Measures& measures() const;
  Laid layName(const QString& text) const;
  Laid layOut(QTextLayout& layout, qreal width) const;
  // The caption laid out at `width`, kept until laid out at another.
  const Laid& layCaptionAt(qreal width) const;
  int captionHeight(int width) const;
  bool chipShown() const;
  QSize chipHint() const;
  int lineHeight() const;
  // Whether the whole name and the chip (when shown) fit side by side in
  // `width`, and the height the two take there.
  bool chipBeside(int width) const;
  int identityHeight(int width) const;
  void placeName(int room);

  QWidget& host_;
  QString name_;
  QString subtitle_;
  QWidget* chip_ = nullptr;
  mutable QSize chipHint_;
  QRect geometry_;
  QRect nameRect_;
  QRect subtitleRect_;
  mutable Measures measures_;
  mutable std::vector<std::pair<int, int>> heights_;
  // The name as shown and the caption, laid out.
  mutable QString shown_;
  mutable QTextLayout nameLayout_;
  mutable Laid nameLaid_;
  mutable QTextLayout captionLayout_;
  mutable qreal captionHeld_ = -1;  // the width the caption is laid out at
  mutable Laid captionLaid_;
};

}  // namespace klovi::gui::ai
