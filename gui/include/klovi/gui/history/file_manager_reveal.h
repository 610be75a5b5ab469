// history::FileManagerReveal: "Show in File Manager" for a recording's
// audio or a kept recording's folder. When a file manager owns
// org.freedesktop.FileManager1 on the session bus, it is asked to show the
// item selected in its folder (ShowItems with the item's file URI and the
// caller's startup id); when none owns that name, or it answers with an
// error, the folder is opened with xdg-open instead: the folder holding a
// file, a folder itself. xdg-open is looked for on the search path given,
// started with the folder as its one argument (no shell), in a session of
// its own, and not waited for.
//
// Threading: main thread (the bus's replies arrive on its event loop).
// Nothing blocks: the owner check and the call are asynchronous, each
// given at most kBusTimeoutMs; a reply that comes after the object is gone
// is dropped.
#pragma once

#include <QDBusConnection>
#include <QObject>
#include <functional>
#include <string>

#include "klovi/platform/file_system.h"
#include "klovi/platform/process_table.h"

namespace klovi::gui::history {

class FileManagerReveal : public QObject {
 public:
  static constexpr const char* kService = "org.freedesktop.FileManager1";
  static constexpr const char* kPath = "/org/freedesktop/FileManager1";
  static constexpr int kBusTimeoutMs = 5000;

  enum class Way {
    fileManager,   // the file manager took ShowItems
    folderOpened,  // xdg-open was started on the folder
    failed,        // a path that is not absolute, or no xdg-open to start
  };

  // `bus` may be a connection that is not connected (no session bus):
  // every reveal then opens the folder. `searchPath` is a PATH value.
  // Requires: `fs` and `processes` outlive the object.
  FileManagerReveal(QDBusConnection bus, platform::FileSystem& fs,
                    platform::ProcessTable& processes, std::string searchPath,
                    QObject* parent = nullptr);

  // Shows the file or folder at `path` (absolute). `startupId` is handed to
  // the file manager as the startup id of the window it raises; empty when
  // the caller has none. `done`, when set, is told on the main thread which
  // way was taken; an absolute path always gets an answer unless the object
  // goes first.
  void show(const std::string& path, const std::string& startupId = {},
            std::function<void(Way)> done = {});

  // show() with no startup id, as HistoryRowHost::showInFileManager takes
  // it. Requires: the object outlives the function.
  std::function<void(const std::string& path)> hostAction();

 private:
  void callFileManager(const std::string& path, const std::string& startupId,
                       std::function<void(Way)> done);
  Way openFolder(const std::string& path);

  QDBusConnection bus_;
  platform::FileSystem& fs_;
  platform::ProcessTable& processes_;
  std::string searchPath_;
};

}  // namespace klovi::gui::history
