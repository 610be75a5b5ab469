/*
 * Puts one quick note on a Notion page with two router deliveries: the first provisions the page
 * for the note's day, week or pinned title, and the second appends the entry to the page id found
 * in the first receipt. The period helpers turn the capture time into the key and title that, with
 * the profile id and a generation number, identify the page. When the append reports that the page
 * is gone, delivery moves to the next generation once and tries again. Failures come back as an
 * Outcome with a DeliveryError.
 */
#include <cstdio>
#include <vector>

#include "destinations/quick_note_sinks_container.h"
#include "klovi/app/destinations/quick_note_sinks.h"
#include "klovi/app/notes_drain/router_notes_drain_driver.h"
#include "klovi/app/onboarding/destination_rules.h"
#include "klovi/delivery/core/notion_id.h"
#include "klovi/delivery/notion/notion_connector.h"
#include "klovi/platform/calendar.h"

namespace klovi::app {

namespace {

namespace container = quick_note_container;
using delivery::DeliveryError;
using delivery::DeliveryErrorClass;

std::string trimWhite(std::string_view text) {
  constexpr std::string_view kWhite = " \t\n\r\f\v";
  const size_t first = text.find_first_not_of(kWhite);
  if (first == std::string_view::npos) return "";
  const size_t last = text.find_last_not_of(kWhite);
  return std::string(text.substr(first, last - first + 1));
}

bool isLeap(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

// The ISO weeks of `year`: 53 when it starts on a Thursday, or on a
// Wednesday in a leap year.
int isoWeeksIn(int year) {
  // Gives the weekday of 31 December of y, with Sunday as 0. For 2020 the sum is 2020 + 505 - 20 +
  // 5 = 2510, and 2510 % 7 = 4, a Thursday, so 2020 has 53 weeks. The test on year - 1 for 3
  // (Wednesday) catches years that begin on a Thursday.
  const auto p = [](int y) { return (y + y / 4 - y / 100 + y / 400) % 7; };
  return 52 + ((p(year) == 4 || p(year - 1) == 3) ? 1 : 0);
}

// The ISO 8601 week-based year and week of a Gregorian day whose weekday
// is given as 1 = Sunday ... 7 = Saturday.
std::pair<int, int> isoWeek(int year, int month, int day, int weekday) {
  static constexpr int kBefore[] = {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334};
  const int ordinal = kBefore[month - 1] + day + (month > 2 && isLeap(year) ? 1 : 0);
  const int isoWeekday = (weekday + 5) % 7 + 1;  // Monday 1 ... Sunday 7
  // Days near New Year can belong to the neighbouring year. Friday 1 January 2021 has ordinal 1
  // and ISO weekday 5, so (1 - 5 + 10) / 7 = 0 and the answer is week 53 of 2020. Tuesday 31
  // December 2024 gives (366 - 2 + 10) / 7 = 53, but 2024 has 52 weeks, so it is week 1 of 2025.
  const int week = (ordinal - isoWeekday + 10) / 7;
  if (week < 1) return {year - 1, isoWeeksIn(year - 1)};
  if (week > isoWeeksIn(year)) return {year + 1, 1};
  return {year, week};
}

}  // namespace

NotionQuickNoteSink::NotionQuickNoteSink(std::string stateDir, std::function<bool()> isEnabled,
                                         ConnectionFor connection, const platform::Services& sys,
                                         delivery::NotionRateGate& rateGate,
                                         platform::TimeZone timeZone,
                                         std::function<std::string()> newID)
    : environment_(std::move(stateDir)),
      isEnabled_(std::move(isEnabled)),
      connection_(std::move(connection)),
      sys_(&sys),
      rateGate_(&rateGate),
      timeZone_(std::move(timeZone)),
      newID_(std::move(newID)) {
  // Without a supplied generator, entry ids are random UUIDs. The lambda holds sys by reference,
  // and sys_ and rateGate_ are plain pointers, so the services and the gate must outlive this sink
  // and its copies.
  if (!newID_) newID_ = [&sys] { return sys.random.uuid(); };
}

NotionQuickNoteSink::Placement NotionQuickNoteSink::placement(
    const std::optional<std::string>& appendMode) {
  if (!appendMode) return Placement::daily;
  // A mode that is missing or doesn't parse falls back to daily.
  return parsePlacement(*appendMode).value_or(Placement::daily);
}

std::optional<QuickNotePeriod> NotionQuickNoteSink::period(Placement placement, QuickNoteInstant at,
                                                           const platform::TimeZone& timeZone) {
  switch (placement) {
    case Placement::daily:
      return NotesQuickNoteSink::period(at, timeZone);
    case Placement::weekly: {
      const auto day = platform::dateComponents(at, timeZone);
      // A calendar failure leaves the week unknown: year and week 0.
      const auto [year, week] =
          day ? isoWeek(day->year, day->month, day->day, day->weekday) : std::pair{0, 0};
      // Two ints print as at most 11 characters each, so 32 bytes hold the longest key. 1 January
      // 2021 gives "2020-W53"; an unknown day gives "0000-W00".
      char key[32];
      std::snprintf(key, sizeof key, "%04d-W%02d", year, week);
      return QuickNotePeriod{key, std::string("Quick notes — ") + key};
    }
    // A pinned page has no period, and deliver takes its title from the profile instead.
    case Placement::pinned:
      break;
  }
  return std::nullopt;
}

NotionQuickNoteSink::Outcome NotionQuickNoteSink::deliver(
    std::string_view entryMarkdown, QuickNoteInstant capturedAt,
    const delivery::DestinationProfile& profile) const {
  // An unset isEnabled_ counts as switched off. This and the checks down to the title run before
  // the first router delivery, so a refusal there sends nothing.
  if (!isEnabled_ || !isEnabled_()) {
    return Outcome::failed(DeliveryError(
        DeliveryErrorClass::config, "Notion quick notes aren't available in this version", false));
  }
  if (profile.connector != delivery::ConnectorType::notion) {
    return Outcome::failed(
        DeliveryError(DeliveryErrorClass::config, "quick notes aren't set to go to Notion", false));
  }
  const std::optional<Connection> connection =
      connection_ ? connection_(profile.credentialRef) : std::nullopt;
  if (!connection) {
    return Outcome::failed(DeliveryError(DeliveryErrorClass::auth,
                                         "Notion is not connected — connect Notion again in Klovi",
                                         false));
  }

  const std::optional<QuickNotePeriod> due =
      period(placement(profile.configString("append_mode")), capturedAt, timeZone_);
  std::optional<std::string> periodKey;
  std::string title;
  if (due) {
    periodKey = due->key;
    title = due->title;
  } else {
    title = trimWhite(profile.configString("append_note_title").value_or(""));
  }
  // Both a period title and a trimmed pinned title pass through this rule, so a blank pinned title
  // is judged here too.
  if (PinnedTitleRule::problem(title, "page")) {
    return Outcome::failed(
        DeliveryError(DeliveryErrorClass::config,
                      "the page name won't work — choose the Notion destination again", false));
  }

  const AppDeliveryConnectors::Connectors connectors =
      AppDeliveryConnectors::all(nullptr, connection, environment_.stateDir(), *sys_, *rateGate_);
  const std::shared_ptr<delivery::NotionConnector> notion =
      RouterNotesDrainDriver::notionConnector(connectors);
  const delivery::DestinationRouter router =
      AppDeliveryConnectors::router(environment_.stateDir(), connectors, *sys_);
  // Called before each of the two deliveries in an attempt, so the append gets its own preparation
  // after the page step. With no Notion connector among the connectors there is nothing to
  // prepare, and the router's answer decides.
  const auto prepare = [&]() -> std::optional<DeliveryError> {
    if (!notion) return std::nullopt;
    auto ready = notion->prepare(sys_->clock);
    if (!ready) return ready.error();
    return std::nullopt;
  };

  const delivery::ArtifactStore store = environment_.artifactStore(sys_->fs);
  int64_t generation = container::generation(store, profile.profileId, periodKey, title);
  std::vector<std::string> superseded;
  // Runs at most twice: the one continue below requires attempt to be 0, and the other paths
  // return.
  for (int attempt = 0;; ++attempt) {
    if (auto refused = prepare()) return Outcome::failed(*refused);
    // Notes with the same profile, period, title and generation pass the same arguments here,
    // which is how they come to share a page. The entry below takes a new id per attempt instead.
    const std::string id =
        NotesQuickNoteSink::provisioningId(profile.profileId, periodKey, title, generation);
    const delivery::RouterResult made = router.deliver(
        container::provisioningArtifact(store, id, title, container::seconds(sys_->clock.now())),
        profile, container::createRequest());
    if (!made.ok) {
      return Outcome::failed(made.error.value_or(
          DeliveryError(DeliveryErrorClass::other, "couldn't create the page", true)));
    }
    const auto landed = [](const delivery::RouterResult& result) -> std::optional<std::string> {
      const auto text = container::externalText(result, "page_id");
      return text ? delivery::NotionID::canonical(*text) : std::nullopt;
    };
    // The append needs a page id in canonical form. A receipt without page_id, or with one that
    // can't be made canonical, ends the delivery as a retryable failure.
    const std::optional<std::string> pageId = landed(made);
    if (!pageId) {
      return Outcome::failed(DeliveryError(DeliveryErrorClass::other,
                                           "Notion didn't say which page it created", true));
    }

    if (auto refused = prepare()) return Outcome::failed(*refused);
    const delivery::NoteArtifact entry =
        container::entryArtifact(newID_(), title, entryMarkdown, container::seconds(capturedAt),
                                 container::seconds(sys_->clock.now()));
    const delivery::RouterResult appended =
        router.deliver(entry, profile, container::appendRequest(*pageId));
    // Has to come before the plain ok test: a deduped append also reports ok, but this call added
    // nothing. A deduped page creation is accepted above, since an existing page is enough there.
    if (appended.ok && appended.deduped) {
      return Outcome::failed(
          DeliveryError(DeliveryErrorClass::conflict, "the note was already added", true));
    }
    if (appended.ok) {
      // Chains from a vanished page are retired once the note has landed on its replacement, not
      // before.
      container::retire(router, superseded);
      return Outcome::appended(landed(appended).value_or(*pageId), title, entry.artifactId);
    }
    const DeliveryError error = appended.error.value_or(
        DeliveryError(DeliveryErrorClass::other, "the note couldn't be added to Notion", true));
    std::optional<std::string> chain;
    // The chain id is handed back when the router produced a receipt; without one the failure
    // carries no chain.
    if (appended.receipt) chain = entry.artifactId;
    if (error.errorClass == DeliveryErrorClass::notFound && attempt == 0) {
      // The container page is gone: the next generation replaces it.
      if (chain) superseded.push_back(*chain);
      ++generation;
      continue;
    }
    return Outcome::failed(error, chain);
  }
}

}  // namespace klovi::app
