// gui::app::BrokenInstallView: what the window shows when the installation
// cannot be found: a warning and how to mend it, 460 px wide, no actions.
//
// Threading: main thread only.
#pragma once

#include <QWidget>

namespace klovi::gui::app {

class BrokenInstallView : public QWidget {
  Q_OBJECT

 public:
  static constexpr int kWidth = 460;
  static constexpr const char* kTitle = "This Klovi install looks damaged";
  static constexpr const char* kDetail =
      "The app couldn't find its bundled engine files. Please re-download Klovi and try "
      "again.\n\n(Developers: set KLOVI_DEV_REPO to your checkout before launching.)";

  explicit BrokenInstallView(QWidget* parent = nullptr);
};

}  // namespace klovi::gui::app
