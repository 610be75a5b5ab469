// gui::kit::readPngFile: a PNG file as a pixmap, read by Qt's own PNG
// reader alone. Qt's image reader, asked for a file without being told that
// it holds a PNG and that it must not look further, first loads every image
// format plug-in it has (GIF, ICO, JPEG ...) to ask each of them about it:
// a dozen milliseconds and several shared libraries for the first picture a
// program reads, the window's first icons among them.
//
// Threading: any thread (QImage), the pixmap for the main thread.
#pragma once

#include <QImage>
#include <QPixmap>
#include <QString>

namespace klovi::gui::kit {

// The picture of the PNG file at `path`; a null pixmap when the file is
// missing, unreadable or no PNG. Main thread.
QPixmap readPngFile(const QString& path);
// The same as an image, on any thread; a null image for those cases.
QImage readPngImage(const QString& path);

}  // namespace klovi::gui::kit
