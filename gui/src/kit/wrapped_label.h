// kit::WrappedLabel: a word-wrapped label that keeps its height for the
// last few widths it was asked about while nothing it is measured by
// changes. A layout asks again for the same width after every change
// anywhere in the window, and each answer of a plain QLabel lays the text
// out, and shapes it, anew.
//
// Threading: main thread.
#pragma once

#include <QFont>
#include <QLabel>
#include <QMargins>
#include <QString>
#include <cstddef>
#include <utility>
#include <vector>

namespace klovi::gui::kit {

class WrappedLabel : public QLabel {
 public:
  explicit WrappedLabel(QWidget* parent = nullptr);
  explicit WrappedLabel(const QString& text, QWidget* parent = nullptr);

  int heightForWidth(int width) const override;

 protected:
  // A new style or font the measure cannot see (its metrics) drops what
  // was kept.
  void changeEvent(QEvent* event) override;

 private:
  // A window settling into its size asks for a dozen widths or more.
  static constexpr std::size_t kKept = 16;
  struct Measure {
    QString text;
    QFont font;
    Qt::TextFormat format = Qt::AutoText;
    Qt::Alignment alignment;
    bool wrap = false;
    int margin = 0, indent = 0;
    QMargins contents;
    int minimumWidth = 0, maximumWidth = 0;
    int dpiX = 0, dpiY = 0;
    bool operator==(const Measure&) const = default;
  };
  mutable Measure measured_;
  mutable std::vector<std::pair<int, int>> heights_;
};

}  // namespace klovi::gui::kit
