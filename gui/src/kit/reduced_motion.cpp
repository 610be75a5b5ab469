#include "klovi/gui/kit/reduced_motion.h"

#include <QVariant>
#include <QWidget>

namespace klovi::gui::kit {
namespace {

constexpr const char* kMark = "kloviReducedMotion";

}  // namespace

void reduceMotionWithin(QWidget& root) { root.setProperty(kMark, true); }

bool motionReduced(const QWidget* widget) {
  // parentWidget() crosses from a dialog to the window it was opened over.
  for (const QWidget* w = widget; w != nullptr; w = w->parentWidget()) {
    if (w->property(kMark).toBool()) return true;
  }
  return false;
}

}  // namespace klovi::gui::kit
