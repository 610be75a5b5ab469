// app::NotesQuickNoteSink and app::NotionQuickNoteSink: quick notes
// appended to one container, a note in Apple Notes or a page in Notion that
// collects the quick notes of one day, one week (Notion only) or of one
// pinned title. The container is made once per generation through the
// delivery router (its provisioning artifact is reused and the router
// deduplicates it); every quick note is a "quick-note" artifact of its own,
// delivered with the operation append, so each has its own receipt chain.
// A container that is gone (its append fails not_found) is replaced by the
// next generation once, and the chain the failed append left is retired as
// superseded.
//
// Threading: values; every operation runs on the caller's thread and
// blocks on Apple Notes (the gate may wait for Notes to start), on Notion
// and its rate gate, and on the cross-process delivery lock. Copies may be
// used from any thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "klovi/app/notes/notes_automation_gate.h"
#include "klovi/app/notion/app_delivery_connectors.h"
#include "klovi/app/notion/notion_selection.h"
#include "klovi/delivery/core/artifact_store.h"
#include "klovi/delivery/core/delivery_environment.h"
#include "klovi/delivery/core/delivery_error.h"
#include "klovi/delivery/core/destination_profile.h"
#include "klovi/delivery/core/note_artifact.h"
#include "klovi/delivery/notes/notes_automation.h"
#include "klovi/delivery/notion/notion_rate_gate.h"
#include "klovi/platform/services.h"
#include "klovi/platform/time_zone.h"

namespace klovi::app {

using QuickNoteInstant = std::chrono::system_clock::time_point;

// The period a periodic container covers: its key in the provisioning id
// and the container's title ("Quick notes — " + key).
struct QuickNotePeriod {
  std::string key;
  std::string title;
  friend bool operator==(const QuickNotePeriod&, const QuickNotePeriod&) = default;
};

// What one sink delivery came to. appended: the container's id (an Apple
// Notes note id or a canonical Notion page id), its title and the quick
// note's own chain; failed: the error and the chain when the router left a
// receipt for the quick note.
struct QuickNoteSinkOutcome {
  enum class Kind { appended, failed };
  Kind kind = Kind::failed;
  std::string containerId;
  std::string containerTitle;
  std::optional<std::string> chainArtifactId;
  std::optional<delivery::DeliveryError> error;  // failed only

  static QuickNoteSinkOutcome appended(std::string id, std::string title, std::string chain) {
    return {Kind::appended, std::move(id), std::move(title), std::move(chain), std::nullopt};
  }
  static QuickNoteSinkOutcome failed(delivery::DeliveryError error,
                                     std::optional<std::string> chain = std::nullopt) {
    return {Kind::failed, "", "", std::move(chain), std::move(error)};
  }
  friend bool operator==(const QuickNoteSinkOutcome&, const QuickNoteSinkOutcome&) = default;
};

class NotesQuickNoteSink {
 public:
  using Outcome = QuickNoteSinkOutcome;

  // Over the state folder `stateDir`, Notes driven through `transport` and
  // asked through `gate`; "now" is `sys.clock`, days are days in
  // `timeZone`, and `newID` names each quick note's artifact (a random
  // UUID from `sys.random` when empty). The seams of `sys` must outlive the
  // sink.
  NotesQuickNoteSink(std::string stateDir, std::shared_ptr<delivery::NotesAutomation> transport,
                     NotesAutomationGate gate, const platform::Services& sys,
                     platform::TimeZone timeZone, std::function<std::string()> newID = {});

  // Appends `entryMarkdown`, captured at `capturedAt`, to the container of
  // the Apple Notes `profile` ("append_mode" "periodic": the day's note,
  // anything else the note named by "append_note_title"). Failures without
  // a chain: the gate's answer (unknown: timeout, retryable; not yet
  // requested: permission, retryable; denied: permission), an empty title
  // (config); the provisioning's failure. With the quick note's chain when
  // the router journalled it: the append's failure (a deduplicated append is
  // a retryable conflict). Messages are sanitized.
  Outcome deliver(std::string_view entryMarkdown, QuickNoteInstant capturedAt,
                  const delivery::DestinationProfile& profile) const;
  // Acknowledges the chain as superseded by a later landing; false for an
  // empty id (the delivery store is not touched) or when the router does
  // not record it.
  bool supersede(std::string_view chainArtifactId) const;

  const delivery::DeliveryEnvironment& environment() const { return environment_; }
  const std::shared_ptr<delivery::NotesAutomation>& transport() const { return transport_; }

  // The day of `at` in `timeZone`: key "YYYY-MM-DD".
  static QuickNotePeriod period(QuickNoteInstant at, const platform::TimeZone& timeZone);
  // "KLOVIPERIOD_<profile>_<period key>" with a period key, else
  // "KLOVIPINNED_<profile>_<title digest>"; "_g<n>" from generation 2 on;
  // cut to 128 characters with the generation suffix kept.
  static std::string provisioningId(std::string_view profileId,
                                    const std::optional<std::string>& periodKey,
                                    std::string_view title, int64_t generation);
  // Every character outside [A-Za-z0-9.-] becomes "-"; empty becomes "x".
  static std::string sanitize(std::string_view text);

 private:
  delivery::DestinationRouter router() const;

  delivery::DeliveryEnvironment environment_;
  std::shared_ptr<delivery::NotesAutomation> transport_;
  NotesAutomationGate gate_;
  const platform::Services* sys_;
  platform::TimeZone timeZone_;
  std::function<std::string()> newID_;
  // The Notion connector of the connector list needs a gate; Notes
  // deliveries never reach it.
  std::shared_ptr<delivery::NotionRateGate> unusedNotionGate_;
};

class NotionQuickNoteSink {
 public:
  using Outcome = QuickNoteSinkOutcome;
  // daily ("periodic"), weekly ("weekly"), pinned ("note"): one
  // definition shared with the Notion destination setup.
  using Placement = NotionQuickNotePlacement;
  using Connection = AppDeliveryConnectors::NotionConnection;
  using ConnectionFor = std::function<std::optional<Connection>(const std::optional<std::string>&)>;

  // `isEnabled` says whether Notion quick notes may be sent; `connection`
  // gives the connection of a credential reference; requests honour
  // `rateGate`. The seams of `sys` and `rateGate` must outlive the sink.
  NotionQuickNoteSink(std::string stateDir, std::function<bool()> isEnabled,
                      ConnectionFor connection, const platform::Services& sys,
                      delivery::NotionRateGate& rateGate, platform::TimeZone timeZone,
                      std::function<std::string()> newID = {});

  // Appends the entry to the Notion `profile`'s container page. Failures
  // before any delivery (config unless said): not enabled; not a Notion
  // profile; no connection (auth); a pinned title the title rule refuses.
  // Then the rate gate's refusal; the provisioning's failure or a receipt
  // without a Notion page id; the append's failure with its chain.
  Outcome deliver(std::string_view entryMarkdown, QuickNoteInstant capturedAt,
                  const delivery::DestinationProfile& profile) const;

  // The placement an "append_mode" names; none and unknown texts are daily.
  static Placement placement(const std::optional<std::string>& appendMode);
  // The container period of a daily ("YYYY-MM-DD") or weekly (ISO 8601
  // week-based "YYYY-Www") placement; none for pinned.
  static std::optional<QuickNotePeriod> period(Placement placement, QuickNoteInstant at,
                                               const platform::TimeZone& timeZone);

 private:
  delivery::DeliveryEnvironment environment_;
  std::function<bool()> isEnabled_;
  ConnectionFor connection_;
  const platform::Services* sys_;
  delivery::NotionRateGate* rateGate_;
  platform::TimeZone timeZone_;
  std::function<std::string()> newID_;
};

}  // namespace klovi::app
