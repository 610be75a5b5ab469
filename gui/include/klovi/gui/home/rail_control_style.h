// home::RailControlStyle: the type and glyph sizes that the controls at the
// foot of the home window's rail share, so that the record button and the
// import target read as one family: the caption font under each control
// and the size and weight of each control's glyph. The glyphs are painted,
// not taken from a font: a weight gives the width of their strokes.
//
// Threading: main thread (fonts are made from the application's font).
#pragma once

#include <QFont>

namespace klovi::gui::home {

struct RailControlStyle {
  struct Glyph {
    int size;  // the glyph's square box, in pixels
    QFont::Weight weight;

    // The width of the glyph's strokes: a twelfth of its size at bold
    // weights and above, a seventeenth below.
    double stroke() const { return weight >= QFont::Bold ? size / 12.0 : size / 17.0; }
  };

  // The application's font at 13 pixels, regular weight; made once, on the
  // first call. Requires: a QApplication exists.
  static const QFont& caption();

  static constexpr Glyph kRecordGlyph{34, QFont::Normal};
  static constexpr Glyph kImportGlyph{24, QFont::Bold};
};

}  // namespace klovi::gui::home
