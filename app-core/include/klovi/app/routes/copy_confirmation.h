// app::CopyConfirmation: where and for how long the small panel that
// confirms a copy is shown. Geometry is in screen points, origin at the
// bottom left, y growing upward.
//
// Threading: pure; any thread.
#pragma once

#include <optional>

namespace klovi::app {

// A rectangle in screen points: origin at its bottom left corner.
struct ScreenRect {
  double x = 0;
  double y = 0;
  double width = 0;
  double height = 0;

  double maxX() const { return x + width; }
  double maxY() const { return y + height; }
  double midX() const { return x + width / 2; }

  friend bool operator==(const ScreenRect&, const ScreenRect&) = default;
};

struct ScreenSize {
  double width = 0;
  double height = 0;
};

class CopyConfirmation {
 public:
  CopyConfirmation() = delete;

  static constexpr double duration = 2.0;  // seconds the panel stays
  static constexpr double windowTopInset = 12;
  static constexpr double screenMargin = 16;

  // Centred 12 points below the top of `windowContent`, or in the top right
  // corner of the screen without a window; kept 16 points inside
  // `screenVisible`, the left and bottom margins winning when it does not
  // fit.
  static ScreenRect frame(ScreenSize size, const std::optional<ScreenRect>& windowContent,
                          const ScreenRect& screenVisible);
};

}  // namespace klovi::app
