// kit::symbol: the one table of the symbols the screens show (the settings
// sections, the share menu's items), as freedesktop icon names. Without a
// desktop session Qt knows no icon theme, so the first call names the
// search path and theme explicitly (Adwaita, under /usr/share/icons, which
// scripts/bootstrap installs).
//
// Threading: main thread.
#pragma once

#include <QIcon>
#include <QString>

namespace klovi::gui::kit {

enum class Symbol {
  General,
  Recordings,
  Transcription,
  Summaries,
  Providers,
  QuickNotes,
  Dictation,
  Copy,
  SendByEmail,
  // The heads-up display's and the settings notes' small actions and marks.
  Copied,
  Import,
  Dismiss,
  Paused,
};

// The freedesktop name of `symbol`.
QString symbolName(Symbol symbol);
// The icon of `symbol`; a null icon when the theme lacks it.
QIcon symbol(Symbol symbol);

}  // namespace klovi::gui::kit
