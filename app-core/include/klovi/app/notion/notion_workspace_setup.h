// app::NotionWorkspaceSetup: what the Notion destination setup asks of the
// Notion API right after a sign-in: the page under which meeting notes
// live (discover()) and the "Meetings" table they are delivered into
// (table(), written in notion_meetings_table.cpp). Its requests travel over
// the same transport as deliveries, so they are paced and counted with
// them; on top of that every request honours the shared rate gate, renews
// a rejected token once, and any trouble is reduced to one of four
// failures the setup screens can explain.
//
// The table is reused before it is made: one a destination profile
// recorded for the page, else a usable "Meetings" table already under the
// page; only when neither exists is one created. Connecting the same page
// again therefore never makes a second table.
//
// Threading: a plain value; every operation blocks its thread until its
// requests are done (each up to 20 s), so callers keep them off the main
// thread. The transport, credentials and rate gate are shared with the
// deliveries of the process and carry their own locking.
#pragma once

#include <chrono>
#include <cstddef>
#include <expected>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "klovi/app/notion/app_delivery_connectors.h"
#include "klovi/delivery/core/destination_profile.h"
#include "klovi/delivery/notion/notion_rate_gate.h"
#include "klovi/delivery/notion/notion_transport.h"
#include "klovi/json/json_value.h"
#include "klovi/platform/clock.h"

namespace klovi::app {

class NotionWorkspaceSetup {
 public:
  // A page notes may live under: its canonical id and a display title that
  // is never empty.
  struct Page {
    std::string id;
    std::string title;
    friend bool operator==(const Page&, const Page&) = default;
    friend std::ostream& operator<<(std::ostream& out, const Page& page) {
      return out << "Page(" << page.id << ", \"" << page.title << "\")";
    }
  };

  enum class Failure {
    notConnected,  // no token, or Notion rejected it and a renewal did not help
    noPages,       // the workspace shares no page with the connection
    rateLimited,   // the shared gate is closed, or Notion answered 429
    unavailable,   // no answer, an unexpected status or answer, endless paging
  };

  // One page to use, or several for the user to choose from, in the order
  // Notion's search listed them.
  struct Discovery {
    enum class Kind { page, choose };
    Kind kind = Kind::page;
    std::vector<Page> pages;  // one for page

    friend bool operator==(const Discovery&, const Discovery&) = default;
    friend std::ostream& operator<<(std::ostream& out, const Discovery& discovery);
  };

  // An answer Notion gave: its status and body, whatever the status.
  struct Answer {
    int status = 0;
    std::string body;
  };

  // The most requests one operation pages through a listing.
  static constexpr int maxListings = 20;
  // The deadline of each request, in seconds.
  static constexpr double requestDeadlineSeconds = 20;
  // The title the table is made with and found by.
  static constexpr std::string_view tableTitle = "Meetings";

  // `rateGate` and `clock` (wall time) must outlive the value and its
  // copies.
  NotionWorkspaceSetup(std::string workspaceID,
                       std::shared_ptr<delivery::NotionTransport> transport,
                       std::shared_ptr<delivery::NotionCredentials> credentials,
                       delivery::NotionRateGate& rateGate, platform::Clock& clock);

  // The setup of a connected workspace over the application's live Notion
  // connection (AppDeliveryConnectors::NotionConnection::live for the
  // workspace's credential reference). None for an id that is not a Notion
  // id and whenever live() answers none (the switch off among them).
  // Touches neither the secret store nor the network.
  static std::optional<NotionWorkspaceSetup> live(
      std::string_view workspaceID, const AppDeliveryConnectors::NotionServices& services,
      delivery::NotionRateGate& rateGate);

  const std::string& workspaceID() const { return workspaceID_; }

  // The page to use: the page Notion duplicated from the connection's
  // template at sign-in (`templateID`) when it exists and is not trashed,
  // else the workspace's shared top-level pages: one gives page, several
  // choose, none noPages.
  [[nodiscard]] std::expected<Discovery, Failure> discover(
      const std::optional<std::string>& templateID) const;

  // The canonical id of the "Meetings" data source under `page`: one that
  // a Notion profile of this workspace in `existing` recorded for the page
  // and that is still usable, else a usable one under the page, else a
  // new table (title "Name", text "Klovi ID", date "Date"). A table is
  // never created because an answer about the page's own tables could not
  // be read: that is unavailable.
  [[nodiscard]] std::expected<std::string, Failure> table(
      const Page& page, const std::vector<delivery::DestinationProfile>& existing) const;

  // One request through the gate, the token and one renewal. `body` is
  // written with sorted keys. rateLimited without sending while the gate
  // is closed; notConnected without a token or when Notion keeps
  // rejecting it; a 429 closes the gate for its Retry-After; every other
  // status is an answer for the caller to judge.
  [[nodiscard]] std::expected<Answer, Failure> send(
      delivery::NotionHTTPRequest::Method method, std::string path,
      const std::optional<json::JSONValue::Object>& body = std::nullopt) const;

  // The page of that id: none when Notion answers 404 or it is trashed.
  [[nodiscard]] std::expected<std::optional<Page>, Failure> fetchPage(std::string_view id) const;
  // The shared pages whose parent is not itself shared, in search order.
  [[nodiscard]] std::expected<std::vector<Page>, Failure> sharedRoots() const;
  // The first usable "Meetings" data source among the page's child
  // databases, or none.
  [[nodiscard]] std::expected<std::optional<std::string>, Failure> tableAlreadyIn(
      std::string_view pageID) const;
  // Creates the "Meetings" table under the page; its data source's id.
  [[nodiscard]] std::expected<std::string, Failure> createTable(std::string_view pageID) const;

  // A page object as offered: none unless it is a page, not trashed, with
  // a Notion id. The title is the first title property's text, made safe
  // for display, cut to 80 scalars and trimmed; "Untitled" when empty.
  static std::optional<Page> page(const json::JSONValue::Object& object);
  // Whether "in_trash" or "archived" is true.
  static bool isTrashed(const json::JSONValue::Object& object);
  // Whether a data source object is untrashed, parented by `pageID` and
  // has the three properties of the table with their types.
  static bool isUsableTable(const json::JSONValue::Object& object, std::string_view pageID);
  // `text` percent-encoded for a URL query (RFC 3986 unreserved kept).
  static std::string queryEncoded(std::string_view text);

 private:
  std::string workspaceID_;
  std::shared_ptr<delivery::NotionTransport> transport_;
  std::shared_ptr<delivery::NotionCredentials> credentials_;
  delivery::NotionRateGate* rateGate_;
  platform::Clock* clock_;
};

std::ostream& operator<<(std::ostream& out, NotionWorkspaceSetup::Failure failure);

}  // namespace klovi::app
