// app::SplitOutcome: how one split run ended: the pieces it made, a failure
// with the pieces that landed before or despite it, or no split at all (a
// start the split run registry refused). HistoryActions answers the first
// two; the registry keeps the last two as a row's failure.
//
// Threading: a plain value; any thread.
#pragma once

#include <variant>

namespace klovi::app {

struct SplitOutcome {
  // The script exited 0 and reported `pieces` (at least 1) pieces.
  struct Split {
    int pieces = 0;
    friend bool operator==(const Split&, const Split&) = default;
  };
  // The run failed; `logAvailable`: its error output is in transcribe.log.
  struct Failed {
    int landed = 0;
    bool logAvailable = false;
    friend bool operator==(const Failed&, const Failed&) = default;
  };
  struct Unavailable {
    friend bool operator==(const Unavailable&, const Unavailable&) = default;
  };

  static SplitOutcome split(int pieces) { return {Split{pieces}}; }
  static SplitOutcome failed(int landed, bool logAvailable) {
    return {Failed{landed, logAvailable}};
  }
  static SplitOutcome unavailable() { return {Unavailable{}}; }

  bool isSplit() const { return std::holds_alternative<Split>(value); }

  std::variant<Split, Failed, Unavailable> value;

  friend bool operator==(const SplitOutcome&, const SplitOutcome&) = default;
};

}  // namespace klovi::app
