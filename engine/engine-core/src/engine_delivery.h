// What every delivery klovi-engine makes through the delivery router shares
// (imports and resplit pieces): the clock check, the artifact id with its
// repeat rule, the router over the engine's connectors with its wall time
// stopped at the delivery's moment, and the test for a hand-off to the
// application.
//
// No state survives a call; any thread.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "klovi/delivery/core/artifact_store.h"
#include "klovi/delivery/core/delivery_environment.h"
#include "klovi/delivery/core/delivery_receipt.h"
#include "klovi/delivery/core/delivery_router.h"
#include "klovi/delivery/core/destination_profile.h"
#include "klovi/delivery/core/note_artifact.h"
#include "klovi/platform/clock_wrapper.h"
#include "klovi/platform/services.h"
#include "klovi/platform/time_zone.h"

namespace klovi::engine::EngineDelivery {

using TimePoint = std::chrono::system_clock::time_point;

// False for a time beyond 2^53 seconds from 1970 (or not a number).
bool clockUsable(TimePoint now);

// The artifact id a delivery uses, and the note stored under it when the
// delivery repeats an earlier one.
struct ChosenId {
  std::string id;
  bool repeat = false;
  std::optional<delivery::NoteArtifact> stored;
};

// `preferred` when it is free; the id itself again when it repeats an
// earlier delivery to `profile` whose note landed, is handed off or still
// open, and whose stored note (when there still is one) `sameNote` accepts;
// else the first free (or repeated) of preferred-2 ... preferred-99; else
// `freshPrefix` + a new UUID. An id is taken when its artifact exists or a
// receipt of `journal` names it.
ChosenId chooseId(const std::string& preferred, std::string_view freshPrefix,
                  const delivery::ArtifactStore& store,
                  const std::vector<delivery::DeliveryReceipt>& journal,
                  const delivery::DestinationProfile& profile,
                  const std::function<bool(const delivery::NoteArtifact&)>& sameNote,
                  platform::Random& random);

// The router over delivery::DeliveryConnectors::make (both hand-off forms)
// with the state folder's stores and lock, receipt ids and tokens from
// `services.random`, dates in `zone`, and every stamp at `now`. `services`
// must outlive it.
class Router {
 public:
  Router(const platform::Services& services, const delivery::DeliveryEnvironment& paths,
         TimePoint now, const platform::TimeZone& zone);
  Router(const Router&) = delete;
  Router& operator=(const Router&) = delete;
  const delivery::DestinationRouter& operator*() const { return router_; }
  const delivery::DestinationRouter* operator->() const { return &router_; }

 private:
  // The caller's clock with its wall time standing at one moment.
  class StoppedWallClock final : public platform::ClockWrapper {
   public:
    StoppedWallClock(platform::Clock& target, TimePoint at) : ClockWrapper(target), at_(at) {}
    TimePoint now() override { return at_; }

   private:
    const TimePoint at_;
  };

  StoppedWallClock clock_;
  platform::Services services_;
  delivery::DestinationRouter router_;
};

}  // namespace klovi::engine::EngineDelivery
