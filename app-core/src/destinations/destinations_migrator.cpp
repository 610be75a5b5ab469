#include "klovi/app/destinations/destinations_migrator.h"

#include "klovi/app/destinations/destination_store_writer.h"
#include "klovi/app/env/destinations_config.h"
#include "klovi/delivery/core/destination_profile_store.h"

namespace klovi::app {

bool DestinationsMigrator::wouldMaterialize(const Env& env, platform::FileSystem& fs,
                                            platform::Environment& system) {
  if (fs.lstat(DestinationsConfig::storePath(env, system))) return false;
  const auto notes = env.find("KLOVI_NOTES_DIR");
  return notes != env.end() && notes->second.find_first_not_of(" \t\n\r\v\f") != std::string::npos;
}

bool DestinationsMigrator::materializeIfNeeded(const Env& env, const std::string& homeRoot,
                                               platform::Services& sys,
                                               library::RefusalLog& refusals) {
  if (!wouldMaterialize(env, sys.fs, sys.env)) return false;
  DestinationStoreWriter writer(sys, refusals);
  auto written = writer.write(delivery::DestinationProfileLoader::synthesized(env),
                              DestinationsConfig::storePath(env, sys.env), homeRoot,
                              /*replacing=*/false);
  // A refusal is not the user's business at start-up: the file is still
  // missing, so the next start or walkthrough reset tries again.
  return written.has_value() && *written == DestinationStoreWriter::Outcome::written;
}

}  // namespace klovi::app
