// app::AppleNotesResummarize: writes a new summary into a note delivered to
// Apple Notes, in place, through the Apple Notes connector's targeted
// update: the summary block of the recording is spliced in the note's body
// (compare-and-set on the note), the rest of the note stays as it is, and
// the change is journalled as a delivery receipt under the delivery lock.
// prepare() checks first, changing nothing, that the update could start.
//
// Threading: a record of services; both operations block (Notes
// automation, the delivery lock) and belong on a worker thread.
#pragma once

#include <chrono>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "klovi/app/env/app_environment.h"
#include "klovi/app/history/in_place_resummarize_outcome.h"
#include "klovi/app/history/resummarize_target.h"
#include "klovi/app/notes/apple_event_executor.h"
#include "klovi/app/notes/notes_automation_gate.h"
#include "klovi/delivery/core/destination_profile.h"
#include "klovi/delivery/core/note_artifact.h"
#include "klovi/delivery/notes/notes_automation.h"
#include "klovi/library/env_file_reader.h"
#include "klovi/platform/services.h"

namespace klovi::app {

class AppleNotesResummarize {
 public:
  using Instant = std::chrono::system_clock::time_point;

  struct Refusal {
    std::string reason;
    friend bool operator==(const Refusal&, const Refusal&) = default;
  };
  struct Prepared {
    delivery::NoteArtifact artifact;
    delivery::DestinationProfile profile;
  };

  // The Automation permission for Notes, asked quietly (never prompting).
  using Gate = std::function<NotesAutomationPermission()>;
  // The Notes automation one update writes through; none when Notes
  // cannot be reached from here.
  using Transport = std::function<std::shared_ptr<delivery::NotesAutomation>()>;

  // Without Notes: no transport, and a gate that answers unknown(-1) (no
  // Notes to ask), so every update is refused. `clock` is `sys.clock`;
  // `receiptIdFactory` gives UUIDs of `sys.random`. Refused settings-file
  // keys go to `refusals`. Requires: the seams of `sys` and `refusals`
  // outlive the object.
  AppleNotesResummarize(AppEnvironment env, std::map<std::string, std::string> processEnv,
                        const platform::Services& sys, library::RefusalLog& refusals);
  // The live form: `gate` asked quietly, each update written through a
  // Notes automation over `executor` (the application's one
  // klovi-notes-helper).
  AppleNotesResummarize(AppEnvironment env, std::map<std::string, std::string> processEnv,
                        const platform::Services& sys, library::RefusalLog& refusals,
                        NotesAutomationGate gate, std::shared_ptr<AppleEventExecutor> executor);

  AppEnvironment env;
  std::map<std::string, std::string> processEnv;
  Gate gate;
  Transport notesTransport;
  std::function<Instant()> clock;
  std::function<std::string()> receiptIdFactory;

  // Why an update cannot be attempted, or none when it may be. Reads only;
  // nothing is sent to Notes but the quiet permission question.
  std::optional<std::string> preflight(const AppleNotesResummarizeTarget& target,
                                       const std::optional<std::string>& audioPath) const;
  [[nodiscard]] std::expected<Prepared, Refusal> prepare(
      const AppleNotesResummarizeTarget& target, const std::optional<std::string>& audioPath) const;
  InPlaceResummarizeOutcome update(const AppleNotesResummarizeTarget& target,
                                   const std::optional<std::string>& audioPath,
                                   const std::string& summary) const;

 private:
  platform::Services sys_;
  library::RefusalLog& refusals_;
};

}  // namespace klovi::app
