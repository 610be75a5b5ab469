// Small values shared by the connector and router tests.
#pragma once

#include <string>

#include "klovi/delivery/core/destination_profile.h"
#include "klovi/delivery/core/note_artifact.h"

namespace klovi::delivery::testing {

// Only id and markdown vary, which keeps artifacts comparable between tests. The sections are left
// at their defaults for a test to fill.
inline NoteArtifact makeArtifact(std::string id, std::string markdown = "# Standup\n\nNotes.\n") {
  NoteArtifact a;
  a.artifactId = std::move(id);
  a.kind = ArtifactKind::meeting;
  a.createdAt = 1'700'000'000;
  a.title = "Standup";
  a.content.markdown = std::move(markdown);
  return a;
}

// The id is copied into profileId before it is moved into displayName; the reverse order would
// read a moved-from string.
inline DestinationProfile makeProfile(std::string id,
                                      ConnectorType connector = ConnectorType::fake) {
  DestinationProfile p;
  p.profileId = id;
  p.connector = connector;
  p.displayName = std::move(id);
  p.config.emplace("folder_path", JSONValue::string("/notes"));
  return p;
}

}  // namespace klovi::delivery::testing
