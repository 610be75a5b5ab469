// app::NotionDrainAccess: everything the notes drain needs of Notion beside
// the connector itself: whether Notion chains are drained at all, the live
// connection of the workspace a profile names, whether that connection can
// be used now, the pause Notion imposed on all sends, and the clock.
//
// live() is what the application uses. This build has no Notion sign-in:
// no workspace connection is stored anywhere, so live() gives no
// connection and answers every readiness question notConnected; the
// switch still comes from the user defaults. Tests fill the fields
// themselves (a loopback Notion, a gate of their own).
//
// Threading: a record of functions; each may be called from any thread as
// long as what it captures allows it.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>

#include "klovi/app/history/notion_resummarize.h"
#include "klovi/app/notes_drain_records.h"
#include "klovi/delivery/notion_rate_gate.h"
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
  // Requires: outlives every driver that holds this access.
  delivery::NotionRateGate* rateGate = nullptr;
  std::function<Instant()> now;

  // The application's access: the switch "klovi.flag.notionDestination" of
  // the user defaults at `defaultsPath` (absent reads as off), no
  // connection, readiness notConnected for every reference,
  // NotionRateGate::shared(), and `clock`'s time. `fs` and `clock` must
  // outlive the value.
  static NotionDrainAccess live(platform::FileSystem& fs, std::string defaultsPath,
                                platform::Clock& clock);
};

}  // namespace klovi::app
