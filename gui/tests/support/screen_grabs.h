// What the smoke tests share about grabs taken under a real X server:
// how a grab program gets an X server and a runtime folder of its own,
// whether a grab shows anything, and how a copy of one is kept for a
// person to look at.
#pragma once

#include <QImage>
#include <QString>
#include <string>

#include "klovi/testing/temp_dir.h"

namespace klovi::gui::testing {

// A runner taking xvfb-run's `-a -s SERVER-ARGS COMMAND...` that starts a
// private Xvfb for the command, or empty when Xvfb is not installed.
QString xvfbRun();

// A runtime folder (XDG_RUNTIME_DIR, mode 0700) of one grab program's own,
// removed with the object: the desktop services its session starts (the
// accessibility bus's socket among them) never meet another test's.
class RuntimeFolder {
 public:
  std::string envEntry() const { return "XDG_RUNTIME_DIR=" + dir_.path(); }

 private:
  klovi::testing::TempDir dir_;
};

// Distinct colours in a sample of every third pixel both ways: a blank grab
// has one.
int distinctColours(const QImage& image);

// The grab a grab program wrote at `shot`, with a copy kept at `kept` (in
// the build's screenshots/, in place of one an earlier run left); null, and
// nothing kept, when there is no such grab.
QImage keptGrab(const QString& shot, const QString& kept);

}  // namespace klovi::gui::testing
