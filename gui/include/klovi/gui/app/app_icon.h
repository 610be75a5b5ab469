// gui::app::appIcon: Klovi's icon for its windows: the PNGs of the icon
// theme's sizes that lie beside the program's folder
// (<prefix>/share/icons/hicolor/<n>x<n>/apps/klovi.png for
// <prefix>/bin/klovi-app; the build folder's share/icons for a program of
// the build tree), so a moved install still shows its own; where there are
// none, the icon theme's "klovi" (empty when the theme has none either).
//
// Threading: main thread (QIcon); reads the files at the call.
#pragma once

#include <QIcon>
#include <string>

namespace klovi::gui::app {

// The sizes of the icon's PNGs, in pixels.
inline constexpr int kIconSizes[] = {16, 22, 24, 32, 48, 64, 128, 256, 512};

QIcon appIcon(const std::string& executablePath);

}  // namespace klovi::gui::app
