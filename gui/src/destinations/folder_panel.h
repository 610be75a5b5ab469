// The open panel the destination screens choose a vault or a folder in:
// Qt's own dialog (the tests drive it), folders only, one item,
// window-modal over the opener's window, titled and buttoned with its
// prompt, its message under the list. It starts in the chosen vault or
// folder, else in the home's Documents folder, or, where that is not
// there, in the nearest folder above it that is. Cancel changes nothing;
// once it has closed the focus goes back to the button that opened it.
//
// Threading: main thread.
#pragma once

#include <QFileDialog>
#include <QString>
#include <functional>
#include <optional>
#include <string>

#include "klovi/platform/file_system.h"

namespace klovi::gui::destinations::internal {

struct FolderPanelRequest {
  QString prompt;
  QString message;
  // Where the user's choice stands now; none or empty: the Documents
  // folder of `home`.
  std::optional<std::string> current;
  std::string home;
  // Whether new folders may be made in the panel.
  bool mayCreate = true;
  // Takes the focus back once the panel has closed; may be null.
  QWidget* opener = nullptr;
  // The folder chosen; not called on Cancel.
  std::function<void(const std::string& path)> chosen;
};

// Opens the panel over `parent` and returns it (it deletes itself once
// closed). `fs` must outlive the call.
QFileDialog* openFolderPanel(QWidget* parent, const FolderPanelRequest& request,
                             platform::FileSystem& fs);

}  // namespace klovi::gui::destinations::internal
