// What the smoke tests share about grabs taken under a real X server:
// how a grab program gets an X server of its own, and whether a grab shows
// anything.
#pragma once

#include <QImage>
#include <QString>
#include <string>

namespace klovi::gui::testing {

// A runner taking xvfb-run's `-a -s SERVER-ARGS COMMAND...` that starts a
// private Xvfb for the command, or empty when Xvfb is not installed.
QString xvfbRun();

// A runtime folder of the grab's own (mode 0700) under `parent`: the
// accessibility bus's launcher names its socket after the runtime folder and
// the display, so grab programs sharing one took over each other's bus.
std::string privateRuntimeDir(const std::string& parent);

// Distinct colours in a sample of every third pixel both ways: a blank grab
// has one.
int distinctColours(const QImage& image);

}  // namespace klovi::gui::testing
