// app::SplitProgress and app::SplitFailure: what a history row shows of its
// recording's split: how far a running split is, and how the last attempt
// ended when it did not succeed (with whether the row offers the run's log).
//
// Threading: plain values; the split run registry keeps them on the main
// thread.
#pragma once

#include <optional>
#include <string>

#include "klovi/app/history/split_outcome.h"

namespace klovi::app {

struct SplitProgress {
  int current = 0;  // the piece being worked on, from 1; 0 before the first
  int total = 0;    // the pieces the split makes

  // "Splitting into 3…" before the first piece, then "Summarizing 2 of 3…"
  // (the current piece never shown above the total).
  std::string caption() const;

  friend bool operator==(const SplitProgress&, const SplitProgress&) = default;
};

struct SplitFailure {
  SplitOutcome outcome;
  int total = 0;  // the pieces the attempt planned

  // None for a split; the refusal, "your note is unchanged" when nothing
  // landed, or how many of how many pieces landed.
  std::optional<std::string> caption() const;
  // A failed run whose error output reached transcribe.log.
  bool opensLog() const;

  friend bool operator==(const SplitFailure&, const SplitFailure&) = default;
};

}  // namespace klovi::app
