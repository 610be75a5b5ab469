// Values shared by the Markdown folder and Obsidian connector tests: a
// delivery context at a fixed instant with scripted tokens, notes, and
// profiles pointing at real folders.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <utility>

#include "klovi/delivery/core/delivery_context.h"
#include "klovi/delivery/core/delivery_request.h"
#include "klovi/delivery/core/destination_profile.h"
#include "klovi/delivery/core/note_artifact.h"
#include "klovi/platform/clock.h"
#include "klovi/platform/time_zone.h"

namespace klovi::delivery::testing {

// 2026-03-07 09:05:00 UTC.
inline constexpr int64_t kMarch7At0905 = 1'772'874'300;
// 2026-03-05 14:07:09 UTC.
inline constexpr int64_t kMarch5At140709 = 1'772'719'629;

// A context at `seconds` in UTC whose tokens are "tok1", "tok2", ...
inline DeliveryContext contextAt(int64_t seconds) {
  auto counter = std::make_shared<int>(0);
  return DeliveryContext{platform::fromUnixSeconds(seconds), platform::TimeZone::utc(),
                         [counter] { return "tok" + std::to_string(++*counter); }};
}

inline NoteArtifact note(std::string title, std::string markdown) {
  NoteArtifact a;
  a.artifactId = "A1";
  a.kind = ArtifactKind::meeting;
  a.createdAt = kMarch7At0905;
  a.title = std::move(title);
  a.content.markdown = std::move(markdown);
  return a;
}

// A quick-note artifact captured at `capturedAt` whose text is one entry.
inline NoteArtifact quickNote(std::string entry, int64_t capturedAt = kMarch7At0905) {
  NoteArtifact a = note("Quick note", std::move(entry));
  a.kind = ArtifactKind::quickNote;
  a.capturedAt = capturedAt;
  return a;
}

inline DestinationProfile profileWith(ConnectorType connector, JSONValue::Object config,
                                      std::string id = "P1") {
  DestinationProfile p;
  p.profileId = id;
  p.connector = connector;
  p.displayName = std::move(id);
  p.config = std::move(config);
  return p;
}

inline DeliveryRequest request(DeliveryOperation operation, TargetHint hint = {}) {
  DeliveryRequest r;
  r.operation = operation;
  r.targetHint = std::move(hint);
  return r;
}

inline TargetHint notePathHint(std::string path) {
  TargetHint hint;
  hint.notePath = std::move(path);
  return hint;
}

}  // namespace klovi::delivery::testing
