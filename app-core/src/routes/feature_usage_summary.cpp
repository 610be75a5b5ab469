/*
 * Gathers usage figures for one reading of the environment, either as a summary struct or as a
 * line of JSON. Both forms start from the same counts helper, which computes afresh on each call.
 * The struct form also loads the destination profiles and tallies them by connector, and takes the
 * onboarding flag from its caller. The pointers in the reading are dereferenced without a check,
 * so the caller must set them.
 */
#include "klovi/app/routes/feature_usage_summary.h"

#include "klovi/app/env/destinations_config.h"
#include "klovi/delivery/core/connector_type.h"
#include "klovi/delivery/core/destination_profile_store.h"
#include "klovi/delivery/core/schema_codec.h"
#include "klovi/delivery/core/usage_counts.h"

namespace klovi::app {
namespace {

delivery::UsageCounts counts(const AppEnvironment& env, const FeatureUsageSummary::Reading& r) {
  // No home known: the quick-note index cannot be found and counts nothing.
  const auto quickNotesRoot = env.quickNotesRootDir(*r.system).value_or("");
  return delivery::UsageCounts::compute(*r.fs, env.stateDir, quickNotesRoot);
}

std::map<std::string, std::int64_t> destinationKindCounts(const AppEnvironment& env,
                                                          const FeatureUsageSummary::Reading& r) {
  const auto loaderEnv = DestinationsConfig::loaderEnv(*r.fs, *r.system, *r.refusals, env.home,
                                                       env.configEnvPath, r.system->variables());
  const auto store = delivery::DestinationProfileLoader::load(loaderEnv, *r.fs, *r.system);
  std::map<std::string, std::int64_t> kinds;
  // Profiles that fail to load give an empty map, which a reader of the summary cannot tell from
  // having no destinations.
  if (!store) return kinds;
  // A new key starts at zero, so two profiles with the same connector yield one entry of 2.
  for (const auto& profile : store->profiles) ++kinds[std::string(rawValue(profile.connector))];
  return kinds;
}

}  // namespace

FeatureUsageSummary FeatureUsageSummary::compute(const AppEnvironment& env, const Reading& reading,
                                                 bool onboardingCompleted) {
  const auto usage = counts(env, reading);
  FeatureUsageSummary summary;
  summary.meetings = usage.meetings.count;
  summary.meetingsOk = usage.meetings.ok;
  summary.meetingsFailed = usage.meetings.failed;
  summary.quickNotes = usage.quickNotes.count;
  summary.imports = usage.imports;
  summary.retries = usage.retries;
  summary.structuredOk = usage.structured.ok;
  // The total covers all four outcomes: 5 ok, 1 empty, 2 failed and 1 skipped give 9.
  summary.structuredTotal = usage.structured.ok + usage.structured.empty + usage.structured.failed +
                            usage.structured.skipped;
  summary.destinationKinds = destinationKindCounts(env, reading);
  summary.onboardingCompleted = onboardingCompleted;
  return summary;
}

std::string FeatureUsageSummary::usageCountsJSONText(const AppEnvironment& env,
                                                     const Reading& reading) {
  const auto text = delivery::SchemaCodec::encodeLine(counts(env, reading).toJSONValue());
  // An encoding failure still yields a valid, empty JSON object, so the caller has no error to
  // handle.
  if (!text) return "{}";
  return *text;
}

}  // namespace klovi::app
