// general::FeatureTourOffer: the small card that invites the user to take
// the feature tour, a map in the accent colour before its lines: "Take the
// tour" opens it (AppModel::openTour), "Maybe later" declines it (every
// card that applies now becomes seen). Its host decides when it shows
// (while the tour has unseen cards) and follows AppModel::tourStateChanged.
//
// Threading: main thread.
#pragma once

#include <QWidget>

#include "klovi/gui/app/app_model.h"

namespace klovi::gui::general {

class FeatureTourOffer : public QWidget {
  Q_OBJECT

 public:
  static constexpr const char* kQuestion = "Take a 1-minute tour of what Klovi can do?";
  static constexpr const char* kLater = "You can take it later from the General tab.";

  // `model` must outlive the card.
  explicit FeatureTourOffer(app::AppModel& model, QWidget* parent = nullptr);

 protected:
  void paintEvent(QPaintEvent* event) override;
};

}  // namespace klovi::gui::general
