// gui::kit::readPngFile: a PNG file as a pixmap, read by libpng alone. Qt's
// image reader, even told that a file holds a PNG and that it must not look
// further, first reads the list of every image format plug-in it has (GIF,
// ICO, JPEG ...); asked without being told, it loads each of them to ask it
// about the file: several shared libraries and up to a dozen milliseconds
// for the first picture a program reads, the window's first icons among
// them.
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
