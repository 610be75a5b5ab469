// app::SplitRunRegistry: runs the splits the user confirms in the split
// sheet, at most one per recording (its history entry id) and one per audio
// file at a time. It checks that the recording can still be split, builds
// the manifest, claims the note a split archives in the re-summarize guard,
// runs HistoryActions::split, and publishes for every recording the
// progress of its running split and the failure of its last attempt, which
// the history rows caption. Nothing is stored: a split running at quit is
// not resumed.
//
// Threading: main thread only (the QCoreApplication's), no lock. Each run
// waits on a worker thread; its piece reports and its end come back by
// queued call. Destroying a registry kills the scripts of its running splits
// and waits for their threads. The application owns one registry, made over
// the file system its main picked, so every screen sees the same splits.
#pragma once

#include <QObject>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <span>
#include <stop_token>
#include <string>

#include "klovi/app/history/history_actions.h"
#include "klovi/app/history/resummarize_guard.h"
#include "klovi/app/history/split_outcome.h"
#include "klovi/app/history/split_progress.h"
#include "klovi/app/history/split_target.h"
#include "klovi/platform/file_system.h"

namespace klovi::app {

namespace internal {
class ThreadSet;
}

class SplitRunRegistry : public QObject {
  Q_OBJECT

 public:
  // An empty registry whose file checks go through `fs`, which must outlive
  // it.
  explicit SplitRunRegistry(platform::FileSystem& fs, QObject* parent = nullptr);
  ~SplitRunRegistry() override;

  // One entry per recording whose split runs now.
  const std::map<std::string, SplitProgress>& progress() const { return progress_; }
  // How the last attempt of a recording failed or was refused; kept until
  // cleared, until a new attempt begins or one succeeds.
  const std::map<std::string, SplitFailure>& failures() const { return failures_; }
  bool isRunning(const std::string& entryId) const { return progress_.contains(entryId); }

  // Claims the entry and the audio file for a split of `total` pieces
  // (progress 0 of at least 2) and hides the entry's failure; false, with
  // nothing changed, when either is taken.
  bool begin(const std::string& entryId, const std::string& audio, int total);
  // Raises the running progress to piece `piece`; a lower or equal number,
  // or an entry that does not run, changes nothing.
  void advance(const std::string& entryId, int piece);
  // Ends the run: the claims go, and a failed or unavailable outcome
  // becomes the entry's failure with the run's total (a split clears it).
  void finish(const std::string& entryId, const std::string& audio, const SplitOutcome& outcome);
  void clearFailure(const std::string& entryId);
  // Records that no split was available for the entry (total 2); nothing
  // while its split runs.
  void refuse(const std::string& entryId);

  // Starts splitting `target` at `cutTimes` (the editor's cutTimes()),
  // archiving its archivable note when `archiveOriginal` asks for it and it
  // has one. False, recording nothing, while the entry's split runs. False,
  // recording the failure unavailable with the planned number of pieces
  // (cut times + 1), when `stillOffered` is false, the audio or the
  // transcript is not a regular file (a symbolic link is not), no manifest
  // can be made, the note to archive is claimed in `noteGuard` or the
  // audio file is being split for another entry. Otherwise true: the split
  // runs through `actions` with the audio file's name as log tag, and on
  // its end (on the main thread) the progress and failure take their final
  // values, `onFinish` runs and the note's claim is released. `actions` is
  // kept until then. Requires: `noteGuard` (the application's one guard of
  // the process) outlives the run.
  bool start(const std::string& entryId, const SplitTarget& target,
             std::span<const double> cutTimes, bool archiveOriginal, bool stillOffered,
             std::shared_ptr<const HistoryActions> actions, ResummarizeGuard& noteGuard,
             std::function<void()> onFinish);

 signals:
  void progressChanged();
  void failuresChanged();

 private:
  bool refuseStart(const std::string& entryId, int total);
  bool isRegularFile(const std::string& path);

  platform::FileSystem& fs_;
  std::map<std::string, SplitProgress> progress_;
  std::map<std::string, SplitFailure> failures_;
  std::set<std::string> audios_;
  // The note claims of the running splits, released at their end (or with
  // the registry).
  struct NoteClaim {
    ResummarizeGuard* guard;
    std::string note;
  };
  std::map<std::string, NoteClaim> claims_;
  std::stop_source stop_;
  std::unique_ptr<internal::ThreadSet> threads_;
};

}  // namespace klovi::app
