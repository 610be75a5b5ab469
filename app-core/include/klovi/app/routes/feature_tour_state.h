// app::FeatureTourState: which cards of the feature tour the user has seen,
// whether the tour was ever opened, and so whether the offer to take it
// should still be shown. Kept in the user defaults: the seen ids under
// "tour.seenStepIDs" (sorted, one a line) in the text store, "tour.version"
// and "tour.everOpened" in the flag store (app-core/FORMAT.md).
//
// Threading: no lock of its own; use it from the main thread.
#pragma once

#include <expected>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "klovi/app/env/string_key_value_store.h"
#include "klovi/app/env/user_defaults_flag_storage.h"
#include "klovi/app/routes/feature_tour.h"
#include "klovi/platform/error.h"

namespace klovi::app {

class FeatureTourState {
 public:
  static constexpr std::string_view seenKey = "tour.seenStepIDs";
  static constexpr std::string_view versionKey = "tour.version";
  static constexpr std::string_view everOpenedKey = "tour.everOpened";

  // `tour`, `storage` and `strings` must outlive the state.
  FeatureTourState(const FeatureTour& tour, FlagStorage& storage, StringKeyValueStore& strings);

  std::set<std::string> seenStepIDs();
  // The applicable cards not seen yet, in order.
  std::vector<FeatureTourStep> unseenSteps();
  bool hasUnseenSteps() { return !unseenSteps().empty(); }
  bool hasEverOpened();

  // Each error is the store's; what was written before it stays written.
  // Adds `id` to the seen set; writes nothing when it is there already.
  [[nodiscard]] std::expected<void, platform::Error> markSeen(std::string_view id);
  [[nodiscard]] std::expected<void, platform::Error> markOpened();
  // Both mark every applicable card seen; a card that does not apply now
  // stays unseen, so the offer comes back once it does.
  [[nodiscard]] std::expected<void, platform::Error> dismissOffer();
  [[nodiscard]] std::expected<void, platform::Error> markTourCompleted() { return dismissOffer(); }
  // Forgets the seen set, the version and the opened mark.
  [[nodiscard]] std::expected<void, platform::Error> reset();

 private:
  [[nodiscard]] std::expected<void, platform::Error> store(const std::set<std::string>& seen);

  const FeatureTour& tour_;
  FlagStorage& storage_;
  StringKeyValueStore& strings_;
};

}  // namespace klovi::app
