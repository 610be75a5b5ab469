// gui::app::appIcon: Klovi's icon for its windows: the PNGs of the window
// icon's sizes that lie beside the program's folder
// (<prefix>/share/icons/hicolor/<n>x<n>/apps/klovi.png for
// <prefix>/bin/klovi-app; the build folder's share/icons for a program of
// the build tree), so a moved install still shows its own; where there are
// none, the icon theme's "klovi" (empty when the theme has none either).
//
// Threading: main thread (QIcon); looks for the files at the call and reads
// each one when its size is first drawn or asked for, unless they were
// read before on another thread (readAppIconImages).
#pragma once

#include <QIcon>
#include <QImage>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace klovi::gui::app {

// The sizes of the icon's PNGs, in pixels.
inline constexpr int kIconSizes[] = {16, 22, 24, 32, 48, 64, 128, 256, 512};
// The sizes a window carries (on X, every one goes into the window's
// _NET_WM_ICON before it is first shown): what title bars, task bars and
// task switchers draw. The 512 one, four times the pixels of all the others
// together, serves launchers through the icon theme.
inline constexpr int kWindowIconSizes[] = {16, 22, 24, 32, 48, 64, 128, 256};

QIcon appIcon(const std::string& executablePath);

// The icon's PNGs for a window, found and decoded ahead of the icon: what a
// thread other than the main one reads, so that the icon made from it on
// the main thread has no file left to read.
struct AppIconImages {
  std::vector<std::pair<int, QString>> files;  // by side, rising
  std::map<int, QImage> images;                // by side; a null one: unreadable
};
// Any thread; blocks on the files.
AppIconImages readAppIconImages(const std::string& executablePath);
// The icon appIcon(executablePath) gives, from what was read. Main thread.
QIcon appIcon(const AppIconImages& read);

}  // namespace klovi::gui::app
