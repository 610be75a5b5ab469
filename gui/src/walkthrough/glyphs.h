// The walkthrough's small drawn marks: the kit's glyph marks (GlyphMark,
// the check circle and the warning triangle, which the warm-up strip of
// the General tab draws too) and the kit's busy spinner of the footer (the
// record controls' own), under the names the step views declare.
//
// Threading: main thread.
#pragma once

#include <QColor>
#include <QWidget>

#include "kit/glyph_mark.h"
#include "kit/record_spinner.h"

namespace klovi::gui::walkthrough::internal {

using kit::Glyph;
using kit::paintCheckCircle;
using kit::paintWarningTriangle;

// The kit's mark, under the name the step views declare.
class GlyphMark : public kit::GlyphMark {
 public:
  using kit::GlyphMark::GlyphMark;
};

class BusySpinner : public kit::BusySpinner {
 public:
  using kit::BusySpinner::BusySpinner;
};

}  // namespace klovi::gui::walkthrough::internal
