// app::DestinationsMigrator: turns the older setup, where the settings
// file's KLOVI_NOTES_DIR named an Obsidian vault and no destinations.json
// existed, into a real destinations.json once, so that the screens, the
// router and the template overrides all read the same profiles. An existing
// file, whatever it holds, is never migrated or replaced.
//
// Threading: no state of its own; any thread. Two processes migrating at
// once are settled by the store writer's lock and its create-only commit:
// one store lands, the other call answers false.
#pragma once

#include <map>
#include <string>

#include "klovi/library/env_file_reader.h"
#include "klovi/platform/services.h"

namespace klovi::app {

class DestinationsMigrator {
 public:
  using Env = std::map<std::string, std::string>;

  DestinationsMigrator() = delete;

  // Whether a migration is due under the loader environment `env`: nothing
  // at DestinationsConfig::storePath(env) (not even a dangling link) and a
  // non-blank KLOVI_NOTES_DIR.
  static bool wouldMaterialize(const Env& env, platform::FileSystem& fs,
                               platform::Environment& system);

  // When due, creates the file with the loader's synthesized store
  // ("obsidian-default" for the trimmed KLOVI_NOTES_DIR, the meeting,
  // quick-note and import routes on it) through DestinationStoreWriter,
  // create-only. True only when this call wrote the file. A refused write
  // (a file created meanwhile, the lock not had in time, a folder that may
  // not be written) is dropped quietly: while the file is still missing
  // the next call tries again. Blocks up to 10 s on the lock.
  static bool materializeIfNeeded(const Env& env, const std::string& homeRoot,
                                  platform::Services& sys, library::RefusalLog& refusals);
};

}  // namespace klovi::app
