// kit::LabelMeasure: the sizes a QLabel answers for a text it lays out on
// a document (a rich text, or a plain one that can be selected), worked
// out on a document of the measure's own, laid out once per measure.
// QLabel measures on the document it paints: each size hint and each
// height for a width lays the document out, and lays it out again to put
// its width back, shaping the text every time. What was measured is kept
// while nothing the measure depends on changes; a label keeps the last
// few heights it was asked for, whichever way they were measured.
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

namespace klovi::gui::kit {

class LabelMeasure {
 public:
  // `label` must outlive the measure.
  explicit LabelMeasure(const QLabel& label);
  ~LabelMeasure();
  LabelMeasure(const LabelMeasure&) = delete;
  LabelMeasure& operator=(const LabelMeasure&) = delete;

  // Whether the label's text is measured here: one QLabel lays out on a
  // document, with no margin, indent, frame or picture beside it.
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
    bool operator==(const Key&) const = default;
  };
  void follow();
  bool richText() const;
  QSize sizeFor(int width);

  const QLabel& label_;
  Key key_;
  std::vector<std::pair<int, int>> heights_;
  std::unique_ptr<QTextDocument> document_;
  std::optional<QSize> hint_, minimumHint_;
  bool laidOut_ = false;
};

}  // namespace klovi::gui::kit
