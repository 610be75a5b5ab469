/*
 * Tracks a user's progress through the feature tour in two stores: a string store holds the seen
 * step IDs, one per line, and a flag store holds an opened flag and the tour version. Changes to
 * the seen set read it whole, add to it and rewrite it through store. An ID must therefore contain
 * no newline, or it would come back as two.
 */
#include "klovi/app/routes/feature_tour_state.h"

#include "klovi/platform/try.h"

namespace klovi::app {

FeatureTourState::FeatureTourState(const FeatureTour& tour, FlagStorage& storage,
                                   StringKeyValueStore& strings)
    : tour_(tour), storage_(storage), strings_(strings) {}

std::set<std::string> FeatureTourState::seenStepIDs() {
  std::set<std::string> seen;
  const auto text = strings_.string(seenKey);
  if (!text) return seen;
  std::size_t start = 0;
  // The <= lets start reach the end of the text. For "a\n" the second pass finds an empty piece at
  // 2, skips it and moves start to 3, which ends the loop.
  while (start <= text->size()) {
    std::size_t end = text->find('\n', start);
    if (end == std::string::npos) end = text->size();
    if (end > start) seen.insert(text->substr(start, end - start));
    start = end + 1;
  }
  return seen;
}

std::vector<FeatureTourStep> FeatureTourState::unseenSteps() {
  const auto seen = seenStepIDs();
  std::vector<FeatureTourStep> unseen;
  for (auto& step : tour_.orderedSteps()) {
    if (!seen.contains(step.id)) unseen.push_back(std::move(step));
  }
  return unseen;
}

bool FeatureTourState::hasEverOpened() { return storage_.boolValue(everOpenedKey); }

std::expected<void, platform::Error> FeatureTourState::store(const std::set<std::string>& seen) {
  std::string text;
  for (const auto& id : seen) {
    if (!text.empty()) text += '\n';
    text += id;
  }
  KLOVI_TRY(strings_.setString(seenKey, std::move(text)));
  return storage_.set(versionKey, std::int64_t{FeatureTour::version});
}

std::expected<void, platform::Error> FeatureTourState::markSeen(std::string_view id) {
  auto seen = seenStepIDs();
  // An ID already in the set counts as success and writes nothing, so the version is not stamped
  // again either.
  if (!seen.insert(std::string(id)).second) return {};
  return store(seen);
}

std::expected<void, platform::Error> FeatureTourState::markOpened() {
  KLOVI_TRY(storage_.set(everOpenedKey, true));
  return storage_.set(versionKey, std::int64_t{FeatureTour::version});
}

std::expected<void, platform::Error> FeatureTourState::dismissOffer() {
  auto seen = seenStepIDs();
  // Adds to the stored set rather than replacing it, so IDs the tour no longer lists are kept.
  for (const auto& step : tour_.orderedSteps()) seen.insert(step.id);
  return store(seen);
}

std::expected<void, platform::Error> FeatureTourState::reset() {
  KLOVI_TRY(strings_.setString(seenKey, std::nullopt));
  KLOVI_TRY(storage_.remove(versionKey));
  return storage_.remove(everOpenedKey);
}

}  // namespace klovi::app
