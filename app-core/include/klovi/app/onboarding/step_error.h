// app::StepError: why a walkthrough step's work did not meet its goal, as
// the rest of the tree words an error: a kind to branch on, and the
// sentence the step shows under it as the context.
//
// Threading: a plain value; any thread.
#pragma once

#include <string>
#include <utility>

namespace klovi::app {

struct StepError {
  enum class Kind {
    // What the user chose cannot be used as it is (a vault, a folder, a
    // destination the step refuses); choosing again may help.
    refused,
    // The user's change was cancelled before it was made.
    cancelled,
    // The work itself failed (a file not written, a check not run);
    // trying again may help.
    failed,
  };

  Kind kind = Kind::failed;
  // The whole sentence for the user.
  std::string context;

  static StepError refused(std::string sentence) { return {Kind::refused, std::move(sentence)}; }
  static StepError cancelled(std::string sentence) {
    return {Kind::cancelled, std::move(sentence)};
  }
  static StepError failed(std::string sentence) { return {Kind::failed, std::move(sentence)}; }

  friend bool operator==(const StepError&, const StepError&) = default;
};

}  // namespace klovi::app
