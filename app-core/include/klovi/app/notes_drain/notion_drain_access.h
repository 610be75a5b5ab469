// app::NotionDrainAccess: everything the notes drain needs of Notion beside
// the connector itself: whether Notion chains are drained at all, the live
// connection of the workspace a profile names, whether that connection can
// be used now, the pause Notion imposed on all sends, and the clock.
//
// live() is what the application uses: over the application's Notion
// services it builds each workspace's live connection and answers
// readiness from the stored connection; without them (a process that has
// no secret store or session) there is no connection and every workspace
// reads notConnected. The switch comes from the user defaults. Tests fill
// the fields themselves or hand in services over a loopback Notion.
//
// Threading: a record of functions; each may be called from any thread as
// long as what it captures allows it.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>

#include "klovi/app/notes_drain/notes_drain_records.h"
#include "klovi/app/notion/app_delivery_connectors.h"
#include "klovi/delivery/notion/notion_rate_gate.h"
#include "klovi/platform/clock.h"
#include "klovi/platform/file_system.h"

namespace klovi::app {

struct NotionDrainAccess {
  using Instant = std::chrono::system_clock::time_point;
  using CredentialRef = std::optional<std::string>;

  // The prefix of the credential reference of a Notion workspace, followed
  // by the workspace's canonical Notion id.
  static constexpr std::string_view kCredentialPrefix = "com.brenlow.klovi.notion.";

  std::function<bool()> isEnabled;
  std::function<std::optional<NotionConnection>(const CredentialRef&)> connection;
  std::function<NotesDrainReadiness(const CredentialRef&)> readiness;
  // The application's one gate of the process; null when there is no
  // Notion connection to pace. Requires: outlives every driver that holds
  // this access.
  delivery::NotionRateGate* rateGate = nullptr;
  std::function<Instant()> now;

  // The application's access: the switch "klovi.flag.notionDestination" of
  // the user defaults at `defaultsPath` (absent reads as off);
  // AppDeliveryConnectors::NotionConnection::live over `notion` for a
  // connection; readiness from the workspace's stored connection (ready,
  // notConnected, or unavailable when the secret store cannot be read;
  // notConnected for a reference that names no workspace and while the
  // switch is off); the rate gate of `notion`'s session, and `clock`'s
  // time. Without `notion`: no connection, notConnected for every
  // reference, and no gate. `fs`, `clock` and `notion` (when given) must
  // outlive the value.
  static NotionDrainAccess live(platform::FileSystem& fs, std::string defaultsPath,
                                platform::Clock& clock,
                                const AppDeliveryConnectors::NotionServices* notion = nullptr);
};

}  // namespace klovi::app
