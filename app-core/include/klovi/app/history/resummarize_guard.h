// app::ResummarizeGuard: keeps two long changes from working on the same
// note, or on the same history row, at once inside the application. The
// recordings screens claim a note for a re-summarize or a summary retry, the
// split run registry the note a split archives; a refused claim is told to
// the user by the claimant. Claims live in memory only: they do not
// coordinate with other processes, and a restart frees them all.
//
// Every claimant is handed the guard it uses by reference: the
// application makes one for the whole process and hands it to them all;
// tests and callers wanting an isolated set of claims make their own.
//
// Threading: main thread only, no lock.
#pragma once

#include <string>
#include <string_view>
#include <utility>

#include "klovi/app/history/resummarize_in_flight.h"

namespace klovi::app {

class ResummarizeGuard {
 public:
  // An empty guard; `home` stands for a leading "~" of a path key.
  explicit ResummarizeGuard(std::string home = {}) : state_(std::move(home)) {}
  ResummarizeGuard(const ResummarizeGuard&) = delete;
  ResummarizeGuard& operator=(const ResummarizeGuard&) = delete;

  // As ResummarizeInFlight's. A claimant ends its claim on every path out
  // of its work, with the entry id and key it began with.
  [[nodiscard]] bool begin(const std::string& entryId, std::string_view target) {
    return state_.begin(entryId, target);
  }
  void end(const std::string& entryId, std::string_view target) { state_.end(entryId, target); }
  bool isRunning(const std::string& entryId) const { return state_.isRunning(entryId); }
  bool isBusy(std::string_view target) const { return state_.isBusy(target); }

 private:
  ResummarizeInFlight state_;
};

}  // namespace klovi::app
