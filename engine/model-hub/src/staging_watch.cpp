/*
 * Records the staging files that show up in the user's temporary directories while a model
 * downloads, and at the end hands the leftovers that duplicate a finished blob over for removal.
 * The constructor notes which files already exist and starts a thread; watch() appends each
 * newcomer to the ledger; finish() joins the thread and runs releaseLeftovers() over whatever is
 * new since the start. Paths present at the start are neither recorded nor removed.
 */
#include "klovi/model_hub/staging_watch.h"

#include <fmt/format.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <memory>
#include <thread>

#include "directory_events.h"
#include "staging_matches.h"

namespace klovi::engine::ModelDownloadStaging {
namespace {

// Merges the listings into one map keyed by path, so a file reached through two directories counts
// once, with the facts from the first.
std::map<std::string, StagingFacts> listAll(platform::FileSystem& fs,
                                            const std::vector<std::string>& directories) {
  std::map<std::string, StagingFacts> all;
  for (const std::string& directory : directories) all.merge(stagingFiles(fs, directory));
  return all;
}

}  // namespace

// Clamps the interval to 0.05 to 3600 seconds: 0 and -1 give 0.05, 7200 gives 3600. The finite
// check has to come first, because NaN fails both comparisons and would be returned as it is.
double watchPollInterval(double seconds) {
  if (!std::isfinite(seconds)) return 3;
  if (seconds <= 0.05) return 0.05;
  if (seconds > 3600) return 3600;
  return seconds;
}

// Works on the files absent from preexisting: those with an identical, later blob go to
// removeSoleMatches(), the rest end up in the ledger. With no new file it returns before touching
// blobs or ledger.
Outcome releaseLeftovers(const std::set<std::string>& preexisting,
                         const std::vector<std::string>& temporaryDirectories,
                         const std::string& repository, const std::string& ledger, double since,
                         const Log& log, platform::FileSystem& fs,
                         platform::Environment& environment, platform::Clock& clock) {
  Outcome outcome;
  std::map<std::string, StagingFacts> fresh;
  for (auto& [path, facts] :
       listAll(fs, confinedToUserTemporaryDirectory(temporaryDirectories, fs, environment))) {
    if (!preexisting.contains(path)) fresh.emplace(path, facts);
  }
  if (fresh.empty()) return outcome;

  // Identical files have equal sizes, so only blobs of these sizes need to be indexed.
  std::set<std::int64_t> sizes;
  for (const auto& [path, facts] : fresh) sizes.insert(facts.size);
  BlobIndex index;
  blobsBySizeOfRepository(fs, repository, sizes, index);
  // Only blobs this download can have made count.
  const double sinceSecond = std::floor(since);
  // The floor lets a blob stamped in whole seconds count: with since at 100.7, one created at 100
  // stays and one at 99 goes. Sizes left without blobs are dropped as well.
  for (auto it = index.begin(); it != index.end();) {
    std::erase_if(it->second, [&](const Blob& blob) { return blob.created < sinceSecond; });
    it = it->second.empty() ? index.erase(it) : std::next(it);
  }

  std::vector<Match> matches;
  std::vector<Match> kept;
  for (const auto& [path, facts] : fresh) {
    auto found = firstIdenticalBlob(fs, path, facts.size, index);
    // Equal bytes are not enough. Both creation times must be positive and the staging file
    // strictly older than the blob; equal or unknown times put the file in kept.
    if (found && found->first.created > 0 && facts.created > 0 &&
        facts.created < found->first.created) {
      matches.push_back(Match{path, facts, found->first, found->second});
    } else {
      kept.push_back(Match{path, facts, {}, {}});
    }
  }
  removeSoleMatches(fs, matches, outcome, log, &kept);

  std::set<std::string> recorded;
  for (const Record& record : readRecords(ledger, fs)) recorded.insert(record.path);
  std::size_t appended = 0;
  // Paths the watcher has already put in the ledger are skipped and don't count towards the limit.
  for (const Match& match : kept) {
    if (recorded.contains(match.path)) continue;
    if (appended == kWatchRecordLimit) break;
    append(Record{match.path, match.facts.size, static_cast<std::int32_t>(::getpid()),
                  platform::unixSecondsWithFraction(clock.now())},
           ledger, fs);
    recorded.insert(match.path);
    ++appended;
  }
  if (!outcome.removedPaths.empty()) {
    rewrite(ledger, std::set<std::string>(outcome.removedPaths.begin(), outcome.removedPaths.end()),
            fs);
  }
  return outcome;
}

// Shared with the watcher thread without a mutex: the constructor fills the fields before the
// thread starts, and finish() changes finished only after joining it. The three raw pointers are
// not owned and must outlive the watch.
struct DownloadWatch::State {
  std::string repository;
  WatchOptions options;
  platform::FileSystem* fs = nullptr;
  platform::Environment* environment = nullptr;
  platform::Clock* clock = nullptr;
  std::vector<std::string> directories;
  std::string ledger;
  double started = 0;
  std::set<std::string> preexisting;
  std::unique_ptr<internal::DirectoryEvents> events;
  std::thread watcher;
  bool finished = false;
};

DownloadWatch::DownloadWatch(std::string repository, WatchOptions options, platform::FileSystem& fs,
                             platform::Environment& environment, platform::Clock& clock)
    : state_(std::make_unique<State>()) {
  State& s = *state_;
  s.repository = std::move(repository);
  s.options = std::move(options);
  s.fs = &fs;
  s.environment = &environment;
  s.clock = &clock;
  s.directories = confinedToUserTemporaryDirectory(
      s.options.temporaryDirectories ? *s.options.temporaryDirectories
                                     : defaultTemporaryDirectories(fs, environment),
      fs, environment);
  s.ledger = s.options.ledger ? *s.options.ledger : ledgerURL(environment.variables(), environment);
  if (s.directories.empty()) return;  // unwatched
  s.started = platform::unixSecondsWithFraction(clock.now());
  // Watch before listing, so a file made in between still wakes the watcher.
  s.events = std::make_unique<internal::DirectoryEvents>(s.directories);
  for (const auto& [path, facts] : listAll(fs, s.directories)) s.preexisting.insert(path);
  // Started last, since watch() copies preexisting at once. The thread captures this, so the
  // object must stay at its address until the join.
  s.watcher = std::thread([this] { watch(); });
}

DownloadWatch::~DownloadWatch() { stopWatcher(); }

// Cancelling first wakes a wait that could otherwise last up to an hour. Calling it again, or with
// nothing watched, does nothing.
void DownloadWatch::stopWatcher() {
  if (state_->events) state_->events->cancel();
  if (state_->watcher.joinable()) state_->watcher.join();
}

void DownloadWatch::watch() {
  State& s = *state_;
  // Lower priority than the download it watches; a refusal changes nothing.
  (void)!::nice(5);
  const double interval = watchPollInterval(s.options.pollInterval);
  std::set<std::string> seen = s.preexisting;
  std::size_t made = 0;
  while (made < kWatchRecordLimit) {
    // Any wake other than a cancel leads to a full listing, so the listing and not the event
    // decides what is new.
    if (s.events->wait(interval) == internal::DirectoryEvents::Wake::kCancelled) return;
    for (const std::string& directory : s.directories) {
      if (s.events->cancelled() || made == kWatchRecordLimit) break;
      for (const auto& [path, facts] : stagingFiles(*s.fs, directory)) {
        if (seen.contains(path)) continue;
        if (made == kWatchRecordLimit) break;
        seen.insert(path);
        ++made;
        Record record{path, facts.size, static_cast<std::int32_t>(::getpid()),
                      platform::unixSecondsWithFraction(s.clock->now())};
        append(record, s.ledger, *s.fs);
        // Runs on the watcher thread, after the append. The callback must not call finish(), which
        // joins this very thread.
        if (s.options.onRecorded) s.options.onRecorded(record);
      }
    }
  }
}

// Stops the watcher before reading the ledger, so the two never append at once. A second call
// returns an empty outcome.
Outcome DownloadWatch::finish() {
  State& s = *state_;
  stopWatcher();
  if (s.directories.empty() || s.finished) return {};
  s.finished = true;
  const Log& log = s.options.log ? s.options.log : Log(standardErrorLog);
  Outcome outcome = releaseLeftovers(s.preexisting, s.directories, s.repository, s.ledger,
                                     s.started, log, *s.fs, *s.environment, *s.clock);
  if (!outcome.removedPaths.empty()) {
    log(fmt::format("[model-staging] released {} staging {}, {} not left in the temp directory",
                    outcome.removedCount(), outcome.removedCount() == 1 ? "file" : "files",
                    formatBytes(outcome.freedBytes)));
  }
  return outcome;
}

}  // namespace klovi::engine::ModelDownloadStaging
