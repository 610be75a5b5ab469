// What the smoke tests share about grabs taken under a real X server:
// where xvfb-run is, and whether a grab shows anything.
#pragma once

#include <QImage>
#include <QString>

namespace klovi::gui::testing {

// The path of xvfb-run, or empty when it is not installed.
QString xvfbRun();

// Distinct colours in a sample of every third pixel both ways: a blank grab
// has one.
int distinctColours(const QImage& image);

}  // namespace klovi::gui::testing
