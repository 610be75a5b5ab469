/*
 * Tells listeners through changed() when a ledger file is written, appears or is replaced. arm()
 * watches the file itself when it can be opened and its folder otherwise; the event handlers and
 * the queued rechecks lead back to arm() when the watch no longer fits. Each arm() raises
 * armGeneration_, and callbacks carry the number they were created under, so a late one can't
 * rearm over a newer watch.
 */
#include "klovi/app/env/ledger_watcher.h"

#include <QPointer>
#include <QTimer>

#include "env/watch_notifier.h"

namespace klovi::app {

LedgerWatcher::LedgerWatcher(std::string directory, std::string fileName,
                             bool createDirectoryIfMissing, platform::FileSystem& fs,
                             QObject* parent)
    : QObject(parent),
      dirPath_(std::move(directory)),
      ledgerPath_(dirPath_ + "/" + fileName),
      createDirectoryIfMissing_(createDirectoryIfMissing),
      fs_(fs) {
  arm();
}

LedgerWatcher::~LedgerWatcher() {
  cancelled_ = true;
  dropWatch();
}

std::unique_ptr<LedgerWatcher> LedgerWatcher::stateDir(const std::string& stateDir,
                                                       platform::FileSystem& fs, QObject* parent) {
  return std::make_unique<LedgerWatcher>(stateDir, "usage.jsonl", true, fs, parent);
}

void LedgerWatcher::dropWatch() {
  // The notifier was made on *watch_, so it is retired before that watch is destroyed.
  internal::retire(notifier_);
  watch_.reset();
  watchingFile_ = false;
}

// A slot may delete the watcher. False means just that, and the caller must then return without
// touching a member.
bool LedgerWatcher::emitChanged() {
  QPointer<LedgerWatcher> self(this);
  emit changed();
  return !self.isNull();
}

bool LedgerWatcher::ledgerExists() { return fs_.stat(ledgerPath_).has_value(); }

void LedgerWatcher::ensureDirectory() {
  // A failure shows as a folder that cannot be opened.
  if (createDirectoryIfMissing_) (void)fs_.createDirectories(dirPath_, 0700);
}

void LedgerWatcher::arm() {
  dropWatch();
  const std::uint64_t generation = ++armGeneration_;
  if (cancelled_) return;
  auto watch = platform::FileWatch::open(ledgerPath_, {.followLinks = true});
  if (!watch) {
    armDirectory(generation);
    return;
  }
  watch_ = std::move(*watch);
  watchingFile_ = true;
  notifier_ = internal::notifyOn(*watch_, this, [this, generation] { onFileEvents(generation); });
  // The name may have moved to another file since the open, and this watch would then follow the
  // old one. The recheck is queued because arm() also runs in the constructor, before a listener
  // can be connected.
  if (!watch_->stillNames(ledgerPath_, true)) {
    QTimer::singleShot(0, this, [this, generation] { recheck(generation, true, false); });
  }
}

void LedgerWatcher::armDirectory(std::uint64_t generation) {
  if (cancelled_) return;
  ensureDirectory();
  auto watch = platform::FileWatch::open(dirPath_, {.followLinks = true, .directory = true});
  if (!watch) return;
  watch_ = std::move(*watch);
  notifier_ =
      internal::notifyOn(*watch_, this, [this, generation] { onDirectoryEvents(generation); });
  const bool folderHolds = watch_->stillNames(dirPath_, true);
  // The file may have appeared between the failed open in arm() and the
  // start of this watch, which would then never see it created.
  if (ledgerExists()) {
    QTimer::singleShot(0, this, [this, generation] { recheck(generation, true, false); });
  } else if (!folderHolds) {
    QTimer::singleShot(0, this, [this, generation] { recheck(generation, false, true); });
  }
}

void LedgerWatcher::onFileEvents(std::uint64_t generation) {
  if (cancelled_ || watch_ == nullptr) return;
  const auto events = watch_->readEvents();
  if (!events || !events->any()) return;
  if (!emitChanged()) return;
  // A plain write keeps the watch. A slot may already have caused a rearm, which the generation
  // shows.
  if ((events->removed || events->renamed) && armGeneration_ == generation) arm();
}

void LedgerWatcher::onDirectoryEvents(std::uint64_t generation) {
  if (cancelled_ || watch_ == nullptr) return;
  const auto events = watch_->readEvents();
  if (!events || !events->any()) return;
  // Some other file of the folder changed: nothing to report.
  if (!ledgerExists() && !events->removed && !events->renamed) return;
  if (!emitChanged()) return;
  if (armGeneration_ == generation) arm();
}

// With changedFirst the change is reported unconditionally; with probe only if the ledger exists
// by now. Both end in a new arm().
void LedgerWatcher::recheck(std::uint64_t generation, bool changedFirst, bool probe) {
  if (cancelled_ || armGeneration_ != generation) return;
  if (changedFirst || (probe && ledgerExists())) {
    if (!emitChanged()) return;
    if (cancelled_ || armGeneration_ != generation) return;
  }
  arm();
}

}  // namespace klovi::app
