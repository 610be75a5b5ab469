// Test support: the user in front of the helper's alerts. Every message box
// that appears while the catcher lives is recorded and dismissed (its OK),
// as a user would, from the box's own event loop.
//
// Threads: the application's main thread.
#pragma once

#include <QObject>
#include <string>
#include <vector>

namespace klovi::menubar::testing {

class AlertCatcher : public QObject {
 public:
  struct Alert {
    bool warning = false;
    std::string message;
    std::string informative;
    friend bool operator==(const Alert&, const Alert&) = default;
  };

  AlertCatcher();
  ~AlertCatcher() override;

  const std::vector<Alert>& alerts() const { return alerts_; }
  // Blocks, running events, until `count` alerts were seen; false after
  // 30 s without them (which only turns a hang into a failure).
  bool awaitCount(std::size_t count);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  std::vector<Alert> alerts_;
};

}  // namespace klovi::menubar::testing
