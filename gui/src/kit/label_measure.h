// kit::LabelMeasure: the sizes a QLabel answers for its text, worked out
// with less of the work QLabel does for each answer.
// - A text QLabel lays out on a document (a rich text, or a plain one that
//   can be selected) is measured on a document of the measure's own, laid
//   out once per measure. QLabel measures on the document it paints: each
//   size hint and each height for a width lays the document out, and lays
//   it out again to put its width back, shaping the text every time.
// - Any other plain text is shaped once and broken into lines for each
//   width as QLabel's font metrics break it, where QLabel shapes the whole
//   text again for every width it tries (three for its size hint, two for
//   its minimum, one per height).
// What was measured is kept while nothing the measure depends on changes;
// a label keeps the last few heights it was asked for, whichever way they
// were measured.
//
// Threading: main thread, with its label.
#pragma once

#include <QFont>
#include <QMargins>
#include <QSize>
#include <QString>
#include <cstddef>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

class QLabel;
class QTextDocument;
class QTextLayout;

namespace klovi::gui::kit {

// Whether `label` takes its text as rich text.
bool labelTextIsRich(const QLabel& label);
// A document filled and set out as QLabel fills and sets out the one it
// lays a text out on: the label's font and text, its alignment and wrap,
// no frame margin.
std::unique_ptr<QTextDocument> labelDocument(const QLabel& label);

class LabelMeasure {
 public:
  // `label` must outlive the measure.
  explicit LabelMeasure(const QLabel& label);
  ~LabelMeasure();
  LabelMeasure(const LabelMeasure&) = delete;
  LabelMeasure& operator=(const LabelMeasure&) = delete;

  // Whether the label's text is measured here: one QLabel lays out on a
  // document, with no margin, indent, frame or picture beside it; or a
  // plain text other than one with tabs, length variants or an '&'.
  bool applies() const;
  // QLabel's answers. Requires: applies(); the label polished.
  QSize sizeHint();
  QSize minimumSizeHint();
  // QLabel's answer (measured here or by QLabel), kept for the last few
  // widths. A width below nothing (a layout not yet given its room) is
  // QLabel's own measure at a width of its choosing, within the label's
  // limits, kept too.
  int heightForWidth(int width);
  // Drops what was kept: the label's style or metrics changed.
  void forget();
  // The document the text is measured on, laid out `textWidth` wide; null
  // when the label's text is not measured on a document. A painter that
  // draws from it finds it laid out already at the width the label's
  // height was last asked for.
  QTextDocument* documentAt(qreal textWidth);

 private:
  // A window settling into its size asks for a dozen widths or more.
  static constexpr std::size_t kKept = 16;
  struct Key {
    QString text;
    QFont font;
    int format = 0;
    int alignment = 0;
    bool wrap = false;
    int interaction = 0;
    int margin = 0, indent = 0;
    QMargins contents;
    int dpiX = 0, dpiY = 0;
    QSize minimum, maximum;
    int frame = 0;
    bool operator==(const Key&) const = default;
  };
  void follow();
  bool richText() const;
  bool onDocument() const;
  bool plainText() const;
  QSize sizeFor(int width);
  QSize documentSizeFor(int width);
  QSize plainSizeFor(int width);
  // The bounding box of the plain text broken into lines `lineWidth` wide,
  // as QFontMetrics::boundingRect gives it for a box that wide and 2000
  // high with `flags`.
  QSize plainBounds(int lineWidth, int flags);

  const QLabel& label_;
  Key key_;
  std::vector<std::pair<int, int>> heights_;
  std::unique_ptr<QTextDocument> document_;
  // Shaped once, left in layout: each measure clears its lines and breaks
  // the text anew.
  std::unique_ptr<QTextLayout> layout_;
  std::optional<QSize> hint_, minimumHint_;
  bool laidOut_ = false;
};

}  // namespace klovi::gui::kit
