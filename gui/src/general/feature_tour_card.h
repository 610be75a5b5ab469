// The feature tour's card and the accent colour at an opacity, which its
// sheet shares with it.
//
// Threading: main thread.
#pragma once

#include <QColor>

#include "klovi/app/routes/feature_tour.h"

class QWidget;

namespace klovi::gui::general::tour {

// The accent colour at `alpha` (0 to 1).
QColor accent(double alpha);
// The card of `step`: its symbol in a circle (when the kit has one for the
// step's symbol name) before its title, its body, then its blocks (each
// with the command palette's symbol before its command) or, without
// blocks, its try-it text after a pointing hand.
QWidget* card(const klovi::app::FeatureTourStep& step, QWidget* parent);

}  // namespace klovi::gui::general::tour
