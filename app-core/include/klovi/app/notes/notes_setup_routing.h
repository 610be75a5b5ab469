// app::NotesSetupStage, NotesSetupRouting, OperationGeneration and
// PermissionObservationClock: the small vocabulary the Apple Notes
// destination setup and the screens around it share: the setup's stage,
// the rules that turn the Notes automation permission into a stage, a
// home-window state and the automation row's primary action, the fixed
// texts of the denied and unreachable paths, the shared-folder warning,
// and two locked counters that keep late answers from overwriting newer
// state.
//
// This system keeps the Automation consent in the Notes store itself: a
// refused access is turned back on there, not by Klovi, and the texts say
// so.
//
// Threading: the routing is pure; the two counters may be used from any
// thread (each under its own lock, no other lock taken while held).
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "klovi/app/notes/notes_automation_gate.h"
#include "klovi/app/notes/notes_choices.h"

namespace klovi::app {

struct NotesSetupStage {
  enum class Kind { idle, working, explainer, denied, unreachable, problem, browsing };
  Kind kind = Kind::idle;
  std::string text;  // working: the progress line; unreachable: the detail; problem: the message

  static NotesSetupStage idle() { return {Kind::idle, {}}; }
  static NotesSetupStage working(std::string line) { return {Kind::working, std::move(line)}; }
  static NotesSetupStage explainer() { return {Kind::explainer, {}}; }
  static NotesSetupStage denied() { return {Kind::denied, {}}; }
  static NotesSetupStage unreachable(std::string detail) {
    return {Kind::unreachable, std::move(detail)};
  }
  static NotesSetupStage problem(std::string message) {
    return {Kind::problem, std::move(message)};
  }
  static NotesSetupStage browsing() { return {Kind::browsing, {}}; }

  friend bool operator==(const NotesSetupStage&, const NotesSetupStage&) = default;
};

struct NotesSetupRouting {
  enum class HomeState { unknown, confirmed, unconfirmed, failed };
  enum class AutomationRowPrimary { none, check, grantAccess, openSystemSettings };

  // Where a refused access is kept: the Notes store's own consent, which
  // Klovi cannot change.
  static constexpr std::string_view deniedPath = "Turned off in the Notes store on this computer";

  // granted: browsing; notYetRequested: explainer; denied: denied;
  // unknown: unreachable with unreachableDetail of its code.
  static NotesSetupStage stage(const NotesAutomationPermission& permission);
  static HomeState homeState(const std::optional<NotesAutomationPermission>& permission);
  static AutomationRowPrimary automationRowPrimary(
      const std::optional<NotesAutomationPermission>& permission);
  // "Klovi couldn't reach Apple Notes to ask for access (error <code>). ..."
  static std::string unreachableDetail(int64_t code);
  // None unless the folder is shared.
  static std::optional<std::string> sharedWarning(const std::optional<NotesFolderChoice>& folder);
};

// Numbers a setup model's operations; a newer number retires every older
// operation. Never shared between models; never reset.
class OperationGeneration {
 public:
  int64_t advance() {
    std::lock_guard lock(mu_);
    return ++value_;
  }
  int64_t current() const {
    std::lock_guard lock(mu_);
    return value_;
  }

 private:
  mutable std::mutex mu_;
  int64_t value_ = 0;
};

// Orders every observation of the Notes automation permission, whoever
// made it: a holder refuses an observation with a smaller ticket than the
// one it last accepted.
class PermissionObservationClock {
 public:
  uint64_t tick() {
    std::lock_guard lock(mu_);
    return ++value_;
  }

 private:
  std::mutex mu_;
  uint64_t value_ = 0;
};

}  // namespace klovi::app
