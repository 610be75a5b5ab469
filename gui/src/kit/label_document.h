// kit::LabelDocument: paints the text of a QLabel that lays it out on a
// document (a rich text, or a plain one that can be selected) from a
// document of its own, laid out once per text and width. QLabel lays its
// painted document out anew at the first paint after every change of its
// text or size: once as it takes the text, and once for each of the
// options, the margin and the width it then sets, every layout shaping
// the text anew. The paint is QLabel's own; while text is selected, or the
// label has the focus, QLabel paints (its selection and cursor are its
// document's).
//
// Threading: main thread, with its label.
#pragma once

#include <QFont>
#include <QString>
#include <memory>

class QLabel;
class QPainter;
class QTextDocument;

namespace klovi::gui::kit {

class LabelMeasure;

class LabelDocument {
 public:
  // `label` must outlive the document.
  explicit LabelDocument(const QLabel& label);
  // Paints from the document `measure` measures the label's text on (laid
  // out for the label's height already), else from one of its own.
  // `measure` must be the label's and outlive the document.
  LabelDocument(const QLabel& label, LabelMeasure& measure);
  ~LabelDocument();
  LabelDocument(const LabelDocument&) = delete;
  LabelDocument& operator=(const LabelDocument&) = delete;

  // Paints the label's text as QLabel::paintEvent would, and returns true;
  // false (nothing painted) where QLabel must paint it.
  bool paint();

 private:
  bool applies() const;
  struct Key {
    QString text;
    QFont font;
    int format = 0;
    int alignment = 0;
    bool wrap = false;
    bool operator==(const Key&) const = default;
  };
  const QLabel& label_;
  LabelMeasure* measure_ = nullptr;
  Key key_;
  std::unique_ptr<QTextDocument> document_;
};

}  // namespace klovi::gui::kit
