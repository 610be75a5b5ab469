// ModelDownloadStaging (watch): wraps one model download. While it runs, a
// watcher thread records every new staging file of the per-user temporary
// folder in the staging ledger (at most 64 per download); it looks once per
// poll interval and also as soon as a file appears there (inotify). When the
// download has ended, either way, the release step removes the new staging
// files whose content the download has stored as a blob of its repository
// since it started (when each is the sole copy of its blob and was created
// before it), records the new ones it leaves (at most 64 more), and logs
// "[model-staging] released …" when it removed any.
//
// Staging files that existed before the download are never recorded,
// compared or removed. Nothing here fails: without a per-user temporary
// folder the download runs unwatched, and the operation's result (success
// or error) always comes back unchanged.
//
// Files and the ledger are reached only through the FileSystem given, TMPDIR
// and HOME only through the Environment given, and the records' times come
// from the Clock given; all three must outlive the watch. (The watcher's
// wake on a new file and its pause between looks are the kernel's folder
// events and a plain poll of them.)
//
// Threading: one watch per download; the operation runs on the caller's
// thread beside the watcher thread, which has ended before the release step.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "klovi/model_hub/staging_ledger.h"
#include "klovi/model_hub/staging_sweep.h"
#include "klovi/platform/clock.h"
#include "klovi/platform/environment.h"
#include "klovi/platform/file_system.h"

namespace klovi::engine::ModelDownloadStaging {

inline constexpr std::size_t kWatchRecordLimit = 64;

// The watcher's pause: not finite gives 3 s; 0.05 s or less gives 0.05 s;
// above 3,600 s gives 3,600 s.
double watchPollInterval(double seconds);

struct WatchOptions {
  std::optional<std::vector<std::string>> temporaryDirectories;  // none: defaults
  std::optional<std::string> ledger;  // none: ledgerURL of the environment
  double pollInterval = 3;
  Log log = standardErrorLog;
  // Called on the watcher thread after each record it appends.
  std::function<void(const Record&)> onRecorded;
};

// The release step: see the file comment. `since` is the download's start
// (seconds since 1970); blobs created before its whole second are ignored.
// Records are stamped with `clock`'s wall time. Answers the removed paths,
// in order, and the bytes freed.
Outcome releaseLeftovers(const std::set<std::string>& preexisting,
                         const std::vector<std::string>& temporaryDirectories,
                         const std::string& repository, const std::string& ledger, double since,
                         const Log& log, platform::FileSystem& fs,
                         platform::Environment& environment, platform::Clock& clock);

// The watch around one download; watchDownload() is the usual way to use it.
class DownloadWatch {
 public:
  // Lists the staging files already there and starts the watcher.
  DownloadWatch(std::string repository, WatchOptions options, platform::FileSystem& fs,
                platform::Environment& environment, platform::Clock& clock);
  // Stops the watcher if finish() was not called; runs no release step.
  ~DownloadWatch();
  DownloadWatch(const DownloadWatch&) = delete;
  DownloadWatch& operator=(const DownloadWatch&) = delete;

  // Stops the watcher and waits for it, then runs the release step and
  // logs the released line. Call once, after the download has ended.
  Outcome finish();

 private:
  void watch();
  void stopWatcher();

  struct State;
  std::unique_ptr<State> state_;
};

// Runs `operation` (no arguments) under a DownloadWatch and answers what it
// answers, after the release step has run.
template <typename Operation>
auto watchDownload(std::string repository, WatchOptions options, Operation&& operation,
                   platform::FileSystem& fs, platform::Environment& environment,
                   platform::Clock& clock) {
  DownloadWatch watch(std::move(repository), std::move(options), fs, environment, clock);
  auto result = std::forward<Operation>(operation)();
  (void)watch.finish();  // its outcome is logged; the download's result is the answer
  return result;
}

}  // namespace klovi::engine::ModelDownloadStaging
