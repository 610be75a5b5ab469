// walkthrough::BlockedCallout: the yellow callout that shows the guidance of
// a blocked walkthrough step: a warning triangle and the guidance, which
// wraps (never cut) and can be selected and copied. Screen readers read it
// as "Blocked" with the guidance as its description.
//
// Threading: main thread.
#pragma once

#include <QFrame>
#include <QString>

class QLabel;

namespace klovi::gui::walkthrough {

class BlockedCallout : public QFrame {
  Q_OBJECT

 public:
  explicit BlockedCallout(const QString& guidance, QWidget* parent = nullptr);

  QString guidance() const;
  void setGuidance(const QString& guidance);

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QLabel* text_;
};

}  // namespace klovi::gui::walkthrough
