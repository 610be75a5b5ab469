// kit::LabelDocument: paints the text of a QLabel that lays it out on a
// document (a rich text, or a plain one that can be selected) from the
// document the label's kit::LabelMeasure measures it on, laid out once per
// text and width. QLabel lays its painted document out anew at the first
// paint after every change of its text or size: once as it takes the
// text, and once for each of the options, the margin and the width it then
// sets, every layout shaping the text anew. The paint is QLabel's own;
// while text is selected, or the label has the focus, QLabel paints (its
// selection and cursor are its document's).
//
// Threading: main thread, with its label.
#pragma once

class QLabel;

namespace klovi::gui::kit {

class LabelMeasure;

class LabelDocument {
 public:
  // `measure` must be the label's; both must outlive the document.
  LabelDocument(const QLabel& label, LabelMeasure& measure);
  LabelDocument(const LabelDocument&) = delete;
  LabelDocument& operator=(const LabelDocument&) = delete;

  // Paints the label's text as QLabel::paintEvent would, from the
  // measure's document (laid out for the label's height already), and
  // returns true; false (nothing painted) where QLabel must paint it.
  bool paint();

 private:
  const QLabel& label_;
  LabelMeasure& measure_;
};

}  // namespace klovi::gui::kit
