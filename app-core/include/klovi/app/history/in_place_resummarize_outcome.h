// app::InPlaceResummarizeOutcome: how a summary replacement inside a
// delivered Apple Notes note or Notion page ended. Every case but `patched`
// carries one lower-case line, without a final full stop, for the log.
//
// Threading: a plain value; any thread.
#pragma once

#include <string>

namespace klovi::app {

struct InPlaceResummarizeOutcome {
  enum class Kind {
    patchedUnrecorded,    // the note changed; its delivery record was not saved
    patchedWithLeftover,  // the note changed; part of the old summary remains
    needsManual,          // the summary block was not found; nothing changed
    failed,               // nothing changed
    patched,              // done
  };
  Kind kind = Kind::failed;
  std::string reason;  // empty for `patched`

  static InPlaceResummarizeOutcome patched() { return {Kind::patched, {}}; }
  static InPlaceResummarizeOutcome failed(std::string reason) {
    return {Kind::failed, std::move(reason)};
  }
  static InPlaceResummarizeOutcome needsManual(std::string reason) {
    return {Kind::needsManual, std::move(reason)};
  }
  static InPlaceResummarizeOutcome patchedWithLeftover(std::string reason) {
    return {Kind::patchedWithLeftover, std::move(reason)};
  }
  static InPlaceResummarizeOutcome patchedUnrecorded(std::string reason) {
    return {Kind::patchedUnrecorded, std::move(reason)};
  }

  friend bool operator==(const InPlaceResummarizeOutcome&,
                         const InPlaceResummarizeOutcome&) = default;
};

}  // namespace klovi::app
