// kit::symbol: the one table of the symbols the screens show (the settings
// sections, the share menu's items, the destination kinds and the marks of
// the destination cards, the feature tour's marks), as freedesktop icon
// names; the destination and tour ones are the theme's symbolic
// (one-colour) icons, drawn in a colour of the screen's choosing
// (tinted()). The tour's symbols also have drawings of the kit's own, which
// tinted() draws where the theme has none (and always for the three no
// freedesktop name means: the pointing hand, the map, the waveform).
// Without a desktop session Qt knows no icon theme, so the first call names
// the search path and theme explicitly (Adwaita, under /usr/share/icons,
// which scripts/bootstrap installs).
//
// Threading: main thread.
#pragma once

#include <QColor>
#include <QIcon>
#include <QPixmap>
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
  // The destination kinds.
  ObsidianVault,
  MarkdownFolder,
  AppleNotes,
  Notion,
  // The destination cards' marks: access asked next, a place that can't be
  // reached, a folder shared with other people.
  AccessRequest,
  Unreachable,
  SharedFolder,
  // The offer to cut a recording between two transcript segments.
  Cut,
  // The heads-up display's and the settings notes' small actions and marks.
  Copied,
  Import,
  Dismiss,
  Paused,
  // A list row's delete, before it is confirmed.
  Trash,
  // The feature tour's marks: its close button, its cards' symbols (a
  // microphone, a text document, a checklist, a waveform), the command
  // palette's row, the try-it box's pointing hand and the offer's map.
  Close,
  Microphone,
  Document,
  Checklist,
  Waveform,
  CommandPalette,
  TryIt,
  Tour,
};

// The freedesktop name of `symbol`; empty for the tour's symbols that no
// freedesktop name means (TryIt, Tour, Waveform).
QString symbolName(Symbol symbol);
// The icon of `symbol`; a null icon when the theme lacks it.
QIcon symbol(Symbol symbol);
// `symbol` at `size` (device-independent pixels, for a screen of
// `devicePixelRatio`) with every drawn pixel in `colour`, its coverage kept:
// the theme's drawing, else the kit's own where it has one (the tour's
// symbols); a null pixmap when neither has it.
QPixmap tinted(Symbol symbol, int size, const QColor& colour, qreal devicePixelRatio);

}  // namespace klovi::gui::kit
