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

#include "klovi/app/app_environment.h"
#include "klovi/app/history/in_place_resummarize_outcome.h"
#include "klovi/app/history/resummarize_target.h"
#include "klovi/delivery/destination_profile.h"
#include "klovi/delivery/note_artifact.h"
#include "klovi/delivery/notes_automation.h"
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

  // Access and automation: granted or not, asked of Notes before a write.
  using Gate = std::function<bool()>;

  // `notesTransport` is none: no Notes automation is reachable, and
  // prepare refuses. `gate` answers granted; `clock` is `sys.clock`;
  // `receiptIdFactory` gives UUIDs of `sys.random`. The seams of `sys`
  // must outlive the object.
  AppleNotesResummarize(AppEnvironment env, std::map<std::string, std::string> processEnv,
                        const platform::Services& sys);

  AppEnvironment env;
  std::map<std::string, std::string> processEnv;
  Gate gate;
  std::shared_ptr<delivery::NotesAutomation> notesTransport;
  std::function<Instant()> clock;
  std::function<std::string()> receiptIdFactory;

  std::expected<Prepared, Refusal> prepare(const AppleNotesResummarizeTarget& target,
                                           const std::optional<std::string>& audioPath) const;
  InPlaceResummarizeOutcome update(const AppleNotesResummarizeTarget& target,
                                   const std::optional<std::string>& audioPath,
                                   const std::string& summary) const;

 private:
  platform::Services sys_;
};

}  // namespace klovi::app
