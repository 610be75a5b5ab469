#include "kit/kept_palette.h"

#include <cstddef>
#include <vector>

namespace klovi::gui::kit {

QPalette keptPalette(const QPalette& palette) {
  // A theme or a widget's own colours make another; a handful covers the
  // buttons of a window and the themes a user moves between.
  constexpr std::size_t kKept = 8;
  static std::vector<QPalette> kept;
  // Equal brushes in every group and role: what a style draws with. The
  // group drawn from (a disabled widget's) is the asked palette's.
  const auto asAsked = [&palette](QPalette p) {
    p.setCurrentColorGroup(palette.currentColorGroup());
    return p;
  };
  for (const QPalette& p : kept) {
    if (p == palette) return asAsked(p);
  }
  if (kept.size() == kKept) kept.erase(kept.begin());
  kept.push_back(palette);
  return kept.back();
}

}  // namespace klovi::gui::kit
