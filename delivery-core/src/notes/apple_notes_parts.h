// What the Apple Notes connector's source files share: the chain one
// attempt writes for, the external reference of a note and the texts of
// the failures more than one operation reports.
#pragma once

#include <string>

#include "klovi/delivery/notes/apple_notes_connector.h"

namespace klovi::delivery {

struct AppleNotesConnector::Chain {
  NoteArtifact artifact;  // the dated form of the artifact delivered
  std::string profileId;
  std::string marker;  // the block's ownership link target
  std::string digest;  // settled digest of the block as written
};

namespace apple_notes {

// The receipt's external reference of `note`; "shared" when the note, or
// with `folderShared` the folder, is shared.
JSONValue::Object externalRef(const NotesNoteRef& note, bool folderShared);

DeliveryOutcome failed(DeliveryErrorClass errorClass, std::string_view message, bool retryable);

// The note an append names: the request's note path, else the profile's
// append_note_id.
std::optional<std::string> requestedAppendNote(const DeliveryRequest& request,
                                               const AppleNotesConnector::Config& config);

// Marker present but block content different (create and append).
inline constexpr std::string_view kPartialCopy =
    "this delivery's marker is in the Apple Notes note but its content does not match what was "
    "written; the note may hold a partial copy \u2014 check it, then `klovi delivery ack` if it "
    "is complete or re-deliver with --force if it is not";

}  // namespace apple_notes
}  // namespace klovi::delivery
