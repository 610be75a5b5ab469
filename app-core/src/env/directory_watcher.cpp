/*
 * Watches a folder by its path and emits changed() on events, opening a new watch when the folder
 * itself is removed or renamed. Each arm raises generation_, and callbacks carry the number they
 * were made with, so a late one can be told from the current watch. A changed() handler may delete
 * the watcher, hence the QPointer test after each emit before any member is touched.
 */
#include "klovi/app/env/directory_watcher.h"

#include <QPointer>
#include <QTimer>

#include "env/main_thread.h"
#include "env/watch_notifier.h"

namespace klovi::app {

DirectoryWatcher::DirectoryWatcher(std::string path, platform::FileSystem& fs, QObject* parent)
    : QObject(parent), path_(std::move(path)), fs_(fs) {
  arm();
}

DirectoryWatcher::~DirectoryWatcher() {
  cancelled_ = true;
  dropWatch();
}

void DirectoryWatcher::dropWatch() {
  // The notifier goes first because it was made on the watch that is closed next.
  internal::retire(notifier_);
  watch_.reset();
}

void DirectoryWatcher::arm() {
  internal::requireMainThread("DirectoryWatcher::arm");
  dropWatch();
  const std::uint64_t generation = ++generation_;
  if (cancelled_) return;
  // An existing folder is kept as it is; a failure shows as a failed open.
  (void)fs_.createDirectories(path_, 0700);
  auto watch = platform::FileWatch::open(path_, {.followLinks = false, .directory = true});
  if (!watch) return;
  watch_ = std::move(*watch);
  notifier_ = internal::notifyOn(*watch_, this, [this, generation] { onEvents(generation); });
  // The check is deferred by a zero timer because arm also runs in the constructor, when nothing
  // can be connected to changed() yet.
  if (!watch_->stillNames(path_, false)) {
    // Replaced between the open and now: report it and watch the new one.
    QTimer::singleShot(0, this, [this, generation] { recheck(generation); });
  }
}

void DirectoryWatcher::cancel() {
  internal::requireMainThread("DirectoryWatcher::cancel");
  cancelled_ = true;
  dropWatch();
}

void DirectoryWatcher::onEvents(std::uint64_t generation) {
  if (cancelled_ || watch_ == nullptr) return;
  const auto events = watch_->readEvents();
  if (!events || !events->any()) return;
  QPointer<DirectoryWatcher> self(this);
  emit changed();
  if (!self) return;
  // If something armed again during the emit, the numbers differ and the newer watch is kept.
  if ((events->removed || events->renamed) && generation_ == generation) arm();
}

void DirectoryWatcher::recheck(std::uint64_t generation) {
  if (cancelled_ || generation_ != generation) return;
  QPointer<DirectoryWatcher> self(this);
  emit changed();
  if (!self) return;
  arm();
}

}  // namespace klovi::app
