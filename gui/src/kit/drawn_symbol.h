// kit::drawnSymbol: the kit's own drawings of the symbols that an icon
// theme may not hold (a pointing hand, a folded map, a waveform: no
// freedesktop name means them), and of the others the feature tour shows,
// for a theme that lacks them. One-colour drawings, like the theme's
// symbolic icons, so tinted() colours them the same way.
//
// Threading: main thread (QPixmap).
#pragma once

#include <QPixmap>

#include "klovi/gui/kit/symbols.h"

namespace klovi::gui::kit {

// `symbol` drawn in opaque black on a clear square `pixels` wide, its
// device pixel ratio 1; a null pixmap for a symbol the kit has no drawing
// of, or for `pixels` under 1.
QPixmap drawnSymbol(Symbol symbol, int pixels);

}  // namespace klovi::gui::kit
