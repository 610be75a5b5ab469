// kit::WrappedLabel: a word-wrapped label that keeps its height for the
// last few widths it was asked about while nothing it is measured by
// changes. A layout asks again for the same width after every change
// anywhere in the window, and each answer of a plain QLabel lays the text
// out, and shapes it, anew. A rich text is measured on a document of the
// label's own, laid out once per measure: QLabel measures on the document
// it paints, laying it out for each measure and again to put its width
// back. The sizes it answers are a plain QLabel's.
//
// Threading: main thread.
#pragma once

#include <QFont>
#include <QLabel>
#include <QMargins>
#include <QSize>
#include <QString>
#include <cstddef>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

class QTextDocument;

namespace klovi::gui::kit {

class WrappedLabel : public QLabel {
 public:
  explicit WrappedLabel(QWidget* parent = nullptr);
  explicit WrappedLabel(const QString& text, QWidget* parent = nullptr);
  ~WrappedLabel() override;

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;
  int heightForWidth(int width) const override;

 protected:
  // A new style or font the measure cannot see (its metrics) drops what
  // was kept.
  void changeEvent(QEvent* event) override;

 private:
  static constexpr std::size_t kKept = 4;
  struct Measure {
    QString text;
    QFont font;
    Qt::TextFormat format = Qt::AutoText;
    Qt::Alignment alignment;
    bool wrap = false;
    int margin = 0, indent = 0;
    QMargins contents;
    int dpiX = 0, dpiY = 0;
    QSize minimum;
    bool operator==(const Measure&) const = default;
  };
  // Drops what was kept when the label is no longer measured as it was.
  void follow() const;
  // Whether the label's text is measured on its own document: a rich text
  // with nothing about the label beside it (no margin, indent or frame).
  bool ownsMeasure() const;
  // The label's size for `width` as QLabel works it out (-1: its preferred
  // width).
  QSize sizeFor(int width) const;
  void forget() const;

  mutable Measure measured_;
  mutable std::vector<std::pair<int, int>> heights_;
  mutable std::unique_ptr<QTextDocument> document_;
  mutable std::optional<QSize> hint_, minimumHint_;
};

}  // namespace klovi::gui::kit
