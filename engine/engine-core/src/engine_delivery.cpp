/*
 * Picks the artifact id a delivery uses and builds the router that carries it out. chooseId reads
 * the artifact store and the receipts journal to tell a free id from a used one, and gives a used
 * id out again only when the newest receipt for the profile and the stored note show a repeat.
 * Router ties stores, connectors, lock and random source together and hands the router a clock
 * whose wall time stands still.
 */
#include "engine_delivery.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

#include "klovi/delivery/connectors/delivery_connectors.h"
#include "klovi/delivery/core/delivery_context.h"
#include "klovi/platform/random.h"

namespace klovi::engine::EngineDelivery {
namespace {

using delivery::DeliveryErrorClass;
using delivery::DeliveryReceipt;
using delivery::DeliveryStatus;

delivery::RouterOptions routerOptions(const platform::Services& services,
                                      const delivery::DeliveryEnvironment& paths,
                                      const platform::TimeZone& zone) {
  delivery::RouterOptions options;
  // The factories run after this function has returned, so they capture this pointer by value and
  // not a reference to a local. The Random it points at must live as long as the router.
  platform::Random* random = &services.random;
  options.receiptIdFactory = [random] { return random->uuid(); };
  options.timeZone = zone;
  options.tokenFactory = [random] { return delivery::DeliveryContext::token(*random); };
  options.lock = paths.deliveryLock(services.fs);
  return options;
}

}  // namespace

bool clockUsable(TimePoint now) {
  const double seconds = std::chrono::duration<double>(now.time_since_epoch()).count();
  // The bound is 2^53, up to which a double holds every whole number exactly; the bound itself
  // still passes.
  return std::isfinite(seconds) && std::fabs(seconds) <= 9007199254740992.0;
}

ChosenId chooseId(const std::string& preferred, std::string_view freshPrefix,
                  const delivery::ArtifactStore& store, const std::vector<DeliveryReceipt>& journal,
                  const delivery::DestinationProfile& profile,
                  const std::function<bool(const delivery::NoteArtifact&)>& sameNote,
                  platform::Random& random) {
  auto taken = [&](const std::string& id) {
    return store.exists(id) || std::any_of(journal.begin(), journal.end(),
                                           [&](const auto& r) { return r.artifactId == id; });
  };
  // An id whose newest attempt at this profile landed, is handed off to the
  // application or is still open, and whose stored note (when there still
  // is one) is the same note: a repeat, which must not make a second note.
  // An id whose attempts all failed outright made no note, and one that
  // names another note is not ours.
  auto repeatOf = [&](const std::string& id) -> std::optional<ChosenId> {
    const DeliveryReceipt* newest = nullptr;
    for (const DeliveryReceipt& receipt : journal) {
      // There is no early exit, so the last matching receipt wins. This relies on the journal
      // being ordered oldest first.
      if (receipt.artifactId == id && receipt.profileId == profile.profileId) newest = &receipt;
    }
    if (newest == nullptr) return std::nullopt;
    // A hand-off is journaled as a failed attempt too, so the status alone cannot rule out a
    // repeat.
    if (newest->status == DeliveryStatus::failed &&
        !delivery::DeliveryConnectors::isHandoff(*newest)) {
      return std::nullopt;
    }
    auto stored = store.load(id);
    if (!stored) {
      const auto* error = std::get_if<delivery::DeliveryError>(&stored.error());
      // Only notFound proves that the note is gone. After any other load error sameNote cannot be
      // asked, so the id is passed over.
      if (error == nullptr || error->errorClass != DeliveryErrorClass::notFound) {
        return std::nullopt;
      }
      return ChosenId{id, true, std::nullopt};
    }
    if (!sameNote(*stored)) return std::nullopt;
    return ChosenId{id, true, std::move(*stored)};
  };
  // Drawn before any check, so each call takes one UUID from `random` even when `preferred` is
  // returned.
  const std::string fresh = std::string(freshPrefix) + random.uuid();
  if (!delivery::ArtifactStore::validate(preferred)) return ChosenId{fresh, false, std::nullopt};
  for (int n = 1; n < 100; ++n) {
    // With "a" taken by another note and "a-2" free, n = 1 tries "a" and n = 2 returns "a-2".
    const std::string id = n == 1 ? preferred : fmt::format("{}-{}", preferred, n);
    if (!delivery::ArtifactStore::validate(id)) break;
    if (!taken(id)) return ChosenId{id, false, std::nullopt};
    if (std::optional<ChosenId> repeat = repeatOf(id)) return *repeat;
  }
  return ChosenId{fresh, false, std::nullopt};
}

// Initialization follows the order of declaration: services_ is built on clock_, and router_ on
// services_, so the members must stay in that order. The connectors are made from the caller's
// `services`, not from services_ with its stopped clock.
Router::Router(const platform::Services& services, const delivery::DeliveryEnvironment& paths,
               TimePoint now, const platform::TimeZone& zone)
    : clock_(services.clock, now),
      services_{services.fs, services.env, clock_, services.http, services.random},
      router_(paths.artifactStore(services.fs), paths.receiptStore(services.fs),
              delivery::DeliveryConnectors::make({services, paths}), services_,
              routerOptions(services, paths, zone)) {}

}  // namespace klovi::engine::EngineDelivery
