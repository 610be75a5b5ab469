// gui::app::appIcon: Klovi's icon for its windows: the PNGs of the window
// icon's sizes that lie beside the program's folder
// (<prefix>/share/icons/hicolor/<n>x<n>/apps/klovi.png for
// <prefix>/bin/klovi-app; the build folder's share/icons for a program of
// the build tree), so a moved install still shows its own; where there are
// none, the icon theme's "klovi" (empty when the theme has none either).
//
// Threading: main thread (QIcon); looks for the files at the call and reads
// each one when its size is first drawn or asked for.
#pragma once

#include <QIcon>
#include <string>

namespace klovi::gui::app {

// The sizes of the icon's PNGs, in pixels.
inline constexpr int kIconSizes[] = {16, 22, 24, 32, 48, 64, 128, 256, 512};
// The sizes a window carries (on X, every one goes into the window's
// _NET_WM_ICON before it is first shown): what title bars, task bars and
// task switchers draw. The 512 one, four times the pixels of all the others
// together, serves launchers through the icon theme.
inline constexpr int kWindowIconSizes[] = {16, 22, 24, 32, 48, 64, 128, 256};

QIcon appIcon(const std::string& executablePath);

}  // namespace klovi::gui::app
