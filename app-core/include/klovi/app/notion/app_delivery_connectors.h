// app::AppDeliveryConnectors: the one list of destination connectors that
// every delivery the application makes itself is routed over (the notes
// drain and its recoveries, the in-place re-summarize of Apple Notes and
// Notion), and the assembly of a live Notion connection for a destination
// profile's credential reference.
//
// Missing pieces become the hand-off forms, so a path without the Notes
// automation or a Notion connection still routes every connector type; its
// Apple Notes or Notion deliveries then end in the hand-off outcome and
// wait for a process that can make them.
//
// Threading: pure assembly; any thread. The shared objects the pieces
// stand on (the live session, the renewal coordinator, the rate gate, the
// secret store) carry their own locking.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "klovi/app/notion/http_client_factory.h"
#include "klovi/app/notion/notion_connection_credentials.h"
#include "klovi/app/notion/notion_helper_client.h"
#include "klovi/app/notion/notion_live_session.h"
#include "klovi/app/notion/notion_refresh_coordinator.h"
#include "klovi/delivery/core/delivery_router.h"
#include "klovi/delivery/core/destination_connector.h"
#include "klovi/delivery/notes/notes_automation.h"
#include "klovi/delivery/notion/notion_rate_gate.h"
#include "klovi/delivery/notion/notion_transport.h"
#include "klovi/platform/sec_item_api.h"
#include "klovi/platform/services.h"

namespace klovi::app {

class AppDeliveryConnectors {
 public:
  AppDeliveryConnectors() = delete;

  using Connectors = std::vector<std::shared_ptr<delivery::DestinationConnector>>;

  // The application's Notion objects, each made once and owned by the
  // application for the whole process. Every reference must outlive every
  // connection built over it; the functions must be callable from any
  // thread.
  struct NotionServices {
    // The Notion destination switch, read afresh at every use.
    std::function<bool()> isEnabled;
    // The item functions of the user's secret store, and the one write lock
    // of every token store over it.
    platform::SecItemAPI secItems;
    std::mutex& tokenWriteLock;
    NotionLiveSession& session;
    NotionRefreshCoordinator& coordinator;
    // The deadline transport's waits.
    platform::Clock& clock;
    // A fresh HTTP client per sign-in relay exchange.
    HttpClientFactory makeRelayClient;
    // The relay the renewal client talks to; only an https base gives one.
    std::string relayBaseURL = std::string(NotionHelperClient::productionBaseURL);
  };

  // What the Notion connector needs of a connected workspace.
  struct NotionConnection {
    std::shared_ptr<delivery::NotionTransport> transport;
    std::shared_ptr<delivery::NotionCredentials> credentials;

    // The live connection a profile's `credentialRef` names: the gated
    // deadline transport over the application's session, and the
    // workspace's credentials over the secret store with the renewal
    // client (none unless the switch is on and the relay base is https).
    // None while the switch is off, for no reference, and for one that is
    // not the Notion prefix followed by a canonical workspace id. Touches
    // neither the secret store nor the network.
    static std::optional<NotionConnection> live(const std::optional<std::string>& credentialRef,
                                                const NotionServices& services);
  };

  // Always four connectors, in this order: Obsidian, Markdown folder, Apple
  // Notes over `notesTransport` (null: the hand-off automation) with the
  // state folder's mutation fence, and Notion over `notion` (none, or one
  // missing a part: the hand-off transport and credentials) with the
  // state folder's send fence and `rateGate`. The seams of `sys` and
  // `rateGate` must outlive the connectors.
  static Connectors all(std::shared_ptr<delivery::NotesAutomation> notesTransport,
                        const std::optional<NotionConnection>& notion, const std::string& stateDir,
                        const platform::Services& sys, delivery::NotionRateGate& rateGate);

  // The delivery router of the state folder over `connectors`, as every
  // in-application delivery runs it: the folder's artifact and receipt
  // stores, its delivery lock, dates in the system's time zone, and
  // receipt ids from `receiptIdFactory` (empty: the router's own). The
  // seams of `sys` must outlive the router.
  static delivery::DestinationRouter router(const std::string& stateDir, Connectors connectors,
                                            const platform::Services& sys,
                                            std::function<std::string()> receiptIdFactory = {});

  // The workspace's credentials without a renewal client, for asking
  // whether a usable connection is stored; none for a reference live()
  // refuses (the switch aside).
  static std::shared_ptr<NotionConnectionCredentials> storedCredentials(
      const std::optional<std::string>& credentialRef, const NotionServices& services);
};

// A Notion transport with the credentials it needs, as the connector takes
// them.
using NotionConnection = AppDeliveryConnectors::NotionConnection;

}  // namespace klovi::app
