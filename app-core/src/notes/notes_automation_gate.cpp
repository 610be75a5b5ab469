/*
 * Finds out whether the application may automate Notes, and asks for that access when told to. The
 * gate works through a set of replaceable operations; the live ones take the consent and the
 * running state from the Notes store file. Status codes from those operations pass through
 * classify to become a permission, and the functions at the end turn a permission into the words
 * and settings path shown to the user. Calls that launch Notes can block for the whole wait, so
 * they belong off the main thread.
 */
#include "klovi/app/notes/notes_automation_gate.h"

#include "klovi/app/notes/notes_setup_routing.h"
#include "klovi/platform/notes_store.h"

namespace klovi::app {
namespace {

constexpr int kLaunchChecks = 25;
constexpr int32_t kNotRunning = -600;

// The reverse of classify: the codes chosen here must be the ones it recognises, or a decided
// consent would come out as unknown.
int32_t statusOf(platform::NotesStore::Consent consent) {
  switch (consent) {
    case platform::NotesStore::Consent::granted:
      return 0;
    case platform::NotesStore::Consent::notYetRequested:
      return -1744;
    case platform::NotesStore::Consent::denied:
      return -1743;
  }
  return kNotRunning;
}

// The consent kept in the store; when `ask`, first the user's answer to
// the question. There is no system prompt here: the explainer the user
// confirmed before the application asks is the answer, so a consent not
// yet requested becomes granted and a decided one is only read.
int32_t consentStatus(const std::string& storePath, platform::Clock& clock, bool ask) {
  // The store is opened anew for each question with two seconds to wait. A failure to open or to
  // read becomes -600, which classify reports as unknown and not as a refusal.
  auto store =
      platform::NotesStore::open(storePath, clock, clock.monotonicNow() + std::chrono::seconds(2));
  if (!store) return kNotRunning;
  auto consent = ask ? (*store)->askConsent() : (*store)->consent();
  if (!consent) return kNotRunning;
  return statusOf(*consent);
}

}  // namespace

NotesAutomationGate::Operations NotesAutomationGate::live(std::string storePath,
                                                          platform::Clock& clock,
                                                          platform::FileSystem& fs) {
  // The operations own copies of the path but hold the clock and the file system by reference, so
  // both must outlive the gate and its copies. The bundle id they are passed is ignored, as the
  // path alone picks the store.
  return {[storePath, &clock](std::string_view) { return consentStatus(storePath, clock, false); },
          [storePath, &clock](std::string_view) { return consentStatus(storePath, clock, true); },
          [storePath, &fs](std::string_view) {
            auto status = fs.stat(storePath);
            return status && status->isRegular();
          },
          [storePath, &clock](std::string_view) {
            return platform::NotesStore::open(storePath, clock,
                                              clock.monotonicNow() + std::chrono::seconds(2))
                .has_value();
          },
          [&clock](double seconds) {
            clock.sleepFor(std::chrono::duration_cast<std::chrono::nanoseconds>(
                std::chrono::duration<double>(seconds)));
          }};
}

NotesAutomationGate::NotesAutomationGate(Operations operations) : ops_(std::move(operations)) {}

NotesAutomationPermission NotesAutomationGate::classify(int32_t status) {
  switch (status) {
    case 0:
      return NotesAutomationPermission::granted();
    case -1744:
      return NotesAutomationPermission::notYetRequested();
    case -1743:
      return NotesAutomationPermission::denied();
    default:
      return NotesAutomationPermission::unknown(status);
  }
}

// Returns at once if Notes runs. Otherwise it launches once and looks up to 25 times, one
// waitStepSeconds apart. It reports nothing: when Notes never comes up, the probe or question that
// follows gives the status.
void NotesAutomationGate::launchAndWait() const {
  if (ops_.isRunning(notesBundleID)) return;
  (void)ops_.launch(notesBundleID);  // the result is not consulted: the wait tells
  for (int i = 0; i < kLaunchChecks; ++i) {
    if (ops_.isRunning(notesBundleID)) return;
    ops_.sleep(waitStepSeconds);
  }
}

NotesAutomationPermission NotesAutomationGate::check() const {
  launchAndWait();
  return classify(ops_.probe(notesBundleID));
}

// An empty result means that the question was not put, which differs from a refusal.
std::optional<NotesAutomationPermission> NotesAutomationGate::requestAccess(
    const std::function<bool()>& stillWanted) const {
  if (!stillWanted()) return std::nullopt;
  launchAndWait();
  // The wait for Notes can be long, so the caller's wish is checked again right before the user is
  // asked.
  if (!stillWanted()) return std::nullopt;
  return classify(ops_.ask(notesBundleID));
}

// Unlike check, this does not launch Notes; an empty result means that the permission was not
// looked at.
std::optional<NotesAutomationPermission> NotesAutomationGate::checkIfRunning() const {
  if (!ops_.isRunning(notesBundleID)) return std::nullopt;
  return classify(ops_.probe(notesBundleID));
}

bool NotesAutomationGate::notesIsRunning() const { return ops_.isRunning(notesBundleID); }

std::optional<NotesAccessIssue> notesAccessIssue(
    const std::optional<NotesAutomationPermission>& permission) {
  if (!permission) return std::nullopt;
  switch (permission->kind) {
    case NotesAutomationPermission::Kind::denied:
      return NotesAccessIssue::turnedOff;
    case NotesAutomationPermission::Kind::notYetRequested:
      return NotesAccessIssue::neverAsked;
    // Granted and unknown both count as no issue, so a failed probe does not tell the user that
    // access is off.
    default:
      return std::nullopt;
  }
}

std::string_view line(NotesAccessIssue issue) {
  return issue == NotesAccessIssue::turnedOff ? "Apple Notes access is turned off"
                                              : "Klovi needs access to Apple Notes";
}

std::string sentence(NotesAccessIssue issue) { return std::string(line(issue)) + "."; }

// Only a refusal has a path in the settings; a permission never asked for has to be requested
// first.
std::optional<std::string_view> settingsPath(NotesAccessIssue issue) {
  if (issue != NotesAccessIssue::turnedOff) return std::nullopt;
  return NotesSetupRouting::deniedPath;
}

}  // namespace klovi::app
