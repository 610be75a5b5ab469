// kit::keptPalette: one palette of the application for all equal palettes.
// A style keeps what it draws (a button's panel) by the palette's cache
// key, and a widget's palette resolved against its parent's is a new
// palette, of a new key, in every window made, even where its colours are
// the same: the panel is drawn anew each time. A button drawn with the
// kept palette of its colours finds the panel drawn for an earlier window.
//
// Threading: main thread.
#pragma once

#include <QPalette>

namespace klovi::gui::kit {

// The palette kept for the colours of `palette`: the first palette of
// those colours asked about (a few are kept, the oldest dropped), drawing
// from the same colour group as `palette`.
QPalette keptPalette(const QPalette& palette);

}  // namespace klovi::gui::kit
