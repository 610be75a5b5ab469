// DeliveryConnectors: the one list of destination connectors that every
// program that delivers routes over (the application, klovi-engine, the
// klovi command), built from what the program has: its seams and state
// folder, and, in the application only, live Apple Notes access and a live
// Notion connection.
//
// What a program lacks becomes the hand-off form: the Apple Notes connector
// over the hand-off automation, the Notion connector over the hand-off
// transport and credentials. Every connector type is then still served, and
// its deliveries end failed, retryable and owed to the application
// (isHandoff()), after the profile is checked.
//
// Threading: pure assembly; any thread. The list may be shared as the
// connectors allow.
#pragma once

#include <memory>
#include <vector>

#include "klovi/delivery/core/delivery_environment.h"
#include "klovi/delivery/core/delivery_receipt.h"
#include "klovi/delivery/core/destination_connector.h"
#include "klovi/delivery/notes/notes_automation.h"
#include "klovi/delivery/notion/notion_rate_gate.h"
#include "klovi/delivery/notion/notion_transport.h"
#include "klovi/platform/clock.h"
#include "klovi/platform/environment.h"
#include "klovi/platform/file_system.h"
#include "klovi/platform/random.h"
#include "klovi/platform/services.h"

namespace klovi::delivery {

class DeliveryConnectors {
 public:
  DeliveryConnectors() = delete;

  using List = std::vector<std::shared_ptr<DestinationConnector>>;

  // A live Notion connection. The connector sends over it only when the
  // transport, the credentials and the rate gate are all there; a
  // connection missing any of them gives the hand-off form.
  struct Notion {
    std::shared_ptr<NotionTransport> transport;
    std::shared_ptr<NotionCredentials> credentials;
    NotionRateGate* rateGate = nullptr;
    // What the live connector's targeted updates time themselves by; none:
    // the connector refuses targeted updates before sending.
    platform::Clock* uptimeClock = nullptr;
  };

  // What the list is built from. The defaults are every process's but the
  // application's: both hand-off forms. A caller copies them and sets what
  // it has.
  struct Params {
    // The seams of `services` (its files, environment and random).
    Params(const platform::Services& services, DeliveryEnvironment paths)
        : Params(services.fs, services.env, services.random, std::move(paths)) {}
    Params(platform::FileSystem& fs, platform::Environment& env, platform::Random& random,
           DeliveryEnvironment paths)
        : fs(fs), env(env), random(random), paths(std::move(paths)) {}

    platform::FileSystem& fs;
    platform::Environment& env;
    // Names the Notion send fence's replacement file.
    platform::Random& random;
    // The state folder of the Notes mutation fence and the Notion send fence.
    DeliveryEnvironment paths;
    // Live Notes access; null: the hand-off automation.
    std::shared_ptr<NotesAutomation> notes;
    Notion notion;
  };

  // Always four connectors, one per connector type, in this order:
  // Obsidian, Markdown folder, Apple Notes over `params.notes` (null: the
  // hand-off automation) with the state folder's mutation fence, and
  // Notion over `params.notion` (incomplete: the hand-off form) with the
  // state folder's send fence. Touches no file. The seams, the rate gate
  // and the uptime clock must outlive the connectors.
  static List make(const Params& params);

  // Whether `receipt` is a failed attempt that a hand-off form left to the
  // application: failed, retryable, fallback "klovi_app".
  static bool isHandoff(const DeliveryReceipt& receipt);
};

}  // namespace klovi::delivery
