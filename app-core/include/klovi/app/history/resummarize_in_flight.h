// app::ResummarizeInFlight: the claims held on notes and history rows by
// the long changes that rewrite or archive a note (a re-summarize, a
// summary retry, a split): each row holds at most one claim, and each note
// key is claimed by at most one row. Note keys are a ResummarizeTarget's
// lockKey or a note file's path; paths are compared in their standard form,
// so two spellings of one path are one key.
//
// Threading: a plain value; no lock (ResummarizeGuard keeps it on the main
// thread).
#pragma once

#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>

namespace klovi::app {

struct ResummarizeInFlight {
  // `home` stands for a leading "~" of a path key; empty leaves it as is.
  explicit ResummarizeInFlight(std::string home = {}) : home(std::move(home)) {}

  std::unordered_set<std::string> entries;  // row ids holding a claim
  std::unordered_set<std::string> targets;  // claimed keys, normalized
  std::string home;

  // A key starting with "apple-notes:" or "notion:" (exact case) as it is;
  // any other as a path in its standard form (standardized_path.h).
  static std::string key(std::string_view target, std::string_view home);

  // Claims the row and the key together; false, changing nothing, when the
  // row already holds a claim or the key is claimed.
  [[nodiscard]] bool begin(const std::string& entryId, std::string_view target);
  // Frees the row and the key; nothing at all when the row holds no claim,
  // so a claim held by another row on the same key stays. Pass the key that
  // was passed to begin().
  void end(const std::string& entryId, std::string_view target);
  bool isRunning(const std::string& entryId) const;
  bool isBusy(std::string_view target) const;

  // Equal when both sets are equal.
  friend bool operator==(const ResummarizeInFlight& a, const ResummarizeInFlight& b) {
    return a.entries == b.entries && a.targets == b.targets;
  }
};

}  // namespace klovi::app
