// app::NotionResummarize: writes a new summary into a page delivered to
// Notion, in place: the saved artifact, the Notion destination and the
// connection are checked first (prepare); the summary then goes through the
// ordinary delivery router as a targeted update of the page, journalled
// under the delivery lock like any delivery; last the superseded old
// summary blocks are deleted. Until the new blocks have landed the page
// keeps its old summary.
//
// Threading: a record of services; update() and prepare() block (a rate
// pause of up to 30 s, the delivery lock, network requests) and belong on a
// worker thread. Any number of threads may call at once; exclusion of two
// rewrites of one page is the caller's claim on ResummarizeGuard.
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
#include "klovi/app/notion/app_delivery_connectors.h"
#include "klovi/delivery/core/destination_profile.h"
#include "klovi/delivery/core/note_artifact.h"
#include "klovi/delivery/notion/notion_rate_gate.h"
#include "klovi/delivery/notion/notion_transport.h"
#include "klovi/library/env_file_reader.h"
#include "klovi/platform/services.h"

namespace klovi::app {

class NotionResummarize {
 public:
  using Instant = std::chrono::system_clock::time_point;

  struct Refusal {
    std::string reason;
    friend bool operator==(const Refusal&, const Refusal&) = default;
  };
  struct Prepared {
    delivery::NoteArtifact artifact;
    delivery::DestinationProfile profile;
    NotionConnection connection;
  };

  // `isEnabled` reads the Notion destination switch of the user defaults
  // under env.home; `connection` is the live connection over `notion` (none
  // without it); `rateGate` is the gate of `notion`'s session (null without
  // it); `clock` is `sys.clock`; `receiptIdFactory` gives UUIDs of
  // `sys.random`; refused settings-file keys go to `refusals`. Requires: the
  // seams of `sys`, `refusals` and `notion` (when given) outlive the object.
  NotionResummarize(AppEnvironment env, std::map<std::string, std::string> processEnv,
                    const platform::Services& sys, library::RefusalLog& refusals,
                    const AppDeliveryConnectors::NotionServices* notion = nullptr);

  AppEnvironment env;
  std::map<std::string, std::string> processEnv;
  std::function<bool()> isEnabled;
  std::function<std::optional<NotionConnection>(const std::optional<std::string>&)> connection;
  // The application's one gate of the process, which the connection's
  // requests honour; null: a gate of the update's own. Requires: outlives
  // the object.
  delivery::NotionRateGate* rateGate = nullptr;
  std::function<Instant()> clock;
  std::function<std::string()> receiptIdFactory;

  // Checks, changing nothing, that an update could start.
  [[nodiscard]] std::expected<Prepared, Refusal> prepare(
      const NotionResummarizeTarget& target, const std::optional<std::string>& audioPath) const;
  // prepare's refusal reason, or none.
  std::optional<std::string> preflight(const NotionResummarizeTarget& target,
                                       const std::optional<std::string>& audioPath) const;
  // Replaces the page's summary with `summary` (Markdown).
  InPlaceResummarizeOutcome update(const NotionResummarizeTarget& target,
                                   const std::optional<std::string>& audioPath,
                                   const std::string& summary) const;

 private:
  platform::Services sys_;
  library::RefusalLog& refusals_;
};

}  // namespace klovi::app
