/*
 * Appends a captured quick note to a note in Apple Notes, creating that container note when
 * needed. A delivery passes the permission gate, settles on a title, finds the container's current
 * generation, then sends a create request followed by an append that uses the note id the create
 * returned. Container ids are computed from the profile and the day or title, so later sends reach
 * the same container without extra bookkeeping. If the append finds the note gone, the next
 * generation is tried once.
 */
#include "klovi/app/destinations/quick_note_sinks.h"

#include <cstdio>
#include <vector>

#include "destinations/quick_note_sinks_container.h"
#include "klovi/app/notes/notes_setup_routing.h"
#include "klovi/delivery/notes/notes_html_renderer.h"
#include "klovi/platform/calendar.h"
#include "klovi/platform/unicode.h"

namespace klovi::app {

namespace {

namespace container = quick_note_container;
using delivery::DeliveryError;
using delivery::DeliveryErrorClass;

// The underscore is left out on purpose of the id layout: "_" joins the parts of a provisioning
// id, so a sanitized part can't contain one.
constexpr std::string_view kAllowed =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789.-";

std::string trimSpacesAndTabs(std::string_view text) {
  const size_t first = text.find_first_not_of(" \t");
  if (first == std::string_view::npos) return "";
  const size_t last = text.find_last_not_of(" \t");
  return std::string(text.substr(first, last - first + 1));
}

// The first generation has no suffix, so its id is the plain base; generation 3 gives "_g3".
std::string generationSuffix(int64_t generation) {
  return generation <= 1 ? std::string() : "_g" + std::to_string(generation);
}

}  // namespace

// The services are kept by address, also inside the default id generator, so they must outlive the
// sink.
NotesQuickNoteSink::NotesQuickNoteSink(std::string stateDir,
                                       std::shared_ptr<delivery::NotesAutomation> transport,
                                       NotesAutomationGate gate, const platform::Services& sys,
                                       platform::TimeZone timeZone,
                                       std::function<std::string()> newID)
    : environment_(std::move(stateDir)),
      transport_(std::move(transport)),
      gate_(std::move(gate)),
      sys_(&sys),
      timeZone_(std::move(timeZone)),
      newID_(std::move(newID)),
      unusedNotionGate_(std::make_shared<delivery::NotionRateGate>()) {
  if (!newID_) newID_ = [&sys] { return sys.random.uuid(); };
}

// Empty text becomes "x", so an id part is never blank. The mapping loses detail: "a b" and "a_b"
// both give "a-b".
std::string NotesQuickNoteSink::sanitize(std::string_view text) {
  // One "-" per user-perceived character, so an accented letter is one
  // dash however many bytes it takes.
  std::string out;
  out.reserve(text.size());
  for (std::string_view g : platform::unicode::graphemes(text)) {
    const bool kept = g.size() == 1 && kAllowed.find(g.front()) != std::string_view::npos;
    out.push_back(kept ? g.front() : '-');
  }
  return out.empty() ? "x" : out;
}

// The same inputs must keep giving the same id, since this is how an existing container is found
// again. Profile "p1" with day "2024-03-07" and generation 2 gives "KLOVIPERIOD_p1_2024-03-07_g2".
// A pinned note uses a digest of its title instead, so a renamed title means a different
// container.
std::string NotesQuickNoteSink::provisioningId(std::string_view profileId,
                                               const std::optional<std::string>& periodKey,
                                               std::string_view title, int64_t generation) {
  std::string id = periodKey ? "KLOVIPERIOD_" + sanitize(profileId) + "_" + sanitize(*periodKey)
                             : "KLOVIPINNED_" + sanitize(profileId) + "_" +
                                   sanitize(delivery::NotesHTMLRenderer::digest(title));
  const std::string suffix = generationSuffix(generation);
  const size_t limit = delivery::ArtifactStore::maxIdLength;
  // The base is cut, never the suffix; otherwise long ids of different generations would become
  // equal. With "_g2" the base keeps at most limit - 3 bytes, and as sanitized text is ASCII, no
  // character is split.
  if (id.size() + suffix.size() > limit) id.resize(limit - suffix.size());
  return id + suffix;
}

// The day is taken in the given time zone, so captures just before and after local midnight go to
// different notes. 7 March 2024 gives the key "2024-03-07" and the title "Quick notes —
// 2024-03-07".
QuickNotePeriod NotesQuickNoteSink::period(QuickNoteInstant at,
                                           const platform::TimeZone& timeZone) {
  // A calendar failure dates the capture 1970-01-01, the components' own
  // defaults.
  const platform::DateComponents day =
      platform::dateComponents(at, timeZone).value_or(platform::DateComponents{});
  char key[32];
  std::snprintf(key, sizeof key, "%04d-%02d-%02d", day.year, day.month, day.day);
  return {key, std::string("Quick notes — ") + key};
}

// Built anew from the sink's members on each call; no router is held between requests.
delivery::DestinationRouter NotesQuickNoteSink::router() const {
  return AppDeliveryConnectors::router(
      environment_.stateDir(),
      AppDeliveryConnectors::all(transport_, std::nullopt, environment_.stateDir(), *sys_,
                                 *unusedNotionGate_),
      *sys_);
}

NotesQuickNoteSink::Outcome NotesQuickNoteSink::deliver(
    std::string_view entryMarkdown, QuickNoteInstant capturedAt,
    const delivery::DestinationProfile& profile) const {
  // Checked before the store is read or a request is made, so a refused send leaves no container
  // or entry behind.
  const NotesAutomationPermission permission = gate_.check();
  switch (permission.kind) {
    case NotesAutomationPermission::Kind::granted:
      break;
    case NotesAutomationPermission::Kind::unknown:
      return Outcome::failed(DeliveryError(DeliveryErrorClass::timeout,
                                           NotesSetupRouting::unreachableDetail(permission.code),
                                           true));
    case NotesAutomationPermission::Kind::notYetRequested:
      return Outcome::failed(DeliveryError(
          DeliveryErrorClass::permission,
          "Apple Notes access has not been granted yet — finish Apple Notes setup in Klovi", true));
    case NotesAutomationPermission::Kind::denied:
      return Outcome::failed(DeliveryError(
          DeliveryErrorClass::permission,
          "Klovi is not allowed to control Apple Notes \u2014 its access is turned off in the "
          "Notes store on this computer",
          false));
  }

  // A missing append_mode means one pinned note; only the exact word "periodic" selects a note per
  // day.
  const bool periodic = profile.configString("append_mode").value_or("note") == "periodic";
  std::optional<std::string> periodKey;
  std::string title;
  if (periodic) {
    QuickNotePeriod day = period(capturedAt, timeZone_);
    periodKey = std::move(day.key);
    title = std::move(day.title);
  } else {
    title = trimSpacesAndTabs(profile.configString("append_note_title").value_or(""));
  }
  // Periodic titles are never empty, so this catches a pinned profile whose title is missing or
  // made up of spaces and tabs.
  if (title.empty()) {
    return Outcome::failed(DeliveryError(DeliveryErrorClass::config,
                                         "this Apple Notes destination appends quick notes to a "
                                         "note it does not name — re-run the destination picker",
                                         false));
  }

  const delivery::ArtifactStore store = environment_.artifactStore(sys_->fs);
  int64_t generation = container::generation(store, profile.profileId, periodKey, title);
  std::vector<std::string> superseded;
  // Runs at most twice: only a notFound on attempt 0 continues, and attempt 1 returns on every
  // path.
  for (int attempt = 0;; ++attempt) {
    const std::string id = provisioningId(profile.profileId, periodKey, title, generation);
    const int64_t now = container::seconds(sys_->clock.now());
    const delivery::RouterResult made =
        router().deliver(container::provisioningArtifact(store, id, title, now), profile,
                         container::createRequest());
    if (!made.ok) {
      return Outcome::failed(made.error.value_or(
          DeliveryError(DeliveryErrorClass::other,
                        "could not create the Apple Notes note for quick notes", true)));
    }
    // Whether the create was deduplicated doesn't matter here; the append needs just the note id
    // from the receipt.
    const std::optional<std::string> noteId = container::externalText(made, "note_id");
    if (!noteId) {
      return Outcome::failed(DeliveryError(DeliveryErrorClass::other,
                                           "Apple Notes did not say which note it created", true));
    }

    // The entry gets a fresh id on each attempt, unlike the container, so a second try is a
    // delivery chain of its own.
    const delivery::NoteArtifact entry =
        container::entryArtifact(newID_(), title, entryMarkdown, container::seconds(capturedAt),
                                 container::seconds(sys_->clock.now()));
    const delivery::RouterResult appended =
        router().deliver(entry, profile, container::appendRequest(*noteId));
    // Must come before the plain ok check, because a deduplicated append also reports ok although
    // the text was not added.
    if (appended.ok && appended.deduped) {
      return Outcome::failed(DeliveryError(
          DeliveryErrorClass::conflict,
          "this quick note was reported as already delivered, so it was not appended", true));
    }
    if (appended.ok) {
      // Older chains are retired only once the entry has landed; if the second attempt fails they
      // are left as they were.
      container::retire(router(), superseded);
      return Outcome::appended(container::externalText(appended, "note_id").value_or(*noteId),
                               title, entry.artifactId);
    }
    const DeliveryError error = appended.error.value_or(DeliveryError(
        DeliveryErrorClass::other, "the quick note could not be appended to Apple Notes", true));
    std::optional<std::string> chain;
    // The entry's chain is reported only when the router gave a receipt for it, so a failure
    // without one carries no chain.
    if (appended.receipt) chain = entry.artifactId;
    if (error.errorClass == DeliveryErrorClass::notFound && attempt == 0) {
      // The container note is gone: the next generation replaces it.
      if (chain) superseded.push_back(*chain);
      ++generation;
      continue;
    }
    return Outcome::failed(error, chain);
  }
}

// An empty id returns false without asking the router; otherwise the result is whether the
// acknowledgement was accepted.
bool NotesQuickNoteSink::supersede(std::string_view chainArtifactId) const {
  if (chainArtifactId.empty()) return false;
  return router()
      .ack(chainArtifactId, std::string(delivery::DeliveryReceipt::AckReason::superseded))
      .ok;
}

}  // namespace klovi::app
