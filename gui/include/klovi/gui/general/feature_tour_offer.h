// general::FeatureTourOffer: the small card that invites the user to take
// the feature tour, a map in the accent colour before its lines: "Take the
// tour" opens it, "Maybe later" declines it (every card that applies now
// becomes seen), each through its host. The host decides when it shows
// (while the tour has unseen cards) and follows the tour's state.
//
// Threading: main thread.
#pragma once

#include <QWidget>
#include <functional>

namespace klovi::gui::general {

class FeatureTourOffer : public QWidget {
  Q_OBJECT

 public:
  static constexpr const char* kQuestion = "Take a 1-minute tour of what Klovi can do?";
  static constexpr const char* kLater = "You can take it later from the General tab.";

  struct Parts {
    // "Take the tour" and "Maybe later".
    std::function<void()> openTour;
    std::function<void()> decline;
  };

  explicit FeatureTourOffer(Parts parts, QWidget* parent = nullptr);

 protected:
  void paintEvent(QPaintEvent* event) override;
};

}  // namespace klovi::gui::general
