// app::DirectoryWatcher: tells its owner that something in one folder
// changed (an entry was added, removed or renamed) by emitting changed(); it
// never says what. When the folder itself is removed or moved away it
// emits changed(), re-creates the folder (mode 0700, with its parents) and
// watches it again; so it does when, right after arming, the path no
// longer names the folder it opened. Every event gives one changed(): no
// debouncing. A path that is a symbolic link, or not a folder, is not
// watched.
//
// Threading: lives on the application's main thread (the thread of the
// QCoreApplication); arm() and cancel() stop the program when called from
// another. changed() is emitted from the event loop only.
#pragma once

#include <QObject>
#include <QSocketNotifier>
#include <cstdint>
#include <memory>
#include <string>

#include "klovi/platform/file_system.h"
#include "klovi/platform/file_watch.h"

namespace klovi::app {

class DirectoryWatcher : public QObject {
  Q_OBJECT

 public:
  // Arms at once. `fs` must outlive the watcher.
  DirectoryWatcher(std::string path, platform::FileSystem& fs, QObject* parent = nullptr);
  // Cancels: no changed() after it, every descriptor closed.
  ~DirectoryWatcher() override;

  // (Re)starts the watch on whatever the path names now.
  void arm();
  // Stops for good: no changed() after it; never re-armed.
  void cancel();

  const std::string& path() const { return path_; }
  // Whether a watch is live (false after a failed arming, until re-armed).
  bool isWatching() const { return watch_ != nullptr; }

 signals:
  void changed();

 private:
  void dropWatch();
  void onEvents(std::uint64_t generation);
  void recheck(std::uint64_t generation);

  std::string path_;
  platform::FileSystem& fs_;
  std::unique_ptr<platform::FileWatch> watch_;
  QSocketNotifier* notifier_ = nullptr;
  std::uint64_t generation_ = 0;
  bool cancelled_ = false;
};

}  // namespace klovi::app
