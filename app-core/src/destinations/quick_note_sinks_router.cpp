/*
 * Chooses the destination for a quick note from the stored profiles and hands the note to the
 * matching sink. Calls read the configuration again through the factories, so a changed route or
 * flag takes effect without rebuilding the router. Both sinks' outcomes are reduced to one result
 * type by a shared conversion. The base routing class supplies defaults that refuse Notion and
 * report no file connector.
 */
#include "klovi/app/destinations/quick_note_sinks_router.h"

#include "klovi/app/env/destinations_config.h"
#include "klovi/app/env/feature_flags.h"
#include "klovi/app/env/user_defaults.h"
#include "klovi/delivery/core/destination_profile_store.h"

namespace klovi::app {

namespace {

// Any kind other than appended becomes a failure, with an empty message when the outcome has no
// error. The chain id is passed on in both cases, so a caller can still supersede a failed chain.
QuickNoteAppleNotesResult converted(const QuickNoteSinkOutcome& outcome) {
  if (outcome.kind == QuickNoteSinkOutcome::Kind::appended) {
    return QuickNoteAppleNotesResult::appended(outcome.containerTitle, outcome.chainArtifactId);
  }
  return QuickNoteAppleNotesResult::failed(outcome.error ? outcome.error->message : "",
                                           outcome.chainArtifactId);
}

}  // namespace

QuickNoteAppleNotesResult QuickNoteAppleNotesRouting::deliverToNotion(std::string_view,
                                                                      QuickNoteInstant) const {
  return QuickNoteAppleNotesResult::failed("quick notes can't go to Notion in this version");
}

std::optional<std::string> QuickNoteAppleNotesRouting::fileConnector() const {
  return std::nullopt;
}

// The factories are called without a check for an empty function, so all four must be set. sys is
// kept as a pointer and must outlive the router.
QuickNoteSinksRouter::QuickNoteSinksRouter(Factories factories, const platform::Services& sys,
                                           UserDefaults* defaults)
    : factories_(std::move(factories)), sys_(&sys), defaults_(defaults) {}

QuickNoteSinksRouter QuickNoteSinksRouter::live(Live parts, const platform::Services& sys) {
  // The lambdas below share one copy of the parts, and some are copied into the Notion sink.
  // Shared ownership keeps the parts alive for whichever copy lasts longest.
  auto shared = std::make_shared<Live>(std::move(parts));
  const auto notionOn = [shared] {
    // Without a defaults store Notion counts as off; otherwise the override has to be exactly
    // true.
    return shared->defaults != nullptr &&
           FeatureFlags::notionDestinationOverride(*shared->defaults) == true;
  };
  Factories f;
  f.loaderEnv = [shared, &sys] {
    // Declared outside the conditional so that the reference passed to loaderEnv stays valid for
    // the whole call.
    library::RefusalLog quiet([](std::string_view) {});
    return DestinationsConfig::loaderEnv(sys.fs, sys.env,
                                         shared->refusals ? *shared->refusals : quiet, shared->home,
                                         shared->configEnvPath, shared->processEnv);
  };
  f.sink = [shared, &sys] {
    // The gate and the time zone are obtained anew for each sink, not once when the router is
    // made.
    return NotesQuickNoteSink(shared->stateDir, shared->notes, shared->gate(), sys,
                              platform::TimeZone::system(sys.env));
  };
  f.notionSink = [shared, &sys, notionOn]() -> std::optional<NotionQuickNoteSink> {
    // Both pointers are dereferenced further down, the Notion one not until the connection lambda
    // runs, so a null in either yields no sink.
    if (shared->notion == nullptr || shared->rateGate == nullptr) return std::nullopt;
    return NotionQuickNoteSink(
        shared->stateDir, notionOn,
        [shared](const std::optional<std::string>& ref) {
          return AppDeliveryConnectors::NotionConnection::live(ref, *shared->notion);
        },
        sys, *shared->rateGate, platform::TimeZone::system(sys.env));
  };
  f.notionEnabled = notionOn;
  return QuickNoteSinksRouter(std::move(f), sys, shared->defaults);
}

std::optional<delivery::DestinationProfile> QuickNoteSinksRouter::quickNoteProfile(
    delivery::ConnectorType type) const {
  // A store that won't load, no "quick-note" default, an unknown profile id and a connector of
  // another type all answer none. The profile is returned as a copy because the loaded store ends
  // with this call.
  auto store =
      delivery::DestinationProfileLoader::load(factories_.loaderEnv(), sys_->fs, sys_->env);
  if (!store) return std::nullopt;
  const auto route = store->defaults.find("quick-note");
  if (route == store->defaults.end()) return std::nullopt;
  const delivery::DestinationProfile* profile = store->profile(route->second);
  if (profile == nullptr || profile->connector != type) return std::nullopt;
  return *profile;
}

QuickNoteDestinationKind QuickNoteSinksRouter::destinationKind() const {
  return app::destinationKind(QuickNoteRouting::resolve(
      factories_.loaderEnv(), factories_.notionEnabled(), defaults_, sys_->fs, sys_->env));
}

QuickNoteAppleNotesResult QuickNoteSinksRouter::deliver(std::string_view entryMarkdown,
                                                        QuickNoteInstant capturedAt) const {
  const auto profile = quickNoteProfile(delivery::ConnectorType::appleNotes);
  if (!profile) {
    return QuickNoteAppleNotesResult::failed(
        "the Apple Notes quick-note destination is no longer configured");
  }
  return converted(factories_.sink().deliver(entryMarkdown, capturedAt, *profile));
}

bool QuickNoteSinksRouter::supersede(std::string_view chainArtifactId) const {
  // An empty id names no chain, so it is refused before a sink is built.
  if (chainArtifactId.empty()) return false;
  return factories_.sink().supersede(chainArtifactId);
}

QuickNoteAppleNotesResult QuickNoteSinksRouter::deliverToNotion(std::string_view entryMarkdown,
                                                                QuickNoteInstant capturedAt) const {
  // The flag is tested first, so the profile store isn't loaded while Notion is off. A flag that
  // is off, a route that has moved and a missing sink share one message below.
  const auto profile =
      factories_.notionEnabled() ? quickNoteProfile(delivery::ConnectorType::notion) : std::nullopt;
  std::optional<NotionQuickNoteSink> sink;
  if (profile) sink = factories_.notionSink();
  if (!sink) return QuickNoteAppleNotesResult::failed("quick notes no longer go to Notion");
  return converted(sink->deliver(entryMarkdown, capturedAt, *profile));
}

std::optional<std::string> QuickNoteSinksRouter::fileConnector() const {
  // The same environment map serves the resolution and the load, so both work from the same
  // settings.
  const std::map<std::string, std::string> env = factories_.loaderEnv();
  const QuickNoteRouting::Resolution resolution =
      QuickNoteRouting::resolve(env, factories_.notionEnabled(), defaults_, sys_->fs, sys_->env);
  if (resolution.kind != QuickNoteRouting::Resolution::Kind::fileFamily) return std::nullopt;
  auto store = delivery::DestinationProfileLoader::load(env, sys_->fs, sys_->env);
  if (!store) return std::nullopt;
  const delivery::DestinationProfile* profile = store->profile(resolution.profileId);
  // The store is loaded separately from the resolution, so the resolved profile may no longer be
  // in it.
  if (profile == nullptr) return std::nullopt;
  return std::string(delivery::rawValue(profile->connector));
}

}  // namespace klovi::app
