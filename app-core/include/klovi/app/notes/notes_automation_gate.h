// app::NotesAutomationGate: whether this application may control Notes,
// asked quietly or with the user's consent, with Notes started first when
// the question cannot be answered while it is not running. Its five
// platform operations are injected; live() gives this system's: the
// Automation consent kept in the Notes store, and the store as the Notes
// that runs (it runs once its file exists; starting it makes the file).
// The gate keeps no state: every question is put again.
//
// NotesAccessIssue (notes_access_issue.h) is the problem a permission
// poses to the user; notesAccessIssue() and the text functions give it.
//
// Threading: a value; copies may be used from any thread. check() and
// requestAccess() block up to about 5 seconds while Notes starts.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "klovi/app/notes/notes_access_issue.h"
#include "klovi/platform/clock.h"
#include "klovi/platform/file_system.h"

namespace klovi::app {

struct NotesAutomationPermission {
  enum class Kind { unknown, granted, notYetRequested, denied };
  Kind kind = Kind::unknown;
  int32_t code = 0;  // unknown only: the status as answered

  static NotesAutomationPermission unknown(int32_t code) { return {Kind::unknown, code}; }
  static NotesAutomationPermission granted() { return {Kind::granted, 0}; }
  static NotesAutomationPermission notYetRequested() { return {Kind::notYetRequested, 0}; }
  static NotesAutomationPermission denied() { return {Kind::denied, 0}; }

  friend bool operator==(const NotesAutomationPermission& a, const NotesAutomationPermission& b) {
    return a.kind == b.kind && (a.kind != Kind::unknown || a.code == b.code);
  }
};

class NotesAutomationGate {
 public:
  static constexpr std::string_view notesBundleID = "com.apple.Notes";
  static constexpr double launchWaitSeconds = 5.0;
  static constexpr double waitStepSeconds = 0.2;

  struct Operations {
    std::function<int32_t(std::string_view)> probe;  // status, without asking the user
    std::function<int32_t(std::string_view)> ask;    // status, asking where that is possible
    std::function<bool(std::string_view)> isRunning;
    std::function<bool(std::string_view)> launch;
    std::function<void(double)> sleep;  // seconds
  };

  // The operations on the Notes store at `storePath`: probe reads its
  // consent (0 granted, -1744 not yet requested, -1743 refused, -600 when
  // the store cannot be opened); ask does the same after granting a consent
  // not yet requested (this system has no consent prompt: the user's
  // confirmation before the application asks is the answer), and leaves a
  // refused or granted one as it is; running is its file existing;
  // launching opens (and so makes) it, with its consent not yet requested.
  // `clock` paces the waiting; it and `fs` must outlive the operations.
  static Operations live(std::string storePath, platform::Clock& clock, platform::FileSystem& fs);

  explicit NotesAutomationGate(Operations operations);

  // Starts Notes if needed, then asks quietly. Never prompts.
  NotesAutomationPermission check() const;
  // Starts Notes if needed, then asks; none when `stillWanted` says no
  // before the start or before asking.
  std::optional<NotesAutomationPermission> requestAccess(
      const std::function<bool()>& stillWanted) const;
  // Asks quietly only while Notes runs; none otherwise. Never starts it.
  std::optional<NotesAutomationPermission> checkIfRunning() const;
  bool notesIsRunning() const;

  // 0 granted, -1744 notYetRequested, -1743 denied, anything else unknown.
  static NotesAutomationPermission classify(int32_t status);

 private:
  void launchAndWait() const;
  Operations ops_;
};

// denied: turnedOff; notYetRequested: neverAsked; otherwise none (an
// unknown permission is not presented as an access problem).
std::optional<NotesAccessIssue> notesAccessIssue(
    const std::optional<NotesAutomationPermission>& permission);
// "Apple Notes access is turned off" / "Klovi needs access to Apple Notes".
std::string_view line(NotesAccessIssue issue);
// The line with a full stop.
std::string sentence(NotesAccessIssue issue);
// Where access is turned back on: turnedOff only.
std::optional<std::string_view> settingsPath(NotesAccessIssue issue);

}  // namespace klovi::app
